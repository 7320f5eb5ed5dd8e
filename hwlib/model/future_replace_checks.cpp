/*
 * Checks futures records before they are stored, reporting each broken rule through
 * SendAssertionFailure. The checks in a record's Assert do not depend on one another, so one bad
 * record can give several reports, in the order written. A report consists of the fixed file name,
 * a number and a text, all passed by hand. The numbers are not positions in this file and must
 * stay as they are when code here moves.
 */
#include "model/future_replace_checks.h"

#include <cstdint>
#include <type_traits>

#include "base/hwassert.h"

namespace hwlib {

namespace {

// The reports name the futures record model's source file and fixed line numbers,
// which is what the watchdog's readers search for.
constexpr const char* kFile = "model_future.cpp";

// The condition is evaluated by the caller and the text is a separate literal, so nothing ties the
// two together. Whoever changes a condition must decide whether its text and number still fit.
void Expect(bool holds, int line, const char* expression) {
  if (!holds) SendAssertionFailure(kFile, line, expression);
}

// An enumeration is set when its byte is not 0 (every one of them has kInvalid 0).
template <typename Enum>
bool IsSet(Enum value) {
  // Stops the build if an enum of another width is passed. The test looks at the number alone: a
  // value with no enumerator, say 200, still counts as set.
  static_assert(sizeof(Enum) == 1);
  return static_cast<std::underlying_type_t<Enum>>(value) != 0;
}

}  // namespace

// An account with an empty user_key and an empty currency yields two reports, 1459 and 1461; the
// first does not stop the second.
template <>
void NodeDbReplaceChecker::Assert<future::Account>(const future::Account& account) {
  Expect(!account.user_key.empty(), 1459, "!account.user_key.empty()");
  Expect(!account.investor_id.empty(), 1460, "!account.investor_id.empty()");
  Expect(!account.currency.empty(), 1461, "!account.currency.empty()");
}

// Both exchange_id and instrument_id are required, so an instrument without its exchange is
// reported under 1468.
template <>
void NodeDbReplaceChecker::Assert<future::Position>(const future::Position& position) {
  Expect(!position.user_key.empty(), 1466, "!position.user_key.empty()");
  Expect(!position.investor_id.empty(), 1467, "!position.investor_id.empty()");
  Expect(!position.exchange_id.empty(), 1468, "!position.exchange_id.empty()");
  Expect(!position.instrument_id.empty(), 1469, "!position.instrument_id.empty()");
}

template <>
void NodeDbReplaceChecker::Assert<future::CusCombinePosition>(
    const future::CusCombinePosition& custom_combine_position) {
  Expect(!custom_combine_position.user_key.empty(), 1474, "!custom_combine_position.user_key.empty()");
  Expect(!custom_combine_position.investor_id.empty(), 1475, "!custom_combine_position.investor_id.empty()");
  // The text says symbol while the member read is combination_symbol, so search the reports for
  // the former.
  Expect(!custom_combine_position.combination_symbol.empty(), 1476, "!custom_combine_position.symbol.empty()");
  Expect(IsSet(custom_combine_position.direction), 1477,
         "custom_combine_position.direction != future::Direction::kInvalid");
}

// Six ids must be filled (1482 to 1487) and eight enum fields set (1488 to 1495).
template <>
void NodeDbReplaceChecker::Assert<future::Order>(const future::Order& order) {
  Expect(!order.order_id.empty(), 1482, "!order.order_id.empty()");
  Expect(!order.user_key.empty(), 1483, "!order.user_key.empty()");
  Expect(!order.user_id.empty(), 1484, "!order.user_id.empty()");
  Expect(!order.investor_id.empty(), 1485, "!order.investor_id.empty()");
  Expect(!order.exchange_id.empty(), 1486, "!order.exchange_id.empty()");
  Expect(!order.instrument_id.empty(), 1487, "!order.instrument_id.empty()");
  // A direction or offset of 0 is reported as invalid even though the name maps give that value
  // the word ANY. ANY as a price type (4) or volume condition (1) is not 0 and passes.
  Expect(IsSet(order.direction), 1488, "order.direction != future::Direction::kInvalid");
  Expect(IsSet(order.offset), 1489, "order.offset != future::Offset::kInvalid");
  Expect(IsSet(order.hedge_flag), 1490, "order.hedge_flag != future::OrderHedgeFlag::kInvalid");
  Expect(IsSet(order.price_type), 1491, "order.price_type != future::PriceType::kInvalid");
  Expect(IsSet(order.volume_condition), 1492,
         "order.volume_condition != future::OrderVolumeCondition::kInvalid");
  Expect(IsSet(order.time_condition), 1493, "order.time_condition != future::OrderTimeCondition::kInvalid");
  Expect(IsSet(order.force_close_reason), 1494,
         "order.force_close_reason != future::ForceCloseReason::kInvalid");
  // Catches the status value for which the name map has no word, since that map starts at 1.
  Expect(IsSet(order.status), 1495, "order.status != future::OrderStatus::kInvalid");
}

// The ask and bid sides carry their own offset and hedge flag and are checked apart: with
// bid_offset at 0 and the rest filled, the one report is 1507.
template <>
void NodeDbReplaceChecker::Assert<future::Quote>(const future::Quote& quote) {
  Expect(!quote.quote_id.empty(), 1500, "!quote.quote_id.empty()");
  Expect(!quote.user_key.empty(), 1501, "!quote.user_key.empty()");
  Expect(!quote.user_id.empty(), 1502, "!quote.user_id.empty()");
  Expect(!quote.investor_id.empty(), 1503, "!quote.investor_id.empty()");
  Expect(!quote.exchange_id.empty(), 1504, "!quote.exchange_id.empty()");
  Expect(!quote.instrument_id.empty(), 1505, "!quote.instrument_id.empty()");
  Expect(IsSet(quote.ask_offset), 1506, "quote.ask_offset != future::Offset::kInvalid");
  Expect(IsSet(quote.bid_offset), 1507, "quote.bid_offset != future::Offset::kInvalid");
  Expect(IsSet(quote.ask_hedge_flag), 1508, "quote.ask_hedge_flag != future::OrderHedgeFlag::kInvalid");
  Expect(IsSet(quote.bid_hedge_flag), 1509, "quote.bid_hedge_flag != future::OrderHedgeFlag::kInvalid");
  Expect(IsSet(quote.status), 1510, "quote.status != future::OrderStatus::kInvalid");
}

// A trade must carry the exchange's trade and order ids as well as order_id. It has no status
// check, unlike orders and quotes.
template <>
void NodeDbReplaceChecker::Assert<future::Trade>(const future::Trade& trade) {
  Expect(!trade.exchange_trade_id.empty(), 1515, "!trade.exchange_trade_id.empty()");
  Expect(!trade.exchange_order_id.empty(), 1516, "!trade.exchange_order_id.empty()");
  Expect(!trade.order_id.empty(), 1517, "!trade.order_id.empty()");
  Expect(!trade.user_key.empty(), 1518, "!trade.user_key.empty()");
  Expect(!trade.user_id.empty(), 1519, "!trade.user_id.empty()");
  Expect(!trade.investor_id.empty(), 1520, "!trade.investor_id.empty()");
  Expect(!trade.exchange_id.empty(), 1521, "!trade.exchange_id.empty()");
  Expect(!trade.instrument_id.empty(), 1522, "!trade.instrument_id.empty()");
  Expect(IsSet(trade.direction), 1523, "trade.direction != future::Direction::kInvalid");
  Expect(IsSet(trade.offset), 1524, "trade.offset != future::Offset::kInvalid");
  Expect(IsSet(trade.hedge_flag), 1525, "trade.hedge_flag != future::OrderHedgeFlag::kInvalid");
}

// The numbers skip 1534, 1539 and 1541; keep the gaps, as closing them would shift the numbers
// readers search for. A close flag of 0 passes with ABANDON, but with EXEC it is reported under
// 1540, whose text gives just the action half of the condition.
template <>
void NodeDbReplaceChecker::Assert<future::ExecOrder>(const future::ExecOrder& exec) {
  Expect(!exec.user_key.empty(), 1530, "!exec.user_key.empty()");
  Expect(!exec.instrument_id.empty(), 1531, "!exec.instrument_id.empty()");
  Expect(!exec.exchange_id.empty(), 1532, "!exec.exchange_id.empty()");
  Expect(!exec.investor_id.empty(), 1533, "!exec.investor_id.empty()");
  Expect(!exec.exec_order_id.empty(), 1535, "!exec.exec_order_id.empty()");
  Expect(IsSet(exec.offsetflag), 1536, "exec.offsetflag != future::Offset::kInvalid");
  Expect(IsSet(exec.hedge_flag), 1537, "exec.hedge_flag != future::OrderHedgeFlag::kInvalid");
  Expect(IsSet(exec.exec_action_type), 1538, "exec.exec_action_type != future::ExecActionType::kInvalid");
  // Without a close flag, only an abandon instruction is complete.
  Expect(IsSet(exec.exec_close_flag) || exec.exec_action_type == future::ExecActionType::ABANDON, 1540,
         "exec.exec_action_type == future::ExecActionType::kAbandon");
  // UN_KNOWN (1) counts as set, so an undecided result passes and 0 is reported.
  Expect(IsSet(exec.exec_result), 1542, "exec.exec_result != future::ExecOrderResultType::kInvalid");
}

// The close type, hedge flag and result of a self-close are its three one-byte
// members, in this order.
template <>
void NodeDbReplaceChecker::Assert<future::OptionSelfClose>(const future::OptionSelfClose& close) {
  Expect(!close.user_key.empty(), 1547, "!close.user_key.empty()");
  Expect(!close.instrument_id.empty(), 1548, "!close.instrument_id.empty()");
  Expect(!close.exchange_id.empty(), 1549, "!close.exchange_id.empty()");
  Expect(!close.investor_id.empty(), 1550, "!close.investor_id.empty()");
  Expect(!close.self_close_id.empty(), 1551, "!close.self_close_id.empty()");
  // Flags a, b and c are reported as close_type_flag, hedge_flag and exec_result, so their order
  // must match the record's layout or a report names the wrong field. With b at 0 and the other
  // fields filled, the one report is 1553.
  Expect(close.self_close_flag_a != 0, 1552, "close.close_type_flag != future::SelfCloseType::kInvalid");
  Expect(close.self_close_flag_b != 0, 1553, "close.hedge_flag != future::OrderHedgeFlag::kInvalid");
  Expect(close.self_close_flag_c != 0, 1554, "close.exec_result != future::ExecOrderResultType::kInvalid");
}

}  // namespace hwlib
