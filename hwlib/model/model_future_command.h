// Futures commands: one class per aid, with constructor defaults, keys and field checks.
// The JSON text of a command (ToJson) is built in model_future_json.cpp so that users of
// the commands do not compile the JSON library.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/command.h"
#include "model/model_enum.h"
#include "nodedb/content_node.h"

namespace hwlib::future {

struct Order;
struct OrderBase;
struct ExecOrder;
struct Quote;

// Base of every futures command: the account the command acts for.
class FutureCommand : public UserCommand {
 public:
  explicit FutureCommand(std::string_view key) : user_key(key) {}
  std::string user_key;
};

// Compact JSON text of a command; secret fields are masked. Instantiated for every
// command class in model_future_json.cpp.
template <typename T>
std::string CommandToJson(T& command);

// Gives a command class its aid, its ToJson and the common key
// "<class name>|<user_key>|<command_id>".
template <typename T, int32_t kAid>
class FutureCommandT : public FutureCommand {
 public:
  static constexpr int32_t kCommandAid = kAid;
  explicit FutureCommandT(std::string_view key) : FutureCommand(key) { aid = kAid; }
  std::string ToJson() override { return CommandToJson(static_cast<T&>(*this)); }
  std::string GetKey() const override {
    return std::string(T::kClassName) + "|" + user_key + "|" + command_id;
  }
};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

#define HWLIB_FUTURE_COMMAND_HEAD(Name, aid_value)                       \
  class Name : public FutureCommandT<Name, aid_value> {                  \
   public:                                                               \
    static constexpr const char* kClassName = #Name;

// A query: the back end numbers its answers from -1.
#define HWLIB_FUTURE_QUERY_CTOR(Name) \
  explicit Name(std::string_view key) : FutureCommandT(key) { query_request_id = -1; }

HWLIB_FUTURE_COMMAND_HEAD(ReqLogin, 1)
  struct BrokerConfig {
    struct SMInfo {
      char sm_type = '1';
      std::string cert_host;
      int32_t cert_port = 0;
      std::string sm_app_id;
      std::string sm_service_id;
      std::string sm_secret_key;  // secret
    };
    std::string broker_name;
    bool is_fens = false;
    bool is_sm = false;
    std::string broker_id;
    std::vector<std::string> trading_fronts;
    std::string product_info;
    std::string app_id;
    std::string auth_code;  // secret
    SMInfo sm_info;
  };
  struct KdpConfig {
    std::string front_url;
    std::string user_name;     // not in JSON
    std::string access_token;  // not in JSON
    std::string bid;           // not in JSON
  };

  explicit ReqLogin(std::string_view key) : FutureCommandT(key) { time_out_interval = 30000; }
  std::string GetKey() const override { return "ReqLogin|" + user_key; }
  bool Check(std::string* msg) override;

  BackEnd backend = BackEnd::INVALID;
  std::string user_id;
  std::string user_desc;
  std::string password;  // secret
  bool async_login = false;
  char entrust_way = 'I';
  std::string license_file_addr;
  BrokerConfig broker;
  std::string client_ip;
  int32_t client_port = 0;
  std::string client_system_info;
  std::string client_app_id;
  std::string client_mac_address;
  std::string pin;  // secret
  std::string login_remark;
  KdpConfig kdp_config;
  int32_t sub_user_type = -1;
  int32_t group_id = 53;
  std::string replay_flow_file_name;
  bool mock_api_enable = false;
  std::vector<int32_t> pre_stored_quantity;
  double trade_ratio = 0;
};

HWLIB_FUTURE_COMMAND_HEAD(InsertOrder, 3)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;

  std::string exchange_id;
  std::string instrument_id;
  bool is_swap_order = false;
  Direction direction = Direction::INVALID;
  Offset offset = Offset::INVALID;
  int32_t volume = 0;
  PriceType price_type = PriceType::INVALID;
  double limit_price = 0;
  int32_t min_volume = 0;
  OrderVolumeCondition volume_condition = OrderVolumeCondition::INVALID;
  OrderTimeCondition time_condition = OrderTimeCondition::INVALID;
  OrderHedgeFlag hedge_flag = OrderHedgeFlag::INVALID;
  int32_t unit_id = 0;
  int32_t order_ref = 0;
  int32_t request_id = 0;
  std::string order_id;
  // The order record the back end made for this command; set by the gateway when it first
  // stores the order. In neither serialized form.
  NodePointer<Order> order_pointer;
};

HWLIB_FUTURE_COMMAND_HEAD(CancelOrder, 4)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string order_id;
  std::string cancel_id;
};

HWLIB_FUTURE_COMMAND_HEAD(QuerySettlementInfoConfirm, 5)
  HWLIB_FUTURE_QUERY_CTOR(QuerySettlementInfoConfirm)
};

HWLIB_FUTURE_COMMAND_HEAD(ConfirmSettlementInfo, 6)
  using FutureCommandT::FutureCommandT;
};

HWLIB_FUTURE_COMMAND_HEAD(QuerySettlementInfo, 7)
  HWLIB_FUTURE_QUERY_CTOR(QuerySettlementInfo)
  std::string GetKey() const override {
    return "QuerySettlementInfo|" + user_key + "|" + trading_day + "|" + command_id;
  }
  std::string trading_day;
};

HWLIB_FUTURE_COMMAND_HEAD(ChangePassword, 8)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  PasswordType password_type = PasswordType::TRADE;
  std::string old_password;  // secret
  std::string new_password;  // secret
};

HWLIB_FUTURE_COMMAND_HEAD(InsertExecOrder, 9)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string exchange_id;
  std::string instrument_id;
  int32_t volume = 0;
  PosiDirection direction = PosiDirection::INVALID;
  Offset offset = Offset::INVALID;
  OrderHedgeFlag hedge_flag = OrderHedgeFlag::INVALID;
  ExecOrderCloseFlag close_flag = ExecOrderCloseFlag::INVALID;
  ExecActionType exec_action_type = ExecActionType::INVALID;
  int64_t exec_order_ref = 0;
  int32_t request_id = 0;
  std::string exec_order_id;
};

HWLIB_FUTURE_COMMAND_HEAD(CancelExecOrder, 10)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string exec_order_id;
};

HWLIB_FUTURE_COMMAND_HEAD(TransferMoney, 11)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string account_id;
  std::string bank_id;
  std::string bank_branch_id;
  std::string future_password;  // secret
  std::string bank_password;    // secret
  std::string currency = "CNY";
  double amount = kNaN;
  bool is_deposit = true;
};

HWLIB_FUTURE_COMMAND_HEAD(QueryTransferLog, 12)
  HWLIB_FUTURE_QUERY_CTOR(QueryTransferLog)
  bool Check(std::string* msg) override;
  std::string account_id;
  std::string bank_id;
  std::string currency = "CNY";
};

HWLIB_FUTURE_COMMAND_HEAD(QueryMarginRate, 13)
  HWLIB_FUTURE_QUERY_CTOR(QueryMarginRate)
  std::string exchange_id;
  std::string instrument_id;
  OrderHedgeFlag hedge_flag = OrderHedgeFlag::SPECULATION;
};

HWLIB_FUTURE_COMMAND_HEAD(QueryCommissionRate, 14)
  HWLIB_FUTURE_QUERY_CTOR(QueryCommissionRate)
  std::string exchange_id;
  std::string instrument_id;
};

HWLIB_FUTURE_COMMAND_HEAD(QueryTradingAccount, 15)
  HWLIB_FUTURE_QUERY_CTOR(QueryTradingAccount)
  std::string currency = "CNY";
  int64_t query_version = 0;
};

HWLIB_FUTURE_COMMAND_HEAD(QueryInvestorPosition, 16)
  HWLIB_FUTURE_QUERY_CTOR(QueryInvestorPosition)
  std::string instrument_id;
  int64_t query_version = 0;
};

HWLIB_FUTURE_COMMAND_HEAD(QueryAccountregister, 17)
  HWLIB_FUTURE_QUERY_CTOR(QueryAccountregister)
};

HWLIB_FUTURE_COMMAND_HEAD(QueryContractBank, 18)
  HWLIB_FUTURE_QUERY_CTOR(QueryContractBank)
};

HWLIB_FUTURE_COMMAND_HEAD(QueryBankBalance, 19)
  HWLIB_FUTURE_QUERY_CTOR(QueryBankBalance)
  bool Check(std::string* msg) override;
  std::string bank_id;
  std::string bank_password;    // secret
  std::string future_password;  // secret
  std::string currency = "CNY";
};

HWLIB_FUTURE_COMMAND_HEAD(ChangePasswordBeforeLogin, 20)
  explicit ChangePasswordBeforeLogin(std::string_view key)
      : FutureCommandT(key), req_login(std::make_shared<ReqLogin>(key)) {
    time_out_interval = 20000;
  }
  bool Check(std::string* msg) override;
  std::shared_ptr<ReqLogin> req_login;  // never empty
  std::string old_password;             // secret
  std::string new_password;             // secret
};

HWLIB_FUTURE_COMMAND_HEAD(InsertForQuote, 21)
  explicit InsertForQuote(std::string_view key) : FutureCommandT(key) { time_out_interval = 2000; }
  bool Check(std::string* msg) override;
  std::string exchange_id;
  std::string instrument_id;
};

HWLIB_FUTURE_COMMAND_HEAD(InsertQuote, 22)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string exchange_id;
  std::string instrument_id;
  std::string response_quote_id;
  double ask_price = kNaN;
  double bid_price = kNaN;
  int32_t ask_volume = 0;
  int32_t bid_volume = 0;
  Offset ask_offset = Offset::INVALID;
  Offset bid_offset = Offset::INVALID;
  OrderHedgeFlag ask_hedge_flag = OrderHedgeFlag::INVALID;
  OrderHedgeFlag bid_hedge_flag = OrderHedgeFlag::INVALID;
  int32_t unit_id = 0;
  int32_t quote_ref = 0;
  int32_t ask_ref = 0;
  int32_t bid_ref = 0;
  std::string quote_id;
  // The quote record made for this command, as for InsertOrder.
  NodePointer<Quote> quote_pointer;
};

HWLIB_FUTURE_COMMAND_HEAD(CancelQuote, 23)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string quote_id;
  std::string cancel_id;
};

HWLIB_FUTURE_COMMAND_HEAD(InsertOptionSelfClose, 24)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string exchange_id;
  std::string instrument_id;
  int32_t volume = 0;
  SelfCloseType close_flag = SelfCloseType::INVALID;
  OrderHedgeFlag hedge_flag = OrderHedgeFlag::INVALID;
  int64_t self_close_ref = 0;
};

HWLIB_FUTURE_COMMAND_HEAD(CancelOptionSelfClose, 25)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string self_close_id;
};

HWLIB_FUTURE_COMMAND_HEAD(QueryTradingParam, 26)
  HWLIB_FUTURE_QUERY_CTOR(QueryTradingParam)
};

HWLIB_FUTURE_COMMAND_HEAD(QueryUserInvestor, 27)
  HWLIB_FUTURE_QUERY_CTOR(QueryUserInvestor)
  std::string broker_id;
  std::string user_id;
};

HWLIB_FUTURE_COMMAND_HEAD(PositionCombAuto, 28)
  using FutureCommandT::FutureCommandT;
  bool auto_combi = false;
};

HWLIB_FUTURE_COMMAND_HEAD(PositionCombInsert, 29)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string exchange_id;
  std::string instrument_id;
  int32_t volume = 0;
  OrderHedgeFlag hedge_flag = OrderHedgeFlag::INVALID;
  Direction direction = Direction::INVALID;
  CombDirection combi_direction = CombDirection::INVALID;
  std::string insert_id;
};

HWLIB_FUTURE_COMMAND_HEAD(SetMarginRate, 30)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string symbol;
  double volume_margin = kNaN;
};

HWLIB_FUTURE_COMMAND_HEAD(SetCommissionRate, 31)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string symbol;
  std::vector<double> volume_commission{kNaN, kNaN, kNaN};
};

HWLIB_FUTURE_COMMAND_HEAD(ResetSimUser, 32)
  using FutureCommandT::FutureCommandT;
};

HWLIB_FUTURE_COMMAND_HEAD(SubmitUserSystemInfo, 33)
  struct UfxInfo {
    std::string app_sys_info_integrity;
    int32_t app_abnormal_type = 0;
    std::string app_login_time;
  };
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string user_id;
  std::string broker_id;
  std::string client_ip;
  int32_t client_port = 0;
  std::string client_system_info;
  std::string client_app_id;
  std::string client_mac_address;
  std::string login_remark;
  UfxInfo ufx_info;
};

HWLIB_FUTURE_COMMAND_HEAD(QueryInvestorCombPosition, 34)
  HWLIB_FUTURE_QUERY_CTOR(QueryInvestorCombPosition)
  int64_t query_version = 0;
};

HWLIB_FUTURE_COMMAND_HEAD(ReqSetMemo, 35)
  using FutureCommandT::FutureCommandT;
  bool Check(std::string* msg) override;
  std::string order_id;
  std::string user_memo;
  std::string system_memo;
  int64_t _memo_id = 0;
};

// One certificate found by ReqCertQuery.
struct Cert {
  std::string cert_id;
  std::string user_id;
  std::string device_id;
  std::string cert_info;
  int32_t is_current = 0;
};

// The certificate commands have no key and write no base keys in their JSON.
#define HWLIB_FUTURE_CERT_COMMAND(Name, aid_value)            \
  HWLIB_FUTURE_COMMAND_HEAD(Name, aid_value)                  \
    using FutureCommandT::FutureCommandT;                     \
    std::string GetKey() const override { return std::string(); } \
    std::string broker_name;                                  \
    std::string broker_id;                                    \
    std::string user_id;                                      \
    std::string password; /* secret */                        \
    std::string pin;      /* secret */

HWLIB_FUTURE_CERT_COMMAND(ReqCertEnroll, 36)
};
HWLIB_FUTURE_CERT_COMMAND(ReqCertDelay, 37)
};
HWLIB_FUTURE_CERT_COMMAND(ReqCertRevoke, 38)
  std::string cert_id;
};
HWLIB_FUTURE_CERT_COMMAND(ReqCertResetPin, 39)
};
HWLIB_FUTURE_CERT_COMMAND(ReqCertQuery, 40)
  std::vector<std::shared_ptr<Cert>> cert_ret;
};

HWLIB_FUTURE_COMMAND_HEAD(QueryNotice, 41)
  HWLIB_FUTURE_QUERY_CTOR(QueryNotice)
};

HWLIB_FUTURE_COMMAND_HEAD(QueryTradingNotice, 42)
  HWLIB_FUTURE_QUERY_CTOR(QueryTradingNotice)
};

HWLIB_FUTURE_COMMAND_HEAD(QueryCFMMCToken, 43)
  HWLIB_FUTURE_QUERY_CTOR(QueryCFMMCToken)
};

HWLIB_FUTURE_COMMAND_HEAD(QueryMaxVolume, 44)
  HWLIB_FUTURE_QUERY_CTOR(QueryMaxVolume)
  bool Check(std::string* msg) override;
  std::string instrument_id;
  Offset offset = Offset::INVALID;
  Direction direction = Direction::INVALID;
  OrderHedgeFlag hedge_flag = OrderHedgeFlag::INVALID;
  int32_t volume = -1;
};

HWLIB_FUTURE_COMMAND_HEAD(QueryLockPosition, 45)
  explicit QueryLockPosition(const std::string& key) : FutureCommandT(key) {
    query_request_id = -1;
  }
  std::vector<std::string> symbols;
  std::vector<int32_t> lock_volume;
  std::vector<int32_t> frozen_volume;
};

HWLIB_FUTURE_COMMAND_HEAD(ReqLockPosition, 46)
  explicit ReqLockPosition(const std::string& key) : FutureCommandT(key) {}
  bool Check(std::string* msg) override;
  std::string instrument_id;
  std::string exchange_id;
  int32_t volume = 0;
  PositionLockType lock_type = PositionLockType::LOCK;
};

HWLIB_FUTURE_COMMAND_HEAD(ReqFlushLog, 47)
  explicit ReqFlushLog(const std::string& key) : FutureCommandT(key) {}
};

HWLIB_FUTURE_COMMAND_HEAD(ReqSaveNodeDb, 48)
  explicit ReqSaveNodeDb(const std::string& key) : FutureCommandT(key) {}
};

HWLIB_FUTURE_COMMAND_HEAD(ReqChangeOptions, 49)
  explicit ReqChangeOptions(const std::string& key) : FutureCommandT(key) {}
  bool enable_position_details = true;
};

#undef HWLIB_FUTURE_CERT_COMMAND
#undef HWLIB_FUTURE_QUERY_CTOR
#undef HWLIB_FUTURE_COMMAND_HEAD

// What an insert asked for, as its order record holds it: instrument, side, price, volume and
// conditions (the volume left is the whole volume). Who the record is of, its state and its
// times are the record maker's.
void FillOrderRequest(const InsertOrder& insert, OrderBase& order);
// The same for an exercise insert and its exercise record.
void FillExecOrderRequest(const InsertExecOrder& insert, ExecOrder& exec);

// The 16-character key that protects the secret fields of a user key's commands: the
// user key's last character followed by a fixed 15-character part.
std::string GetEncryptKey(std::string_view text);

}  // namespace hwlib::future
