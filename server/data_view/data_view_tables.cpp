/*
 * Defines the columns of the order, trade, account and position tables, as lists that pair a
 * column name with a getter reading one value from a row. Small maker functions fix the getter's
 * result type. A list is built at the first call of its function and then handed out by const
 * reference. Positions need one step more: SubPositions splits a position into its four parts, a
 * PositionRow refers to one part together with its position, and PositionRowKey tells the rows of
 * one position apart.
 */
#include "data_view/data_view_tables.h"

#include <utility>

#include "data_view/enum_texts.h"

namespace lm::data_view_tables {

namespace {

// Column makers: the value's type picks the column's type. 32-bit fields widen with their sign.
template <typename Row>
ColumnDef<Row> Int(std::string name, std::function<int64_t(const Row&)> get) {
  // The std::function parameter converts the lambda's result to int64_t, so the stored getter has
  // that type whatever the field's own type is. Callers must name Row, as in Int<O>, because it
  // cannot be deduced from a lambda.
  return {std::move(name), std::move(get)};
}
template <typename Row>
ColumnDef<Row> Float(std::string name, std::function<double(const Row&)> get) {
  return {std::move(name), std::move(get)};
}
// The text is returned by value, so what a getter hands out does not point into the row and may
// outlive it.
template <typename Row>
ColumnDef<Row> Text(std::string name, std::function<std::string(const Row&)> get) {
  return {std::move(name), std::move(get)};
}
// A bool would also convert to int64_t or double without complaint, so it is the choice of this
// maker, not the field, that makes a bool column.
template <typename Row>
ColumnDef<Row> Flag(std::string name, std::function<bool(const Row&)> get) {
  return {std::move(name), std::move(get)};
}

using O = LmOrder;
using T = LmTrade;
using A = LmAccount;
using P = PositionRow;

}  // namespace

// Enum fields pass through the ToString helpers and become text columns, so a filter on status
// takes a text term, not the enum's number. The date-time fields come out as plain integers. A
// column's name need not be its field's name: user_id reads lm_account_id. View definitions refer
// to columns by these names, so renaming one, even to mend its spelling, breaks the definitions
// that use it.
const std::vector<ColumnDef<LmOrder>>& OrderColumns() {
  // The static is initialized once, even when threads make the first call together. The lambdas
  // capture nothing, so the list depends on no particular order. Braces in int64_t{...} stop the
  // build if a field ever gets a type whose values might not fit.
  static const std::vector<ColumnDef<O>> kColumns = {
      Int<O>("user_id", [](const O& o) { return o.lm_account_id; }),
      Text<O>("user_key", [](const O& o) { return std::string(o.user_key); }),
      Text<O>("investor_id", [](const O& o) { return std::string(o.investor_id); }),
      Text<O>("exchange_id", [](const O& o) { return std::string(o.exchange_id); }),
      Text<O>("instrument_id", [](const O& o) { return std::string(o.instrument_id); }),
      Text<O>("symbol", [](const O& o) { return o.Symbol(); }),
      Text<O>("order_id", [](const O& o) { return o.order_id; }),
      Text<O>("local_order_seq", [](const O& o) { return o.local_order_seq; }),
      Flag<O>("is_swap_order", [](const O& o) { return o.is_swap_order; }),
      Text<O>("hedge_flag", [](const O& o) { return OrderHedgeToString(o.hedge_flag); }),
      Text<O>("direction", [](const O& o) { return OrderDirectionToString(o.direction); }),
      Text<O>("offset", [](const O& o) { return OffsetToString(o.offset); }),
      Text<O>("price_type", [](const O& o) { return PriceTypeToString(o.price_type); }),
      Float<O>("limit_price", [](const O& o) { return o.limit_price; }),
      Int<O>("volume_orign", [](const O& o) { return int64_t{o.volume_orign}; }),
      Int<O>("volume_left", [](const O& o) { return int64_t{o.volume_left}; }),
      Int<O>("volume_trade", [](const O& o) { return int64_t{o.VolumeTrade()}; }),
      Text<O>("volume_condition", [](const O& o) { return OrderVolumeConditionToString(o.volume_condition); }),
      Int<O>("min_volume", [](const O& o) { return int64_t{o.min_volume}; }),
      Text<O>("time_condition", [](const O& o) { return OrderTimeConditionToString(o.time_condition); }),
      Text<O>("status", [](const O& o) { return OrderStatusToString(o.status); }),
      Text<O>("exchange_order_id", [](const O& o) { return o.exchange_order_id; }),
      Int<O>("insert_date_time", [](const O& o) { return o.insert_date_time; }),
      Int<O>("dead_date_time", [](const O& o) { return o.dead_date_time; }),
      Text<O>("status_msg", [](const O& o) { return o.status_msg; }),
      Text<O>("force_close_reason", [](const O& o) { return ForceCloseReasonToString(o.force_close_reason); }),
      Text<O>("user_product_info", [](const O& o) { return std::string(o.user_product_info); }),
      Text<O>("ctp_order_local_id", [](const O& o) { return o.ctp_order_local_id; }),
      Text<O>("ctp_trader_id", [](const O& o) { return std::string(o.ctp_trader_id); }),
      Text<O>("ctp_order_ref", [](const O& o) { return o.ctp_order_ref; }),
      Int<O>("ctp_front_id", [](const O& o) { return int64_t{o.ctp_front_id}; }),
      Int<O>("session_id", [](const O& o) { return o.session_id; }),
      Int<O>("unit_id", [](const O& o) { return int64_t{o.unit_id}; }),
      Int<O>("seq_no", [](const O& o) { return int64_t{o.seq_no}; }),
      Text<O>("request_id", [](const O& o) { return o.request_id; }),
      Float<O>("trade_price", [](const O& o) { return o.trade_price; }),
      Float<O>("frozen_margin", [](const O& o) { return o.frozen_margin; }),
      Float<O>("frozen_commission", [](const O& o) { return o.frozen_commission; }),
      Text<O>("backend_order_id", [](const O& o) { return o.backend_order_id; }),
      Text<O>("backend_investor_id", [](const O& o) { return std::string(o.backend_investor_id); }),
      Int<O>("last_trade_date_time", [](const O& o) { return o.last_trade_date_time; }),
      Int<O>("price_decs", [](const O& o) { return int64_t{o.price_decs}; }),
      Text<O>(kKeyColumn, [](const O& o) { return o.GetKey(); }),
      Text<O>("user_info", [](const O& o) { return o.memo.user_info; }),
  };
  // The list is const and stays in place until the program exits, so callers may keep references
  // to it or to its elements.
  return kColumns;
}

// Columns shared with the order table, such as user_key, symbol, direction and seq_no, keep the
// same name and type there and here. One differs: order_local_id reads ctp_order_local_id, which
// the order table shows under the field's own name, so a definition cannot be moved between the
// two tables without a look at its columns.
const std::vector<ColumnDef<LmTrade>>& TradeColumns() {
  static const std::vector<ColumnDef<T>> kColumns = {
      Int<T>("user_id", [](const T& t) { return t.lm_account_id; }),
      Text<T>("user_key", [](const T& t) { return std::string(t.user_key); }),
      Text<T>("investor_id", [](const T& t) { return std::string(t.investor_id); }),
      Text<T>("exchange_trade_id", [](const T& t) { return t.exchange_trade_id; }),
      Text<T>("exchange_id", [](const T& t) { return std::string(t.exchange_id); }),
      Text<T>("instrument_id", [](const T& t) { return std::string(t.instrument_id); }),
      Text<T>("symbol", [](const T& t) { return t.Symbol(); }),
      Text<T>("exchange_order_id", [](const T& t) { return t.exchange_order_id; }),
      Text<T>("order_id", [](const T& t) { return t.order_id; }),
      Text<T>("hedge_flag", [](const T& t) { return OrderHedgeToString(t.hedge_flag); }),
      Text<T>("direction", [](const T& t) { return OrderDirectionToString(t.direction); }),
      Text<T>("offset", [](const T& t) { return OffsetToString(t.offset); }),
      Int<T>("volume", [](const T& t) { return int64_t{t.volume}; }),
      Int<T>("volume_close_today", [](const T& t) { return int64_t{t.volume_close_today}; }),
      Int<T>("volume_close_yesterday", [](const T& t) { return int64_t{t.volume_close_yesterday}; }),
      Float<T>("price", [](const T& t) { return t.price; }),
      Int<T>("trade_date_time", [](const T& t) { return t.trade_date_time; }),
      Float<T>("commission", [](const T& t) { return t.commission; }),
      Text<T>("order_local_id", [](const T& t) { return t.ctp_order_local_id; }),
      Text<T>("ctp_trader_id", [](const T& t) { return std::string(t.ctp_trader_id); }),
      Int<T>("seq_no", [](const T& t) { return int64_t{t.seq_no}; }),
      Int<T>("unit_id", [](const T& t) { return int64_t{t.unit_id}; }),
      Text<T>("backend_order_id", [](const T& t) { return t.backend_order_id; }),
      Text<T>("backend_investor_id", [](const T& t) { return std::string(t.backend_investor_id); }),
      Int<T>("price_decs", [](const T& t) { return int64_t{t.price_decs}; }),
      Text<T>(kKeyColumn, [](const T& t) { return t.GetKey(); }),
      Text<T>("user_info", [](const T& t) { return t.memo.user_info; }),
  };
  return kColumns;
}

const std::vector<ColumnDef<LmAccount>>& AccountColumns() {
  // The lambda is called on the spot, which lets the list grow in a loop while the static itself
  // stays const. The resulting order is the identity columns, the money columns, then unit_id and
  // the key.
  static const std::vector<ColumnDef<A>> kColumns = [] {
    std::vector<ColumnDef<A>> columns = {
        Int<A>("user_id", [](const A& a) { return a.lm_account_id; }),
        Text<A>("user_key", [](const A& a) { return std::string(a.user_key); }),
        Text<A>("investor_id", [](const A& a) { return std::string(a.investor_id); }),
        Text<A>("currency", [](const A& a) { return std::string(a.currency); }),
    };
    // Money columns that copy the account field of the same name.
    static const std::pair<const char*, double A::*> kMoney[] = {
        {"pre_balance", &A::pre_balance},
        {"deposit", &A::deposit},
        {"withdraw", &A::withdraw},
        {"close_profit", &A::close_profit},
        {"commission", &A::commission},
        {"adjust_commission", &A::adjust_commission},
        {"premium", &A::premium},
        {"position_profit", &A::position_profit},
        {"float_profit", &A::float_profit},
        {"client_equity", &A::client_equity},
        {"balance", &A::balance},
        {"margin", &A::margin},
        {"frozen_margin", &A::frozen_margin},
        {"frozen_commission", &A::frozen_commission},
        {"frozen_premium", &A::frozen_premium},
        {"available", &A::available},
        {"risk_ratio", &A::risk_ratio},
        {"ref_risk_ratio", &A::ref_risk_ratio},
        {"option_market_value", &A::option_market_value},
        {"option_buy_market_value", &A::option_buy_market_value},
        {"option_sell_market_value", &A::option_sell_market_value},
        {"withdraw_quota", &A::withdraw_quota},
        {"reserve", &A::reserve},
        {"pre_mortgage", &A::pre_mortgage},
        {"pre_credit", &A::pre_credit},
        {"credit", &A::credit},
        {"delivery_margin", &A::delivery_margin},
        {"mortgage", &A::mortgage},
        {"pre_fund_mortgagein", &A::pre_fund_mortgagein},
        {"pre_fund_mortgageout", &A::pre_fund_mortgageout},
        {"fund_mortgagein", &A::fund_mortgagein},
        {"fund_mortgageout", &A::fund_mortgageout},
        {"fund_mortgageavailable", &A::fund_mortgageavailable},
        {"mortgageablefund", &A::mortgageablefund},
        {"spec_product_margin", &A::spec_product_margin},
        {"spec_product_frozenmargin", &A::spec_product_frozenmargin},
        {"spec_product_commission", &A::spec_product_commission},
        {"spec_product_frozen_commission", &A::spec_product_frozen_commission},
        {"spec_product_position_profit", &A::spec_product_position_profit},
        {"spec_product_close_profit", &A::spec_product_close_profit},
        {"delivery_payment", &A::delivery_payment},
    };
    // A new money column needs just a new entry in kMoney. The entry type double A::* admits
    // double fields only, so a field of another type does not compile there and needs a column
    // maker of its own.
    for (const auto& [name, field] : kMoney) {
      // The init capture copies the member pointer into the getter, which outlives this turn of
      // the loop; a structured binding cannot be captured by its plain name before C++20. For
      // "balance" the getter holds &A::balance, so a.*field reads a.balance.
      columns.push_back(Float<A>(name, [field = field](const A& a) { return a.*field; }));
    }
    columns.push_back(Int<A>("unit_id", [](const A& a) { return int64_t{a.unit_id}; }));
    columns.push_back(Text<A>(kKeyColumn, [](const A& a) { return a.GetKey(); }));
    return columns;
  }();
  return kColumns;
}

// Getters follow r.position and r.sub without a null check, so both must be set and their targets
// alive whenever a row is read. Identity, last_price, unit_id, price_decs and doing_delivery come
// from the position and repeat in the rows of its parts; volumes, profits, margin and average
// prices belong to the part.
const std::vector<ColumnDef<PositionRow>>& PositionColumns() {
  // Some values are worked out at each read instead of copied. volume_total, volume_total_frozen
  // and trade_profit call methods of the part. open_cost and position_cost multiply the part's
  // volume by its price and nothing else: a volume of 3 at an open_price of 10.5 gives an
  // open_cost of 31.5.
  static const std::vector<ColumnDef<P>> kColumns = {
      Int<P>("user_id", [](const P& r) { return r.position->lm_account_id; }),
      Text<P>("user_key", [](const P& r) { return std::string(r.position->user_key); }),
      Text<P>("investor_id", [](const P& r) { return std::string(r.position->investor_id); }),
      Text<P>("exchange_id", [](const P& r) { return std::string(r.position->exchange_id); }),
      Text<P>("instrument_id", [](const P& r) { return std::string(r.position->instrument_id); }),
      Text<P>("symbol", [](const P& r) { return r.position->Symbol(); }),
      Text<P>("direction", [](const P& r) { return PositionDirectionToString(r.sub->direction); }),
      Text<P>("hedge_type", [](const P& r) { return PositionHedgeToString(r.sub->hedge_type); }),
      Int<P>("volume_total", [](const P& r) { return int64_t{r.sub->Volume()}; }),
      Int<P>("volume_today", [](const P& r) { return int64_t{r.sub->volume_today}; }),
      Int<P>("volume_his", [](const P& r) { return int64_t{r.sub->volume_his}; }),
      Int<P>("volume_comb", [](const P& r) { return int64_t{r.sub->volume_comb}; }),
      Int<P>("volume_total_frozen", [](const P& r) { return int64_t{r.sub->VolumeFrozen()}; }),
      Int<P>("volume_today_frozen", [](const P& r) { return int64_t{r.sub->volume_today_frozen}; }),
      Int<P>("volume_his_frozen", [](const P& r) { return int64_t{r.sub->volume_his_frozen}; }),
      Float<P>("float_profit", [](const P& r) { return r.sub->float_profit; }),
      Float<P>("position_profit", [](const P& r) { return r.sub->position_profit; }),
      Float<P>("close_profit", [](const P& r) { return r.sub->close_profit; }),
      Float<P>("margin", [](const P& r) { return r.sub->margin; }),
      Float<P>("commission", [](const P& r) { return r.sub->commission; }),
      Float<P>("premium", [](const P& r) { return r.sub->premium; }),
      Float<P>("untrade_profit", [](const P& r) { return r.sub->untrade_profit; }),
      Float<P>("trade_profit", [](const P& r) { return r.sub->TradeProfit(); }),
      Float<P>("market_value", [](const P& r) { return r.sub->market_value; }),
      Float<P>("last_price", [](const P& r) { return r.position->last_price; }),
      Float<P>("position_price", [](const P& r) { return r.sub->position_price; }),
      Float<P>("open_price", [](const P& r) { return r.sub->open_price; }),
      Int<P>("unit_id", [](const P& r) { return int64_t{r.position->unit_id}; }),
      Text<P>(kKeyColumn, [](const P& r) { return PositionRowKey(*r.position, *r.sub); }),
      Float<P>("open_cost", [](const P& r) { return static_cast<double>(r.sub->Volume()) * r.sub->open_price; }),
      Float<P>("position_cost",
               [](const P& r) { return static_cast<double>(r.sub->Volume()) * r.sub->position_price; }),
      Int<P>("price_decs", [](const P& r) { return int64_t{r.position->price_decs}; }),
      Flag<P>("doing_delivery", [](const P& r) { return r.position->doing_delivery; }),
  };
  return kColumns;
}

// The pointers lead into the caller's position and own nothing, so the position must outlive them
// and must not be a temporary. Through them later changes to the position are visible.
std::vector<const hwlib::future::SubPosition*> SubPositions(const LmPosition& position) {
  // The order is fixed: long and short of the spec pair, then long and short of the other pair. No
  // pointer is null, and a part is listed even when it holds no volume, so a caller that wants
  // open parts only has to test the volume itself.
  return {&position.subpos_long_spec, &position.subpos_short_spec, &position.subpos_long_other,
          &position.subpos_short_other};
}

// The position's own key is the same for its four parts, so direction and hedge type are appended
// to make a row key. With the texts K, D and H the result is K|D|H. The sub-position must belong
// to the position passed with it, as this is not checked.
std::string PositionRowKey(const LmPosition& position, const hwlib::future::SubPosition& sub) {
  std::string key = position.GetKey();
  key += '|';
  // The key uses the same helpers as the direction and hedge_type columns, so its parts match what
  // those columns show. A change to the helpers' texts changes the row keys too.
  key += PositionDirectionToString(sub.direction);
  key += '|';
  key += PositionHedgeToString(sub.hedge_type);
  return key;
}

}  // namespace lm::data_view_tables
