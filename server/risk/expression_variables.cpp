/*
 * Binds the names that rule expressions use to the addresses of this object's own fields. The
 * constructor runs Register, which fills one symbol table per group of figures, and then lists the
 * tables in enum order, the order that decides which of two equal names wins. After that no name
 * is looked up again to change a value: writing a field is enough for the next evaluation to see
 * it. PositionFigures::Add sums figures into totals, and EnumToString turns the numeric order
 * codes back into the words registered as constants.
 */
#include "risk/expression_variables.h"

#include <limits>


namespace lm {
namespace {

using expr::SymbolTable;

// The names below are fixed and valid, so registration never fails (the catalogue test
// counts every table).
void Num(SymbolTable& t, const char* name, const double* v) { t.AddVariable(name, v); }
// Binds the string object, not its characters, so assigning a longer text to the field later does
// not break the binding.
void Text(SymbolTable& t, const char* name, const std::string* v) { t.AddStringVariable(name, v); }

// Tables 8 to 13 share one layout of figures; `suffix` and `prefix` name them.
void Figures(SymbolTable& t, const std::string& prefix, const std::string& suffix, const PositionFigures& f) {
  // The middle part is fixed and the ends vary: "Group" with "ByProduct" gives
  // "GroupPositionVolumeBuyByProduct". The joined string dies at the end of its statement, while
  // the bound address is that of a field of f, so f has to live as long as the table.
  Num(t, (prefix + "PositionVolumeBuy" + suffix).c_str(), &f.volume_long);
  Num(t, (prefix + "PositionVolumeSell" + suffix).c_str(), &f.volume_short);
  Num(t, (prefix + "PositionVolume" + suffix).c_str(), &f.volume_net);
  Num(t, (prefix + "PositionFloatProfit" + suffix).c_str(), &f.float_profit);
  Num(t, (prefix + "PositionProfit" + suffix).c_str(), &f.position_profit);
  Num(t, (prefix + "PositionCloseProfit" + suffix).c_str(), &f.close_profit);
  Num(t, (prefix + "PositionDeclarationFee" + suffix).c_str(), &f.declaration_fee);
}

}  // namespace

// Adds field by field. The net volume is summed like the rest instead of being derived again: nets
// of 2 and -3 give -1. A field added to the struct needs its line here, or totals would leave it
// out.
void PositionFigures::Add(const PositionFigures& o) {
  volume_long += o.volume_long;
  volume_short += o.volume_short;
  volume_net += o.volume_net;
  float_profit += o.float_profit;
  position_profit += o.position_profit;
  close_profit += o.close_profit;
  declaration_fee += o.declaration_fee;
}

ExpressionVariables::ExpressionVariables() {
  // The listed addresses point into a member array, so they hold for the object's lifetime. The
  // array index is the Table value, which makes the enum order the lookup order.
  Register();
  for (const auto& t : tables_) list_.push_back(&t);
}

void ExpressionVariables::Register() {
  // Expressions see these words as bare numbers, and the numbers have to agree with EnumToString.
  // BUY, OPEN, SPECULATION and LIMIT are all 1, so comparing a field with a word of another kind
  // still gives an answer instead of an error.
  SymbolTable& c = tables_[kConstants];
  c.AddConstant("pi", 3.141592653589793);
  c.AddConstant("epsilon", 1e-10);
  c.AddConstant("inf", std::numeric_limits<double>::infinity());
  c.AddConstant("BUY", 1);
  c.AddConstant("SELL", 2);
  c.AddConstant("OPEN", 1);
  c.AddConstant("CLOSE", 2);
  c.AddConstant("CLOSETODAY", 3);
  c.AddConstant("SPECULATION", 1);
  c.AddConstant("HEDGE", 3);
  c.AddConstant("LIMIT", 1);
  c.AddConstant("ANY", 4);
  c.AddConstant("BEST", 2);
  c.AddConstant("FIVELEVEL", 3);

  SymbolTable& env = tables_[kEnvironment];
  Text(env, "InvestorID", &investor_id);
  // The time of day as one number, 93000 at 09:30:00, so a rule can compare it with plain digits.
  Num(env, "CurrentServerTime", &server_time);

  SymbolTable& o = tables_[kOrder];
  Text(o, "OrderExchangeID", &order.exchange_id);
  Text(o, "OrderProductID", &order.product_id);
  Text(o, "OrderInstrumentID", &order.instrument_id);
  Num(o, "OrderDirection", &order.direction);
  Num(o, "OrderOffset", &order.offset);
  Num(o, "OrderVolume", &order.volume);
  Num(o, "OrderPriceType", &order.price_type);
  Num(o, "OrderLimitPrice", &order.limit_price);
  Num(o, "OrderHedgeFlag", &order.hedge_flag);
  Num(o, "OrderFrozenMargin", &order.frozen_margin);
  Num(o, "OrderFrozenCommission", &order.frozen_commission);
  Num(o, "OrderCancelCount", &order.cancel_count);

  // group_order has the full set of order fields, but this count is the one that gets a name; the
  // others cannot be reached from an expression.
  Num(tables_[kGroupOrder], "GroupOrderCancelCount", &group_order.cancel_count);

  SymbolTable& q = tables_[kQuote];
  Num(q, "PriceTick", &quote.price_tick);
  Num(q, "VolumeMultiple", &quote.volume_multiple);
  Num(q, "LowerLimitPrice", &quote.lower_limit);
  Num(q, "UpperLimitPrice", &quote.upper_limit);
  Num(q, "PreClosePrice", &quote.pre_close);
  Num(q, "PreSettlementPrice", &quote.pre_settlement);
  Num(q, "OpenPrice", &quote.open);
  Num(q, "LastPrice", &quote.last);
  Num(q, "BidPrice1", &quote.bid_price1);
  Num(q, "BidVolume1", &quote.bid_volume1);
  Num(q, "AskPrice1", &quote.ask_price1);
  Num(q, "AskVolume1", &quote.ask_volume1);
  Num(q, "HighestPrice", &quote.highest);
  Num(q, "LowestPrice", &quote.lowest);
  Num(q, "InstrumentVolume", &quote.volume);
  Num(q, "InstrumentOpenInterest", &quote.open_interest);

  SymbolTable& a = tables_[kFrontAccount];
  Num(a, "InvestorAvailable", &account.available);
  Num(a, "InvestorBalance", &account.balance);
  Num(a, "InvestorCredit", &account.credit);
  Num(a, "InvestorDeposit", &account.deposit);
  Num(a, "InvestorWithdraw", &account.withdraw);
  Num(a, "InvestorDepositWithdraw", &account.deposit_withdraw);
  Num(a, "InvestorFrozenMargin", &account.frozen_margin);
  Num(a, "InvestorFrozenCommission", &account.frozen_commission);
  Num(a, "InvestorMargin", &account.margin);
  Num(a, "InvestorCommission", &account.commission);
  Num(a, "InvestorPositionProfit", &account.position_profit);
  Num(a, "InvestorCloseProfit", &account.close_profit);
  Num(a, "InvestorPreBalance", &account.pre_balance);
  Num(a, "InvestorRiskRatio", &account.risk_ratio);
  Num(a, "InvestorRefRiskRatio", &account.ref_risk_ratio);
  Num(a, "InvestorProfitTotal", &account.profit_total);
  Num(a, "InvestorDeclarationFee", &account.declaration_fee);

  // Six of the account figures exist for a group; a rule on, say, margin has an Investor name but
  // no Group name.
  SymbolTable& g = tables_[kGroupAccount];
  Num(g, "GroupAvailable", &group_account.available);
  Num(g, "GroupBalance", &group_account.balance);
  Num(g, "GroupRiskRatio", &group_account.risk_ratio);
  Num(g, "GroupRefRiskRatio", &group_account.ref_risk_ratio);
  Num(g, "GroupProfitTotal", &group_account.profit_total);
  Num(g, "GroupDeclarationFee", &group_account.declaration_fee);

  SymbolTable& fp = tables_[kFrontPosition];
  // Both names read the same text, so the investor and group figures below always speak of one
  // instrument.
  Text(fp, "InvestorPositionInstrumentID", &scope_instrument_id);
  Text(fp, "GroupPositionInstrumentID", &scope_instrument_id);
  Figures(fp, "Investor", "", front_by_instrument);  // its PositionProfit is hidden by table 6
  // GroupPositionProfit has no namesake in the group account table, so unlike the Investor name it
  // does reach the instrument's figure.
  Figures(tables_[kGroupPosition], "Group", "", group_by_instrument);

  Text(tables_[kFrontPositionByProduct], "InvestorPositionProductID", &scope_product_id);
  Figures(tables_[kFrontPositionByProduct], "Investor", "ByProduct", front_by_product);
  Text(tables_[kGroupPositionByProduct], "GroupPositionProductID", &scope_product_id);
  Figures(tables_[kGroupPositionByProduct], "Group", "ByProduct", group_by_product);
  // No text is bound for the totals, as they have no instrument or product to name.
  Figures(tables_[kFrontPositionByAll], "Investor", "ByAll", front_by_all);
  Figures(tables_[kGroupPositionByAll], "Group", "ByAll", group_by_all);
}

// The name decides how the number is read: 1 is "BUY" for OrderDirection but "OPEN" for
// OrderOffset. The mapping is written out here, apart from the tables, so a new constant needs a
// branch as well.
std::string ExpressionVariables::EnumToString(const std::string& name, int64_t value) {
  if (name == "OrderDirection") {
    if (value == 1) return "BUY";
    if (value == 2) return "SELL";
  } else if (name == "OrderOffset") {
    if (value == 1) return "OPEN";
    if (value == 2) return "CLOSE";
    if (value == 3) return "CLOSETODAY";
  } else if (name == "OrderHedgeFlag") {
    if (value == 1) return "SPECULATION";
    if (value == 3) return "HEDGE";
  } else if (name == "OrderPriceType") {
    if (value == 1) return "LIMIT";
    if (value == 2) return "BEST";
    if (value == 3) return "FIVELEVEL";
    if (value == 4) return "ANY";
  }
  // Reached for other names and for codes without a word, such as 2 for OrderHedgeFlag.
  return std::string();
}

}  // namespace lm
