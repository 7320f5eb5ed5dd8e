/*
 * Builds the text keys of the futures records and does their derived arithmetic: fund use, average
 * trade prices, rate comparison and quote status. The record keys built here all end in Join, so
 * the order of the parts and the '|' between them are the whole format. Trades reach an order
 * through Order::UpdateOrderByTrade, which drops repeats and hands the trade and instrument
 * records to OrderBase, where the averages change. Failed preconditions are reported through
 * MODEL_CHECK_FAILED.
 */
#include "model/model_future.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/hwassert.h"
#include "model/model_md.h"

namespace hwlib::future {

namespace {

constexpr const char* kSourceName = "model_future";

// A macro and not a function, so that __LINE__ is the line of the failed check.
#define MODEL_CHECK_FAILED(text) SendAssertionFailure(kSourceName, __LINE__, text)

std::string Join(std::initializer_list<std::string_view> parts) {
  // Without this, size() - 1 below would wrap to a huge unsigned number.
  if (parts.size() == 0) return {};
  // Sized once, the separators in place, the parts copied between them: keys are built many
  // times per order.
  size_t size = parts.size() - 1;
  // For {"u1", "0", "CNY"} the size is 2 separators plus 2 + 1 + 3, so 8, and the key is
  // "u1|0|CNY".
  for (std::string_view p : parts) size += p.size();
  std::string key(size, '|');
  size_t at = 0;
  for (std::string_view p : parts) {
    // An empty part keeps its separator, so {"u1", "", "x"} gives "u1||x". The test also keeps the
    // null pointer of a default string_view away from memcpy.
    if (!p.empty()) std::memcpy(key.data() + at, p.data(), p.size());
    at += p.size() + 1;  // past the part and its separator
  }
  return key;
}

std::string SymbolOf(const NString& exchange_id, const NString& instrument_id) {
  return md::Instrument::MakeKey(exchange_id, instrument_id);
}

// Running average of a price after adding `volume` contracts at `price`; an unset (NaN)
// average counts as 0. The divisor wraps at 32 bits like the volume counts themselves.
double Average(double old_price, int32_t old_volume, double price, int32_t volume) {
  double p = std::isnan(old_price) ? 0.0 : old_price;
  // From an unset average, 2 contracts at 100 give 100; 3 more at 110 give (330 + 200) / 5 = 106.
  return (volume * price + p * old_volume) / SubPosition::Add(old_volume, volume);
}

}  // namespace

std::string AccountBase::GetKey() const { return MakeKey(user_key, unit_id, currency); }

std::string AccountBase::MakeKey(std::string_view user_key, int32_t unit_id,
                                 std::string_view currency) {
  // The longest int32_t text, "-2147483648", has 11 characters. to_chars writes no terminator, so
  // the length comes from its end pointer.
  char unit[12];
  const auto end = std::to_chars(unit, unit + sizeof unit, unit_id).ptr;
  return Join({user_key, std::string_view(unit, static_cast<size_t>(end - unit)), currency});
}

double AccountBase::FundUilization() const {
  double used = frozen_commission + margin + frozen_margin + frozen_premium;
  // With margin 300, frozen margin 100 and balance 1000 the share is 0.4. A negative balance
  // passes the test too and gives a negative share.
  if (std::fabs(balance) > 0.00001) return used / balance;
  return used > 0 ? 1.0 : 0.0;
}

std::string PositionBase::Symbol() const { return SymbolOf(exchange_id, instrument_id); }

std::string PositionBase::GetKey() const { return MakeKey(user_key, unit_id, Symbol()); }

std::string PositionBase::MakeKey(std::string_view user_key, int32_t unit_id,
                                  std::string_view symbol) {
  // Same layout as an account key, with the symbol in the place of the currency.
  return AccountBase::MakeKey(user_key, unit_id, symbol);
}

std::string CusCombinePosition::GetKey() const {
  return MakeKey(user_key, unit_id, combination_symbol, direction);
}

std::string CusCombinePosition::MakeKey(std::string_view user_key, int32_t unit_id,
                                        std::string_view symbol, const Direction& direction) {
  return Join({user_key, std::to_string(unit_id), symbol,
               direction == Direction::BUY ? "buy" : "sell"});
}

std::string OrderBase::Symbol() const { return SymbolOf(exchange_id, instrument_id); }

std::string OrderBase::GetKey() const { return MakeKey(user_key, order_id); }

std::string OrderBase::MakeKey(std::string_view user_key, std::string_view order_id) {
  return Join({user_key, order_id});
}

void OrderBase::UpdateOrderByTrade(const std::shared_ptr<const TradeBase>& trade,
                                   const std::shared_ptr<const md::Instrument>& ins) {
  if (!trade) MODEL_CHECK_FAILED("trade");
  if (!ins) MODEL_CHECK_FAILED("ins");
  if (!trade || !ins) return;

  // Kept as the latest time seen, so trades applied out of order do not move it back.
  if (trade->trade_date_time > last_trade_date_time) last_trade_date_time = trade->trade_date_time;

  md::ProductClass product_class = ins->ProductClass();
  if (product_class != md::ProductClass::COMBINE &&
      product_class != md::ProductClass::CUS_COMBINE) {
    // A differing symbol is reported, and the trade is still counted below.
    if (trade->Symbol() != ins->symbol) MODEL_CHECK_FAILED("trade->Symbol() == ins->symbol");
    int32_t total = SubPosition::Add(trade_volume, trade->volume);
    if (total > 0) {
      // The average comes before the new volume is stored, since it weighs the old price by the
      // old volume. The test above keeps its divisor positive.
      trade_price = Average(trade_price, trade_volume, trade->price, trade->volume);
      trade_volume = total;
    }
    return;
  }

  std::string symbol = trade->Symbol();
  if (symbol == ins->base->leg1.key) {
    trade_price_leg1 = Average(trade_price_leg1, trade_volume_leg1, trade->price, trade->volume);
    trade_volume_leg1 = SubPosition::Add(trade_volume_leg1, trade->volume);
  } else if (symbol == ins->base->leg2.key) {
    trade_price_leg2 = Average(trade_price_leg2, trade_volume_leg2, trade->price, trade->volume);
    trade_volume_leg2 = SubPosition::Add(trade_volume_leg2, trade->volume);
  } else {
    return;
  }
  // The price is the difference of the leg averages, and just the volume filled in both legs
  // counts: 3 at 100 and 2 at 90 give price 10 and volume 2. Until both legs have traded, one
  // average is NaN, so the price is NaN and the volume 0.
  trade_price = trade_price_leg1 - trade_price_leg2;
  trade_volume = std::min(trade_volume_leg1, trade_volume_leg2);
}

void Order::UpdateOrderByTrade(const std::shared_ptr<ContentNode<Trade>>& trade_node) {
  if (!trade_node) {
    MODEL_CHECK_FAILED("trade");
    return;
  }
  if (!trades.insert(NodePointer<Trade>(trade_node)).second) return;  // applied before
  if (!ins_pointer.node) {
    MODEL_CHECK_FAILED("ins_pointer");
    return;
  }
  // Passes the records the nodes hold now; a null one is caught by the checks in the base method.
  OrderBase::UpdateOrderByTrade(trade_node->content, ins_pointer.node->content);
}

std::string TradeBase::Symbol() const { return SymbolOf(exchange_id, instrument_id); }

std::string TradeBase::GetKey() const {
  return MakeKey(user_key, exchange_trade_id, exchange_order_id);
}

std::string TradeBase::MakeKey(std::string_view user_key, std::string_view exchange_trade_id,
                               std::string_view exchange_order_id) {
  return Join({user_key, exchange_trade_id, exchange_order_id});
}

std::string ExecOrder::Symbol() const { return SymbolOf(exchange_id, instrument_id); }

std::string ExecOrder::MakeKey(std::string_view user_key, std::string_view id) {
  return Join({user_key, id});
}

std::string OptionSelfClose::Symbol() const { return SymbolOf(exchange_id, instrument_id); }

std::string OptionSelfClose::MakeKey(std::string_view user_key, std::string_view id) {
  return Join({user_key, id});
}

bool UnitRate::operator==(const UnitRate& other) const {
  double by_volume = rate_by_volume - other.rate_by_volume;
  double by_amount = rate_by_amount - other.rate_by_amount;
  // Per contract, 3.01 equals 3.01005; by amount, 0.0001 differs from 0.000105. Such equality does
  // not chain: two rates equal to a third may differ from each other.
  return by_volume > -0.0001 && by_volume < 0.0001 && by_amount > -0.00000001 &&
         by_amount < 0.00000001;
}

std::string RateBase::MakeKey(std::string_view user_key, std::string_view id) {
  return Join({user_key, id});
}

std::string Bank::MakeKey(std::string_view user_key, std::string_view id) {
  return Join({user_key, id});
}

std::string BankBalance::MakeKey(std::string_view user_key, std::string_view id) {
  return Join({user_key, id});
}

std::string TransferLog::MakeKey(std::string_view user_key, int32_t serial,
                                 std::string_view bank_id) {
  // Serial 7 gives 10000000007 and 12 gives 10000000012. From 0 up, each int32_t serial gives 11
  // digits, so text order is number order; -1 gives the ten digits 9999999999. The sum needs 64
  // bits.
  return Join({user_key, std::to_string(10000000000LL + static_cast<int64_t>(serial)), bank_id});
}

std::string Quote::MakeKey(std::string_view user_key, std::string_view id) {
  return Join({user_key, id});
}

OrderStatus Quote::Status() const {
  if (status == OrderStatus::DEAD) return OrderStatus::DEAD;
  if (!side_order_a.node || !side_order_b.node) return status;
  // A side without a current record is taken as not dead.
  const auto& a = side_order_a.node->content;
  // Once both sides are linked, the quote's own status no longer counts unless it is DEAD: an
  // INVALID quote with one live side gives ALIVE.
  if (!a || a->status != OrderStatus::DEAD) return OrderStatus::ALIVE;
  const auto& b = side_order_b.node->content;
  return b && b->status == OrderStatus::DEAD ? OrderStatus::DEAD : OrderStatus::ALIVE;
}

std::string Notice::MakeKey(std::string_view user_key, std::string_view id) {
  return Join({user_key, id});
}

Direction NegativeDir(Direction direction) {
  switch (direction) {
    case Direction::BUY:
      return Direction::SELL;
    case Direction::SELL:
      return Direction::BUY;
    default:
      return Direction::INVALID;
  }
}

std::string FormatNoticeTextContent(std::string_view text) {
  std::string out(text);
  size_t pos = 0;
  while ((pos = out.find("\r\n", pos)) != std::string::npos) {
    out.replace(pos, 2, "\n");
    // Steps past the "\n" just written, so the result is not scanned again: "\r\r\n" becomes
    // "\r\n". A "\r" without "\n" stays.
    pos += 1;
  }
  return out;
}

}  // namespace hwlib::future
