// Securities (stock) account records and commands. Nothing in this system creates them;
// they keep the framework's model complete.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/nstring.h"
#include "model/command.h"
#include "model/model_enum.h"

namespace hwlib::security {

// The login state of one user. Its key is the bare user_key, the same text that starts the keys of
// the other records, so a user has one login key whatever the currency or session status.
struct LoginContent {
  std::string UserKey() const { return std::string(user_key); }
  std::string UserID() const { return std::string(user_id); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string Currency() const { return std::string(currency); }
  std::string GetKey() const { return std::string(user_key); }

  NString user_key;
  NString user_id;
  NString investor_id;
  SessionStatus session_status = SessionStatus::BEFORE_CONNECT;
  std::string status_msg;
  std::string trading_day;
  NString currency;
};

// One order, identified within its user by order_id alone; exchange and instrument take no part in
// the key. A new record holds INVALID for direction, price type and status, so a field nobody
// filled in does not pass for a real value.
struct Order {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string UserID() const { return std::string(user_id); }
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string InstrumentID() const { return std::string(instrument_id); }
  std::string Symbol() const;
  std::string GetKey() const;  // "<user_key>|<order_id>"

  NString user_key;
  NString investor_id;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  std::string order_id;
  Direction direction = Direction::INVALID;
  PriceType price_type = PriceType::INVALID;
  OrderStatus status = OrderStatus::INVALID;
  int32_t volume_orign = 0;
  int32_t volume_left = 0;
  // NaN marks a price that was not set, which keeps 0 usable as a price. NaN compares unequal even
  // to itself, so test it with std::isnan.
  double limit_price = std::numeric_limits<double>::quiet_NaN();
  int64_t insert_date_time = 0;
  std::string status_msg;
};

// One fill. It carries order_id, but its key comes from the trade's own identifiers, so several
// trades of one order stay apart as long as those differ.
struct Trade {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string UserID() const { return std::string(user_id); }
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string InstrumentID() const { return std::string(instrument_id); }
  std::string Symbol() const;
  // "<user_key>|<trade_key_b>", or "<user_key>|<trade_key_a>" when trade_key_b is empty.
  std::string GetKey() const;
  // Cash effect: volume × price plus the fee for a buy, minus it for a sell; NaN when the
  // direction is INVALID.
  double balance() const;

  NString user_key;
  NString investor_id;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  std::string trade_key_a;
  std::string order_id;
  Direction direction = Direction::INVALID;
  int32_t volume = 0;
  double price = 0;
  double fee = 0;
  int64_t trade_date_time = 0;
  // Takes precedence over trade_key_a in the key. Filling it in later changes the key of the same
  // trade, for example from u1|A1 to u1|T9, so anything stored under the earlier key is no longer
  // found by GetKey.
  std::string trade_key_b;
};

// A holding, keyed by user and symbol, as in u1|SZSE.000001. The key has no direction or date
// part, so two records of one user for the same instrument share a key.
struct Position {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string UserID() const { return std::string(user_id); }
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string InstrumentID() const { return std::string(instrument_id); }
  std::string Symbol() const;
  std::string GetKey() const;  // "<user_key>|<symbol>"

  NString user_key;
  NString investor_id;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  int64_t volume = 0;
  int64_t volume_available = 0;
  double cost_price = 0;
};

// Money of one user in one currency. Each currency has a key of its own, such as u1|CNY;
// investor_id and user_id are not part of it.
struct Account {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string UserID() const { return std::string(user_id); }
  std::string Currency() const { return std::string(currency); }
  std::string GetKey() const;  // "<user_key>|<currency>"

  NString user_key;
  NString investor_id;
  NString user_id;
  NString currency;
  double balance = 0;
  double available = 0;
};

// A bank of one user. As with Trade, bank_key_b replaces bank_key_a in the key once it is not
// empty, so setting it gives the record a different key.
struct Bank {
  std::string UserKey() const { return std::string(user_key); }
  // "<user_key>|<bank_key_b>", or with bank_key_a when bank_key_b is empty.
  std::string GetKey() const;

  NString user_key;
  std::string bank_key_a;
  std::string bank_name;
  std::string bank_key_b;
};

// One transfer, with two forms of key. transfer_seq 7 gives u1|10000000007; transfer_seq -1 with
// serial 3 and text B gives u1|10000000003|B. The text is added only in the second form.
struct TransferLog {
  std::string UserKey() const { return std::string(user_key); }
  std::string Currency() const { return std::string(currency); }
  // "<user_key>|<10000000000 + transfer_seq>" when transfer_seq >= 0, else
  // "<user_key>|<10000000000 + transfer_serial>|<transfer_text>".
  std::string GetKey() const;

  NString user_key;
  int64_t datetime = 0;
  NString currency;
  double amount = 0;
  std::string transfer_text;
  int32_t transfer_serial = 0;
  int32_t error_id = 0;
  // The default 0 already selects the sequence form of the key, so a record meant to be keyed by
  // transfer_serial and transfer_text needs a negative value here.
  int32_t transfer_seq = 0;
};

// A message for one user, keyed by notice_id; the content, type and level can change without
// changing the key.
struct Notice {
  std::string UserKey() const { return std::string(user_key); }
  std::string GetKey() const;  // "<user_key>|<notice_id>"

  NoticeType content_type = NoticeType::TEXT;
  NoticeLevel level = NoticeLevel::INFO;
  std::string content;
  NString user_key;
  std::string notice_id;
};

// Base of the securities commands: the account the command is for.
class SecurityCommand : public UserCommand {
 public:
  // An explicit constructor keeps a plain string from turning into a command by accident.
  explicit SecurityCommand(const std::string& key) : user_key(key) {}
  std::string user_key;
};

// Compact JSON text of a securities command, secrets masked; instantiated per command in
// model_security_json.cpp.
template <typename T>
std::string CommandToJson(T& command);

// Gives each command its numeric id and its JSON text without repeated code. T is the command
// class itself, so ToJson can hand CommandToJson the full type instead of the base. A new command
// also needs a DefineStruct overload and an explicit instantiation of CommandToJson; without the
// instantiation the program does not link.
template <typename T, int32_t kAid>
class SecurityCommandT : public SecurityCommand {
 public:
  static constexpr int32_t kCommandAid = kAid;
  explicit SecurityCommandT(const std::string& key) : SecurityCommand(key) { aid = kAid; }
  // The cast is valid only while T is the class deriving from this template, as in ReqLogin :
  // SecurityCommandT<ReqLogin, 10001>.
  std::string ToJson() override { return CommandToJson(static_cast<T&>(*this)); }
};

// Login request. Both members marked secret go through the masking path when the command is
// written as JSON.
class ReqLogin : public SecurityCommandT<ReqLogin, 10001> {
 public:
  // Runs after the base constructors, so this value replaces the timeout they leave, which is
  // 10000 for the other commands.
  explicit ReqLogin(const std::string& key) : SecurityCommandT(key) { time_out_interval = 30000; }
  BackEnd backend = BackEnd::OES;
  std::string user_id;
  std::string password;  // secret
  std::string kdp_front_url;
  std::string kdp_bid;
  std::string kdp_user_name;
  std::string kdp_access_token;  // secret
};

// New order request. Direction and price type start INVALID and the limit price NaN, so the sender
// has to set them for the order to carry real values.
class InsertOrder : public SecurityCommandT<InsertOrder, 10002> {
 public:
  using SecurityCommandT::SecurityCommandT;
  std::string order_id;  // not in JSON
  std::string exchange_id;
  std::string instrument_id;
  Direction direction = Direction::INVALID;
  PriceType price_type = PriceType::INVALID;
  int32_t volume = 0;
  int32_t unit_id = 0;
  double limit_price = std::numeric_limits<double>::quiet_NaN();
};

// Names the order to cancel by order_id alone, which unlike in InsertOrder is part of the JSON.
class CancelOrder : public SecurityCommandT<CancelOrder, 10003> {
 public:
  using SecurityCommandT::SecurityCommandT;
  std::string order_id;
};

// Money transfer request. The direction is carried by is_deposit, separately from amount, and
// stays false unless the sender sets it.
class ReqTransfer : public SecurityCommandT<ReqTransfer, 10004> {
 public:
  using SecurityCommandT::SecurityCommandT;
  std::string bank_id;
  std::string future_account;
  std::string future_password;  // secret
  std::string bank_password;    // secret
  std::string currency;
  double amount = 0.0;
  bool is_deposit = false;
};

}  // namespace hwlib::security
