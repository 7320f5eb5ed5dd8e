// Futures records of one trading account: login, funds, positions, orders, trades,
// exercise and self-close orders, rates, bank records, quotes and notices.
//
// Records are values: a stored version is shared read-only, and a change is a new version
// made from a copy. Keys are built by GetKey and by the static MakeKey, which the server
// uses to look records up, so both must give the same text.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/compact_string.h"
#include "base/nstring.h"
#include "model/model_enum.h"
#include "model/shared_chunk_list.h"
#include "nodedb/content_node.h"

namespace hwlib::md {
// Declared only, which is enough for the pointers to it below. Code that reads an instrument's
// members must include its full definition, as the source file of these records does.
struct Instrument;
}  // namespace hwlib::md

namespace hwlib::future {

// Marks a price or rate that has not been set, so that 0 stays usable as a real value. NaN is
// unequal to everything, itself included, so test for it with std::isnan and never with ==.
inline constexpr double kRecordNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Login, funds and positions -----------------------------------------------------------

struct LoginContent {
  // These accessors return a new std::string on each call, so the result stays valid after the
  // record is gone, at the cost of a copy. Code that just compares or builds a key can use the
  // field itself.
  std::string UserKey() const { return std::string(user_key); }
  std::string UserID() const { return std::string(user_id); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string InvestorName() const { return std::string(investor_name); }
  std::string BrokerID() const { return std::string(broker_id); }
  std::string Currency() const { return std::string(currency); }
  // The key is the user_key alone. The keys of the other records in this header start with the
  // same text followed by '|', so it ties them to their login.
  std::string GetKey() const { return std::string(user_key); }
  static std::string MakeKey(std::string_view user_key) { return std::string(user_key); }

  NString user_key;
  NString user_id;
  NString investor_id;
  NString investor_name;
  // A new record counts as not yet connected, whereas most other enum fields here start as
  // INVALID.
  SessionStatus session_status = SessionStatus::BEFORE_CONNECT;
  std::string status_msg;
  int8_t login_flag_a = 0;
  int8_t login_flag_b = 0;
  std::string trading_day;  // yyyymmdd as the back end reports it
  std::string login_text_a;
  NString broker_id;
  std::string login_text_b;
  BackEnd backend = BackEnd::INVALID;
  NString currency;
  std::string login_text_c;
  int8_t login_flag_c = 0;
  std::string login_text_d;
  std::string login_text_e;
  int64_t session_id = 0;
  int32_t login_int = 0;
  int64_t login_long = 0;
  std::string user_desc;
};

// Funds of one user in one currency, for one unit or for the whole account. All three values are
// in the key, so changing one of them makes it a different record.
struct AccountBase {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string Currency() const { return std::string(currency); }
  // "<user_key>|<unit_id>|<currency>"
  std::string GetKey() const;
  // PositionBase::MakeKey calls this with a symbol as the third part, so a change of format here
  // changes position keys as well.
  static std::string MakeKey(std::string_view user_key, int32_t unit_id,
                             std::string_view currency);
  // Share of the balance in use (margins, frozen commission and premium); 1.0 or 0.0 when
  // the balance is about zero.
  double FundUilization() const;

  NString user_key;
  NString investor_id;
  NString currency;
  // Amounts start at 0 and not at NaN, so sums over a record that is only partly filled remain
  // numbers.
  double pre_balance = 0;
  double deposit = 0;
  double withdraw = 0;
  double close_profit = 0;
  double commission = 0;
  double premium = 0;
  double position_profit = 0;
  double float_profit = 0;
  double client_equity = 0;
  double balance = 0;
  // This and the three frozen amounts after it are what FundUilization adds up; commission already
  // charged is not among them.
  double margin = 0;
  double frozen_margin = 0;
  double frozen_commission = 0;
  double frozen_premium = 0;
  double available = 0;
  double risk_ratio = 0;
  double ref_risk_ratio = 0;
  double option_market_value = 0;
  double option_buy_market_value = 0;
  double option_sell_market_value = 0;
  double account_value_a = 0;
  double account_value_b = 0;
  double account_value_c = 0;
  double withdraw_quota = 0;
  double reserve = 0;
  double pre_mortgage = 0;
  double pre_credit = 0;
  double credit = 0;
  double account_value_d = 0;
  double mortgage = 0;
  double pre_fund_mortgagein = 0;
  double pre_fund_mortgageout = 0;
  double fund_mortgagein = 0;
  double fund_mortgageout = 0;
  double fund_mortgageavailable = 0;
  double mortgageablefund = 0;
  double spec_product_margin = 0;
  double spec_product_frozenmargin = 0;
  double spec_product_commission = 0;
  double spec_product_frozen_commission = 0;
  double spec_product_position_profit = 0;
  double spec_product_close_profit = 0;
  int32_t unit_id = 0;  // 0 for the whole account
};

// Adds nothing to the base; key and fields are those of AccountBase.
struct Account : AccountBase {};

// One open batch of a position.
struct PositionDetail {
  // Day, time, price and the two exchange ids describe how the batch was opened; CloseLog repeats
  // them under the same names.
  int32_t open_trading_day = 0;
  int64_t open_datetime = 0;
  double open_price = 0;
  std::string open_exchange_order_id;
  std::string open_exchange_trade_id;
  int32_t volume = 0;
};

// Contracts times opening price: the lots' share of a sub-position's average price.
struct LotAmount {
  // For batches of 2 at 100 and 3 at 110 the amounts are 200 and 330; their sum 530 over 5
  // contracts is an average of 106. No contract multiplier enters, so this is a weight for prices
  // and not a sum of money.
  double operator()(const PositionDetail& d) const { return d.volume * d.open_price; }
};

// The open batches of a sub-position, oldest first, shared between the record's versions.
using LotList = SharedChunkList<PositionDetail, LotAmount>;

// What one closing trade took from one batch.
struct CloseLog {
  // The opening data is copied from the batch by value, so the entry still tells where the
  // contracts came from once the batch has changed or gone. The volume is what was taken, not what
  // is left.
  int32_t open_trading_day = 0;
  int64_t open_datetime = 0;
  double open_price = 0;
  std::string open_exchange_order_id;
  std::string open_exchange_trade_id;
  int32_t volume = 0;
  // Typed as a position's hedge kind, not as the OrderHedgeFlag that orders and trades carry. The
  // two enums are separate types and need a conversion between them.
  PositionHedgeType hedge_flag = PositionHedgeType::INVALID;
  double close_profit_by_open = 0;
  double close_profit = 0;
};

// One side and hedge kind of a position.
struct SubPosition {
  SubPosition() = default;
  // Ties a sub-position to its side and hedge kind at construction; PositionBase uses it for its
  // four members. The default constructor leaves both INVALID.
  SubPosition(Direction dir, PositionHedgeType hedge) : direction(dir), hedge_type(hedge) {}

  // Contracts held now: today's plus the older ones. volume_yesterday is a separate figure and is
  // not part of the sum.
  int32_t Volume() const { return Add(volume_today, volume_his); }
  // Contracts held back by closing orders and by exercise, today's and older ones together. With 1
  // and 2 frozen by orders and 0 and 1 by exercise the result is 4.
  int32_t VolumeFrozen() const {
    return Add(Add(volume_today_frozen, volume_his_frozen),
               Add(volume_strike_frozen_today, volume_strike_frozen_his));
  }
  // Leaves out the two exercise fields, so in the example above it gives 3 and not 4.
  int32_t OrderFrozen() const { return Add(volume_today_frozen, volume_his_frozen); }
  // With 3 contracts of today, 5 older ones and 4 frozen, 4 are available. The result is not cut
  // off at 0: 2 held and 3 frozen give -1, so compare it with a wanted volume and do not use it as
  // a size unchecked.
  int32_t VolumeAvail() const { return Sub(Volume(), VolumeFrozen()); }
  // Contracts not yet bound in a combination. Frozen contracts are not taken off, so this can be
  // larger than VolumeAvail.
  int32_t VolumeCombLeft() const { return Sub(Add(volume_his, volume_today), volume_comb); }
  // Closing profit 500, position profit 200, commission 30 and untrade_profit 70 give 600.
  // float_profit is not part of it.
  double TradeProfit() const {
    return close_profit + position_profit - commission - untrade_profit;
  }

  // 32-bit wrap-around arithmetic, without signed-overflow undefined behaviour.
  static int32_t Add(int32_t a, int32_t b) {
    // The largest value, 2147483647, plus 1 gives -2147483648. The unsigned sum is what makes this
    // defined; adding the signed values directly would not be.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  }
  static int32_t Sub(int32_t a, int32_t b) {
    // 0 minus 1 is 4294967295 as unsigned and -1 after the cast back, so ordinary negative results
    // come out right.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  }

  Direction direction = Direction::INVALID;
  PositionHedgeType hedge_type = PositionHedgeType::INVALID;
  int32_t volume_yesterday = 0;
  int32_t volume_today = 0;
  int32_t volume_his = 0;
  // Part of the volume held and not an addition to it: VolumeCombLeft subtracts it from the sum of
  // today's and older contracts.
  int32_t volume_comb = 0;
  int32_t volume_today_frozen = 0;
  int32_t volume_his_frozen = 0;
  int32_t volume_strike_frozen_today = 0;
  int32_t volume_strike_frozen_his = 0;
  double open_price = 0;
  double float_profit = 0;
  double position_price = 0;
  double position_profit = 0;
  double close_profit = 0;
  double close_profit_by_open = 0;
  double margin = 0;
  double market_value = 0;
  double market_value_yesterday = 0;
  double commission = 0;
  double untrade_profit = 0;
  double premium = 0;
  LotList his_position_details;
  LotList today_position_details;
  double _open_cost = 0;
  double _open_cost_his = 0;
  double _position_cost = 0;
  double _position_cost_his = 0;
  double _margin = 0;
  double _margin_his = 0;
  double sub_value_a = 0;
  double sub_value_b = 0;
  double _position_profit = 0;
  double _position_profit_his = 0;
  double _close_profit = 0;
  double _close_profit_his = 0;
  double sub_value_c = 0;
  double sub_value_d = 0;
  std::vector<std::pair<int64_t, int64_t>> sub_pairs;
  int64_t sub_value_e = 0;
};

// One instrument's position in one account or unit, split into four fixed parts: long and short,
// each speculative and other. Totals are worked out from the parts on every call and not stored,
// so an update touches just one SubPosition and no total can go stale.
struct PositionBase {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string InstrumentID() const { return std::string(instrument_id); }
  // "<exchange_id>.<instrument_id>"
  std::string Symbol() const;
  // "<user_key>|<unit_id>|<symbol>"
  std::string GetKey() const;
  // Expects the joined symbol, as Symbol gives it, and not the bare instrument id. For user "u1",
  // unit 0 and symbol "EX.ab1" the key is "u1|0|EX.ab1".
  static std::string MakeKey(std::string_view user_key, int32_t unit_id, std::string_view symbol);

  // Speculative and other contracts together. The volume sums here go through SubPosition::Add, so
  // they wrap as the fields do and never overflow a signed int.
  int32_t VolumeLong() const {
    return SubPosition::Add(subpos_long_spec.Volume(), subpos_long_other.Volume());
  }
  int32_t VolumeShort() const {
    return SubPosition::Add(subpos_short_spec.Volume(), subpos_short_other.Volume());
  }
  int32_t VolumeLongFrozen() const {
    return SubPosition::Add(subpos_long_spec.VolumeFrozen(), subpos_long_other.VolumeFrozen());
  }
  int32_t VolumeShortFrozen() const {
    return SubPosition::Add(subpos_short_spec.VolumeFrozen(), subpos_short_other.VolumeFrozen());
  }
  // Positive when more is held long, negative when more is held short: 5 long and 8 short give -3,
  // while VolumeTotal gives 13.
  int32_t VolumeNet() const { return SubPosition::Sub(VolumeLong(), VolumeShort()); }
  int32_t VolumeTotal() const { return SubPosition::Add(VolumeLong(), VolumeShort()); }
  int32_t VolumeToday() const { return SumInt(&SubPosition::volume_today); }
  int32_t VolumeYesterday() const { return SumInt(&SubPosition::volume_yesterday); }
  // Long minus short, whereas VolumeYesterday adds both sides: 4 long and 1 short give 3 here and
  // 5 there.
  int32_t VolumeYesterdayNet() const {
    return SubPosition::Sub(
        SubPosition::Add(subpos_long_spec.volume_yesterday, subpos_long_other.volume_yesterday),
        SubPosition::Add(subpos_short_spec.volume_yesterday, subpos_short_other.volume_yesterday));
  }
  int32_t VolumeFrozen() const { return SubPosition::Add(VolumeLongFrozen(), VolumeShortFrozen()); }
  // Contracts bound in combinations, counted per side. VolumeComb adds both sides, so a
  // combination with a long and a short leg counts in it twice.
  int32_t VolumeLongComb() const {
    return SubPosition::Add(subpos_long_spec.volume_comb, subpos_long_other.volume_comb);
  }
  int32_t VolumeShortComb() const {
    return SubPosition::Add(subpos_short_spec.volume_comb, subpos_short_other.volume_comb);
  }
  int32_t VolumeComb() const { return SubPosition::Add(VolumeLongComb(), VolumeShortComb()); }
  // Long and short are added and not netted, and speculative contracts are left out.
  int32_t TotalOtherPosition() const {
    return SubPosition::Add(subpos_long_other.Volume(), subpos_short_other.Volume());
  }
  double FloatProfit() const { return SumDouble(&SubPosition::float_profit); }
  double PositionProfit() const { return SumDouble(&SubPosition::position_profit); }
  double CloseProfit() const { return SumDouble(&SubPosition::close_profit); }
  double CloseProfitByOpen() const { return SumDouble(&SubPosition::close_profit_by_open); }
  double Margin() const { return SumDouble(&SubPosition::margin); }
  double Commission() const { return SumDouble(&SubPosition::commission); }
  double Premium() const { return SumDouble(&SubPosition::premium); }
  double UnTradeProfit() const { return SumDouble(&SubPosition::untrade_profit); }
  // Cannot go through SumDouble, which takes a data member, because a sub-position's TradeProfit
  // is itself worked out by a method.
  double TradeProfit() const {
    return subpos_long_spec.TradeProfit() + subpos_long_other.TradeProfit() +
           subpos_short_spec.TradeProfit() + subpos_short_other.TradeProfit();
  }
  // Long and short market values are kept apart, and no method here nets them; a caller that wants
  // one figure has to choose the sign of the short side.
  double LongMarketValue() const {
    return subpos_long_spec.market_value + subpos_long_other.market_value;
  }
  double ShortMarketValue() const {
    return subpos_short_spec.market_value + subpos_short_other.market_value;
  }
  double LongMarketValueYesterday() const {
    return subpos_long_spec.market_value_yesterday + subpos_long_other.market_value_yesterday;
  }
  double ShortMarketValueYesterday() const {
    return subpos_short_spec.market_value_yesterday + subpos_short_other.market_value_yesterday;
  }

  NString user_key;
  NString investor_id;
  NString exchange_id;
  NString instrument_id;
  int64_t position_value_a = 0;
  // NaN until a price is known, so arithmetic with it gives NaN and not a profit worked out from a
  // price of 0.
  double last_price = kRecordNaN;
  // Side and hedge kind are set here once for the four parts. Code that swaps or replaces a whole
  // SubPosition must keep them matching the member's name, since the totals go by the member and
  // never look at direction.
  SubPosition subpos_long_spec{Direction::BUY, PositionHedgeType::SPECULATION};
  SubPosition subpos_long_other{Direction::BUY, PositionHedgeType::HEDGE};
  SubPosition subpos_short_spec{Direction::SELL, PositionHedgeType::SPECULATION};
  SubPosition subpos_short_other{Direction::SELL, PositionHedgeType::HEDGE};
  int32_t unit_id = 0;

 private:
  // Takes a pointer to a SubPosition field, so that one sum over the four parts serves any int32_t
  // field. Wrap-around addition gives the same result in whatever order the parts are added.
  int32_t SumInt(int32_t SubPosition::*member) const {
    return SubPosition::Add(SubPosition::Add(subpos_long_spec.*member, subpos_long_other.*member),
                            SubPosition::Add(subpos_short_spec.*member,
                                             subpos_short_other.*member));
  }
  // The double counterpart of SumInt. One part with NaN in the field makes the whole total NaN.
  double SumDouble(double SubPosition::*member) const {
    return subpos_long_spec.*member + subpos_long_other.*member + subpos_short_spec.*member +
           subpos_short_other.*member;
  }
};

struct Position : PositionBase {
  // Position is still incomplete at this point, so NodePointer has to remain usable with an
  // incomplete type.
  NodePointer<Position> position_link;
};

// Identifies a user's combination position on one side. The direction is in the key, so buying and
// selling the same combination are two records.
struct CusCombinePosition {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  // "<user_key>|<unit_id>|<combination_symbol>|buy" (or "|sell" for any other direction)
  std::string GetKey() const;
  static std::string MakeKey(std::string_view user_key, int32_t unit_id, std::string_view symbol,
                             const Direction& direction);

  NString user_key;
  NString investor_id;
  // Held as one finished text, unlike PositionBase, which builds its symbol from exchange and
  // instrument.
  std::string combination_symbol;
  Direction direction = Direction::INVALID;
  int32_t unit_id = 0;
};

// ---- Orders, trades and the rest ----------------------------------------------------------

struct TradeBase;
// Order and Trade point to each other, so one of them has to be declared before either is defined.
struct Trade;

// A user memo attached to an order or a trade.
struct MemoBase {
  CompactString user_info;  // most orders and trades have none
  int64_t memo_id = 0;
};

// Holds two kinds of data: what the back end reports, such as status, volume_orign and
// volume_left, and statistics gathered from single trades, such as trade_price and trade_volume.
// The two can arrive at different times, so they may disagree for a while; IsTradeReady tells
// whether they have met.
struct OrderBase {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string UserID() const { return std::string(user_id); }
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string InstrumentID() const { return std::string(instrument_id); }
  std::string UserProductInfo() const { return std::string(user_product_info); }
  std::string TraderID() const { return std::string(ctp_trader_id); }
  std::string Symbol() const;
  // "<user_key>|<order_id>"
  std::string GetKey() const;
  static std::string MakeKey(std::string_view user_key, std::string_view order_id);

  // Traded volume by the back end's count. With 10 ordered and 4 left it is 6, and IsTradeReady
  // turns true once the applied trades also add up to 6.
  int32_t VolumeTrade() const { return SubPosition::Sub(volume_orign, volume_left); }
  // All traded contracts are accounted for by applied trades.
  bool IsTradeReady() const { return trade_volume == VolumeTrade(); }
  // Adds one trade to the trade statistics (average price, volume, legs of a combination).
  // Never changes what the back end reports, such as status or volume_left.
  void UpdateOrderByTrade(const std::shared_ptr<const TradeBase>& trade,
                          const std::shared_ptr<const md::Instrument>& ins);

  NString user_key;
  NString investor_id;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  std::string order_id;
  bool is_swap_order = false;
  bool order_flag = false;
  OrderHedgeFlag hedge_flag = OrderHedgeFlag::INVALID;
  Direction direction = Direction::INVALID;
  Offset offset = Offset::INVALID;
  PriceType price_type = PriceType::INVALID;
  double limit_price = 0;
  int32_t volume_orign = 0;
  int32_t volume_left = 0;
  OrderVolumeCondition volume_condition = OrderVolumeCondition::INVALID;
  int32_t min_volume = 0;
  OrderTimeCondition time_condition = OrderTimeCondition::INVALID;
  OrderStatus status = OrderStatus::INVALID;
  std::string exchange_order_id;
  int64_t insert_date_time = 0;
  int64_t dead_date_time = 0;
  // Starts at 0, so the first trade with a positive time replaces it; later ones do so only when
  // they are newer.
  int64_t last_trade_date_time = 0;
  std::string status_msg;
  ForceCloseReason force_close_reason = ForceCloseReason::INVALID;
  NString user_product_info;
  CompactString ctp_order_local_id;  // the CTP fields and request_id: set by few back ends
  NString ctp_trader_id;
  CompactString ctp_order_ref;
  int32_t ctp_front_id = 0;
  int64_t session_id = 0;
  int32_t unit_id = 0;
  int32_t seq_no = 0;
  int32_t order_int = 0;
  CompactString request_id;
  // NaN until a trade is applied. For a combination it is the first leg's average minus the
  // second's, so it may be zero or negative and its sign says nothing about whether it is set.
  double trade_price = kRecordNaN;
  int32_t trade_volume = 0;
  int64_t request_date_time = 0;
  int64_t receive_date_time = 0;
  MemoBase memo;
  // The leg prices and volumes are filled only for combination instruments; orders on others keep
  // NaN and 0 here.
  double trade_price_leg1 = kRecordNaN;
  double trade_price_leg2 = kRecordNaN;
  int32_t trade_volume_leg1 = 0;
  int32_t trade_volume_leg2 = 0;
  double frozen_margin = 0;
  double frozen_premium = 0;
  double frozen_commission = 0;
};

// The order as linked to other records. Its own UpdateOrderByTrade would hide the base overload of
// that name, so the using-declaration below keeps both callable.
struct Order : OrderBase {
  // Applies the trade held by the node once; a trade key already applied is ignored.
  void UpdateOrderByTrade(const std::shared_ptr<ContentNode<Trade>>& trade_node);
  using OrderBase::UpdateOrderByTrade;

  // Must point to the instrument before trades are applied. UpdateOrderByTrade needs it to tell a
  // combination from a plain instrument, and without it reports a failed check and adds nothing to
  // the averages.
  NodePointer<md::Instrument> ins_pointer;
  NodePointer<Order> order_link;
  // Inserting into this set is the test for a repeated trade, so taking an entry out would let the
  // same trade count twice in price and volume.
  std::set<NodePointer<Trade>> trades;  // ordered by trade key
};

// One fill. The volume, price and time here are what OrderBase::UpdateOrderByTrade adds to the
// order's statistics.
struct TradeBase {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string UserID() const { return std::string(user_id); }
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string InstrumentID() const { return std::string(instrument_id); }
  std::string TraderID() const { return std::string(ctp_trader_id); }
  std::string Symbol() const;
  // "<user_key>|<exchange_trade_id>|<exchange_order_id>"
  std::string GetKey() const;
  // Both exchange ids are in the key, and the argument order matters: the trade id comes first.
  // All three parameters have the same type, so swapped arguments compile and give a key that
  // finds nothing.
  static std::string MakeKey(std::string_view user_key, std::string_view exchange_trade_id,
                             std::string_view exchange_order_id);

  NString user_key;
  NString investor_id;
  NString user_id;
  std::string exchange_trade_id;
  NString exchange_id;
  NString instrument_id;
  std::string exchange_order_id;
  std::string order_id;
  Direction direction = Direction::INVALID;
  Offset offset = Offset::INVALID;
  OrderHedgeFlag hedge_flag = OrderHedgeFlag::INVALID;
  int32_t volume = 0;
  int32_t volume_close_today = 0;
  int32_t volume_close_yesterday = 0;
  double price = 0;
  int64_t trade_date_time = 0;
  double commission = 0;
  CompactString ctp_order_local_id;
  NString ctp_trader_id;
  int32_t seq_no = 0;
  int32_t trade_int = 0;
  int32_t unit_id = 0;
  // Copying a trade copies the pointers and not the entries, so all versions of the record share
  // the same CloseLog objects. To change one in a new version, put a new object in the list;
  // writing through the pointer would alter the older versions too.
  std::list<std::shared_ptr<CloseLog>> close_logs;
  MemoBase memo;
  int32_t volume_close_spec = 0;
  int32_t volume_close_other = 0;
  double close_profit_spec = 0;
  double close_profit_other = 0;
  double close_profit_by_open_spec = 0;
  double close_profit_by_open_other = 0;
};

struct Trade : TradeBase {
  NodePointer<Trade> trade_link;
  NodePointer<Order> order_pointer;  // the order "<user_key>|<order_id>", once known
};

struct ExecOrder {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string InstrumentID() const { return std::string(instrument_id); }
  std::string Symbol() const;
  // Uses exec_order_id and not the exchange's exchange_exec_order_sysid, so a lookup must pass the
  // former.
  std::string GetKey() const { return MakeKey(user_key, exec_order_id); }
  static std::string MakeKey(std::string_view user_key, std::string_view id);

  NString user_key;
  NString investor_id;
  NString exchange_id;
  NString instrument_id;
  std::string exchange_exec_order_sysid;
  std::string exec_order_id;
  int32_t volume = 0;
  // A position side and not an order Direction. PosiDirection also knows NET, and its numbers must
  // not be cast to Direction.
  PosiDirection direction = PosiDirection::INVALID;
  Offset offsetflag = Offset::INVALID;
  OrderHedgeFlag hedge_flag = OrderHedgeFlag::INVALID;
  ExecActionType exec_action_type = ExecActionType::INVALID;
  ExecOrderCloseFlag exec_close_flag = ExecOrderCloseFlag::INVALID;
  // INVALID means that no result has been set. It is distinct from UNKNOWN, which is a value of
  // its own with its own word.
  ExecOrderResultType exec_result = ExecOrderResultType::INVALID;
  int64_t insert_date_time = 0;
  int64_t cancel_time = 0;
  std::string status_msg;
  std::string ctp_exec_order_ref;
  int32_t exec_int = 0;
  int64_t session_id = 0;
};

struct OptionSelfClose {
  std::string UserKey() const { return std::string(user_key); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string InstrumentID() const { return std::string(instrument_id); }
  std::string BrokerID() const { return std::string(broker_id); }
  std::string Symbol() const;
  // Keyed by self_close_id within the user, in the same two-part form as an exercise order. The
  // two forms look alike, so a key does not tell which kind of record it belongs to.
  std::string GetKey() const { return MakeKey(user_key, self_close_id); }
  static std::string MakeKey(std::string_view user_key, std::string_view id);

  NString user_key;
  NString investor_id;
  NString exchange_id;
  NString instrument_id;
  NString broker_id;
  std::string self_close_text_a;
  std::string self_close_id;
  int32_t self_close_volume = 0;
  int8_t self_close_flag_a = 0;
  int8_t self_close_flag_b = 0;
  int8_t self_close_flag_c = 0;
  int64_t self_close_time_a = 0;
  int64_t self_close_time_b = 0;
  std::string self_close_text_b;
  std::string self_close_text_c;
  int32_t self_close_int = 0;
  int64_t self_close_long = 0;
};

struct UnitRate {
  UnitRate() = default;
  // The ratio comes first here, although rate_by_volume is declared first below. Both are doubles,
  // so swapped arguments compile without a warning: UnitRate(0.0001, 3) is a ratio of 0.0001 and 3
  // per contract.
  UnitRate(double by_amount, double by_volume)
      : rate_by_volume(by_volume), rate_by_amount(by_amount) {}
  // Both rates must be set; a default UnitRate is not valid, while one with two zeros is.
  bool Valid() const { return !std::isnan(rate_by_volume) && !std::isnan(rate_by_amount); }
  // Equal within 0.0001 per contract and 0.00000001 of the amount; NaN is never equal.
  bool operator==(const UnitRate& other) const;

  double rate_by_volume = kRecordNaN;  // per contract
  double rate_by_amount = kRecordNaN;  // ratio of the traded amount
};

struct RateBase {
  std::string UserKey() const { return std::string(user_key); }
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string InstrumentID() const { return std::string(instrument_id); }
  // The exchange is not in the key: rates are looked up by user and bare instrument id, not by the
  // joined symbol that positions use.
  std::string GetKey() const { return MakeKey(user_key, instrument_id); }
  static std::string MakeKey(std::string_view user_key, std::string_view id);

  UnitRate margin_a;
  UnitRate margin_b;
  UnitRate margin_c;
  UnitRate margin_d;
  UnitRate commission_a;
  UnitRate commission_b;
  UnitRate commission_c;
  UnitRate commission_d;
  NString user_key;
  NString exchange_id;
  NString instrument_id;
};

struct Rate : RateBase {};

struct Bank {
  std::string UserKey() const { return std::string(user_key); }
  // Passes account, not the member named id, so two accounts at the same bank are separate
  // records. A caller of MakeKey must pass the account as well, whatever the parameter is called.
  std::string GetKey() const { return MakeKey(user_key, account); }
  static std::string MakeKey(std::string_view user_key, std::string_view id);

  NString user_key;
  std::string id;
  std::string brch_id;
  std::string name;
  std::string account;
};

struct BankBalance {
  std::string UserKey() const { return std::string(user_key); }
  std::string Currency() const { return std::string(currency); }
  // One record per user and bank. The currency is not in the key, so a balance in another currency
  // at the same bank has the same key.
  std::string GetKey() const { return MakeKey(user_key, bank_id); }
  static std::string MakeKey(std::string_view user_key, std::string_view id);

  NString user_key;
  std::string bank_id;
  double bank_amount_a = 0;
  double bank_amount_b = 0;
  NString currency;
  std::string bank_text_a;
  std::string bank_text_b;
};

struct TransferLog {
  std::string UserKey() const { return std::string(user_key); }
  std::string Currency() const { return std::string(currency); }
  // "<user_key>|<10000000000 + serial>|<bank_id>": serials sort in order as text.
  std::string GetKey() const { return MakeKey(user_key, serial, bank_id); }
  // The serial is placed before the bank id, so a user's transfers sort by serial first and by
  // bank only among equal serials.
  static std::string MakeKey(std::string_view user_key, int32_t serial, std::string_view bank_id);

  NString user_key;
  int64_t datetime = 0;
  NString currency;
  double amount = 0;
  std::string bank_id;
  // -1 keeps a record without a serial apart from one numbered 0.
  int32_t serial = -1;
  std::string bank_account;
  std::string trade_type;  // "入金" deposit, "出金" withdrawal
  int32_t error_id = 0;
  std::string error_msg;
  std::string transfer_text_a;
  std::string transfer_text_b;
};

struct Quote {
  std::string UserKey() const { return std::string(user_key); }
  std::string UserID() const { return std::string(user_id); }
  std::string InvestorID() const { return std::string(investor_id); }
  std::string ExchangeID() const { return std::string(exchange_id); }
  std::string InstrumentID() const { return std::string(instrument_id); }
  // Uses the quote's own id. The two side orders are Order records with keys of their own, reached
  // through the pointers at the end.
  std::string GetKey() const { return MakeKey(user_key, quote_id); }
  static std::string MakeKey(std::string_view user_key, std::string_view id);
  // DEAD when the quote is, or when both known side orders are; else the own status.
  OrderStatus Status() const;

  NString user_key;
  NString user_id;
  NString investor_id;
  std::string quote_id;
  NString exchange_id;
  NString instrument_id;
  std::string quote_text_a;
  double ask_price = 0;
  double bid_price = 0;
  int32_t ask_volume = 0;
  int32_t bid_volume = 0;
  Offset ask_offset = Offset::INVALID;
  Offset bid_offset = Offset::INVALID;
  OrderHedgeFlag ask_hedge_flag = OrderHedgeFlag::INVALID;
  OrderHedgeFlag bid_hedge_flag = OrderHedgeFlag::INVALID;
  // The status stored for the quote itself. Readers that want to know whether the quote is still
  // active should call Status, which also looks at the side orders.
  OrderStatus status = OrderStatus::INVALID;
  std::string quote_text_b;
  int32_t quote_int = 0;
  std::string quote_text_c;
  std::string quote_text_d;
  // Status takes the side orders into account only when both pointers are set; with one or none it
  // returns the stored status. It reads whichever record each node holds at the time of the call,
  // so its answer can change without a new version of the quote.
  NodePointer<Order> side_order_a;
  NodePointer<Order> side_order_b;
};

struct Notice {
  std::string UserKey() const { return std::string(user_key); }
  std::string GetKey() const { return MakeKey(user_key, notice_id); }
  static std::string MakeKey(std::string_view user_key, std::string_view id);

  // These three start as real values and not as INVALID, so a notice whose sender leaves them out
  // shows as an HTML notice from the broker at INFO level. Set content_type for other text.
  SourceType source_type = SourceType::BROKER;
  NoticeType content_type = NoticeType::HTML;
  NoticeLevel level = NoticeLevel::INFO;
  int32_t kdp_error_code = 0;
  std::string content;
  int64_t notice_time = 0;
  NString user_key;
  std::string notice_id;
};

// BUY <-> SELL; any other value gives INVALID.
Direction NegativeDir(Direction direction);
// The text with every "\r\n" turned into "\n".
std::string FormatNoticeTextContent(std::string_view text);

}  // namespace hwlib::future

// Every writer of these records into a node database must see their invariant checks.
#include "model/future_replace_checks.h"
