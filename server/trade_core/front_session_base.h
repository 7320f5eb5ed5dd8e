// How everything that acts for a client reports back to it, without knowing the transport.
#pragma once

#include <cstdint>
#include <string>

namespace lm {

// Notice codes: 1xxx session and account, 2xxx orders, 3xxx trading notices, 4xxx queries,
// 5xxx condition orders. Forwarded front-core notices carry their own integer code, so the
// type accepts any value.
enum ErrorID : int32_t {
  LOGIN_SUCCESS = 1010,
  LOGIN_FAILED = 1011,
  LOGIN_RESERVED_1012 = 1012,
  LOGIN_RESERVED_1013 = 1013,
  LOGIN_WRONG_PASSWORD = 1014,
  CHANGE_PASSWORD_SUCCESS = 1020,
  CHANGE_PASSWORD_FAILED = 1021,
  CHANGE_ACCOUNT_PASSWORD_SENT = 1030,
  CHANGE_ACCOUNT_PASSWORD_FAILED = 1031,
  CONFIRM_SETTLEMENT = 1040,
  TRANSFER_SUCCESS = 1041,
  TRANSFER_FAILED = 1042,
  // A transfer asked for before login: the code the clients know it by (the condition-order
  // history refusal's too).
  TRANSFER_BEFORE_LOGIN = 5041,
  // The server ends the session (a new trading day, a restart): the client logs in again.
  SESSION_CLOSED = 1050,
  INSERT_ORDER_FAILED = 2001,
  CANCEL_ORDER_FAILED = 2011,
  INSERT_EXEC_ORDER_FAILED = 2021,
  CANCEL_EXEC_ORDER_FAILED = 2031,
  SET_MEMO_FAILED = 2041,
  ABNORMAL_ORDER_ALERT = 3000,
  ORDER_NOTICE = 3010,
  TRADE_NOTICE = 3020,
  TRADE_RESERVED_3030 = 3030,
  QUERY_ACCOUNT_FAILED = 4001,
  QUERY_SETTLEMENT_FAILED = 4011,
  QUERY_BANK_FAILED = 4021,
  QUERY_TRANSFER_FAILED = 4031,
  PRE_INSERT_FAILED = 4041,
  CONDITION_ORDER_INSERTED = 5000,
  CONDITION_ORDER_FAILED = 5001,
  CONDITION_ORDER_CANCEL = 5011,
  CONDITION_ORDER_PAUSED = 5020,
  CONDITION_ORDER_PAUSE_FAILED = 5021,
  CONDITION_ORDER_RESUMED = 5030,
  CONDITION_ORDER_RESUME_FAILED = 5031,
  CONDITION_ORDER_HISTORY_FAILED = 5041,
  CONDITION_ORDER_STATUS_FAILED = 5051,
  CONDITION_ORDER_TOUCHED = 5060,
  CONDITION_ORDER_TOUCH_FAILED = 5061,
};

// The client-facing code of a notice: the reserved mapping where one exists
// (1010->324, 1012/1013->140, 1014->345, 1020->326, 3020->331, 3030->325), else the code.
int32_t ReservedErrorCode(int32_t code);

// One client session as seen by the components acting for it. Holders keep a plain pointer
// for one call or a weak pointer; a report to a session whose connection is gone is dropped.
class FrontSessionBase {
 public:
  // Delivers one report: level is "INFO", "WARNING", "ERROR" or "ORDINARY"; type "MESSAGE".
  virtual void OutputNotify(int32_t code, const std::string& content, const char* level,
                            const char* type) = 0;
  // Delivers a refusal (code 2001 or 2021) of the insert of the order (exercise order) id, or a
  // verdict ending it, or a refusal (2011, 2031) of its cancel: as OutputNotify with level
  // "WARNING" and type "MESSAGE", naming the order, so that a reader of the notice never reads a
  // name out of its words. The client session names it by a member of its own ("order_id",
  // "exec_order_id") and attaches the record the front core holds under record_key, if any.
  virtual void OutputRefusal(int32_t code, const std::string& content, const std::string& record_key,
                             const std::string& id) {
    (void)record_key;
    (void)id;
    OutputNotify(code, content, "WARNING", "MESSAGE");
  }
  // Sends one whole message text as it stands (the condition-order pushes and answers).
  // Sessions without a client connection ignore it.
  virtual void SendRawData(const std::string& text) { (void)text; }
  // A notice to the user's device, where the session has a device push configured.
  virtual void SendNotifyToClient(const std::string& type, const std::string& body) {
    (void)type;
    (void)body;
  }
  // Ends the session's client connection, where it has one; later input is ignored.
  virtual void Close() {}

 protected:
  ~FrontSessionBase() = default;
};

}  // namespace lm
