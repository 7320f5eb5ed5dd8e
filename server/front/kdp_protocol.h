// The client protocol's messages as text: reading one client message into the request record
// of its "aid", the masked copy of a message for the log, and the session pack. The JSON
// library stays behind this header; the record forms themselves are in kdp_protocol_json.h,
// the user data tree and the data records' texts in kdp_user.h, the session pack and the other
// envelopes in kdp/kdp_envelope.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kdp/kdp_envelope.h"
#include "model/model_future_command.h"
#include "kdp/kdp_records.h"

namespace hwlib::future::kdp {

// The text written in place of every password value in a logged message.
inline constexpr const char kPasswordMask[] = "******";

// One client message, parsed once and then read into the record of its "aid".
class KdpMessage {
 public:
  virtual ~KdpMessage() = default;

  // Parses one client message: a UTF-8 byte-order mark and white space around the value are
  // skipped; NaN, Infinity and -Infinity are accepted as numbers. Returns null and a message
  // in *err when the text is not exactly one JSON object (a second value after the first, a
  // parse error, invalid UTF-8, a number too large for a double, nesting deeper than 64
  // levels, a raw zero byte) or when "aid" is missing or not a string. An "aid" this
  // protocol does not know is not an error: the caller ignores it (FrontSession::KnownAid tells).
  static std::unique_ptr<KdpMessage> Parse(std::string_view text, std::string* err);

  // The message's "aid".
  virtual const std::string& aid() const = 0;

  // The message as compact JSON with the value of every "password", "old_password",
  // "new_password", "future_password" and "bank_password" member, at any depth, replaced by
  // kPasswordMask. For the "recv message" log record.
  virtual std::string MaskedText() const = 0;

  // Read the message into a freshly constructed record (keys the message lacks, or sends as
  // null, keep the record's defaults). Each returns false and writes the reader's text
  // ("type dismatch, expected: ..." or "enum match failed") to *err when a key has the wrong
  // kind or an unknown enum word; the keys before that one hold what was read, the keys after
  // it keep their defaults, and the record is still usable as it stands.
  virtual bool Read(KdpReqLogin* record, std::string* err) const = 0;                    // "req_login"
  virtual bool Read(ChangePassword* record, std::string* err) const = 0;                 // "change_password"
  virtual bool Read(InsertOrder* record, std::string* err) const = 0;                    // "insert_order"
  virtual bool Read(PreInsertOrder* record, std::string* err) const = 0;                 // "pre_insert_order"
  virtual bool Read(CancelOrder* record, std::string* err) const = 0;                    // "cancel_order"
  virtual bool Read(ReqSetMemo* record, std::string* err) const = 0;                     // "req_setmemo"
  virtual bool Read(TransferMoney* record, std::string* err) const = 0;                  // "req_transfer"
  virtual bool Read(QueryTransferLog* record, std::string* err) const = 0;               // "qry_transfer_serial"
  virtual bool Read(hwlib::future::ChangePassword* record, std::string* err) const = 0;  // "change_trading_account_password"
  virtual bool Read(ConfirmSettlementInfo* record, std::string* err) const = 0;          // "confirm_settlement"
  virtual bool Read(QuerySettlementInfo* record, std::string* err) const = 0;            // "qry_settlement_info"
  virtual bool Read(InsertExecOrder* record, std::string* err) const = 0;                // "insert_exec_order"
  virtual bool Read(CancelExecOrder* record, std::string* err) const = 0;                // "cancel_exec_order"
};

}  // namespace hwlib::future::kdp
