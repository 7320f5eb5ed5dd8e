// The catalogue of names a rule expression may read, in thirteen symbol tables bound to the
// values below. Every number starts at 0 and every text empty; the expression context
// writes them, expressions only read them. Not copyable: the tables hold the values'
// addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expr/symbol_table.h"

namespace lm {

// The order under check (tables 3 and 4).
struct ExpOrder {
  std::string user_key;
  std::string exchange_id;
  std::string product_id;
  std::string instrument_id;
  double direction = 0;
  double offset = 0;
  double volume = 0;
  double price_type = 0;
  double limit_price = 0;
  double hedge_flag = 0;
  double frozen_margin = 0;
  double frozen_commission = 0;
  double cancel_count = 0;

  std::string Symbol() const { return exchange_id + "." + instrument_id; }
};

// Seven position figures: volumes long, short and net, floating, position and close
// profit, declaration fee.
struct PositionFigures {
  double volume_long = 0;
  double volume_short = 0;
  double volume_net = 0;
  double float_profit = 0;
  double position_profit = 0;
  double close_profit = 0;
  double declaration_fee = 0;

  void Add(const PositionFigures& o);
};

struct QuoteValues {
  double price_tick = 0, volume_multiple = 0, lower_limit = 0, upper_limit = 0, pre_close = 0,
         pre_settlement = 0, open = 0, last = 0, bid_price1 = 0, bid_volume1 = 0, ask_price1 = 0,
         ask_volume1 = 0, highest = 0, lowest = 0, volume = 0, open_interest = 0;
};

struct AccountValues {
  double available = 0, balance = 0, credit = 0, deposit = 0, withdraw = 0, deposit_withdraw = 0,
         frozen_margin = 0, frozen_commission = 0, margin = 0, commission = 0, position_profit = 0,
         close_profit = 0, pre_balance = 0, risk_ratio = 0, ref_risk_ratio = 0, profit_total = 0,
         declaration_fee = 0;
};

struct GroupAccountValues {
  double available = 0, balance = 0, risk_ratio = 0, ref_risk_ratio = 0, profit_total = 0, declaration_fee = 0;
};

class ExpressionVariables {
 public:
  enum Table {
    kConstants, kEnvironment, kOrder, kGroupOrder, kQuote, kFrontAccount, kGroupAccount,
    kFrontPosition, kGroupPosition, kFrontPositionByProduct, kGroupPositionByProduct,
    kFrontPositionByAll, kGroupPositionByAll, kTableCount
  };

  ExpressionVariables();
  ExpressionVariables(const ExpressionVariables&) = delete;
  ExpressionVariables& operator=(const ExpressionVariables&) = delete;

  // The tables in registration order: an earlier table's name hides a later one's.
  const std::vector<const expr::SymbolTable*>& Tables() const { return list_; }
  const expr::SymbolTable& table(Table t) const { return tables_[t]; }

  // Name of an order enumeration value for reports ("BUY", "OPEN", ...); empty otherwise.
  static std::string EnumToString(const std::string& name, int64_t value);

  double server_time = 0;
  std::string investor_id;
  ExpOrder order;
  ExpOrder group_order;
  QuoteValues quote;
  AccountValues account;
  GroupAccountValues group_account;
  std::string scope_instrument_id;
  std::string scope_product_id;
  PositionFigures front_by_instrument, group_by_instrument, front_by_product, group_by_product, front_by_all,
      group_by_all;

 private:
  void Register();
  expr::SymbolTable tables_[kTableCount];
  std::vector<const expr::SymbolTable*> list_;
};

}  // namespace lm
