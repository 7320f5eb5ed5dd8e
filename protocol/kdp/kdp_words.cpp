/*
 * Builds the tables that tie enum values to the words of the protocol, one accessor to a table. An
 * accessor fills a function-local static map on its first call and returns a const reference to
 * that same map from then on, so callers share it and may keep the reference. FindWord goes from
 * value to word by map key, while FindValue walks the rows and compares text. A value or word
 * without a row is refused by both, so leaving a row out of a table is itself a rule of the
 * protocol.
 */
#include "kdp/kdp_words.h"

namespace hwlib::future::kdp {

const EnumWords<Direction>& DirectionWords() {
  // The language runs this initialisation once, even if several threads make the first call
  // together. The rows point at string literals, which live as long as the program, so a pointer
  // handed out by FindWord stays valid.
  static const EnumWords<Direction> words{
      {Direction::INVALID, "INVALID"}, {Direction::BUY, "BUY"}, {Direction::SELL, "SELL"}};
  return words;
}

// Has no rows for OPEN_AND_CLOSE and CLOSE_AND_OPEN: FindValue with "OPENANDCLOSE" returns false
// here and leaves the caller's value alone. Adding them would let an order carry an offset meant
// for exercise orders.
const EnumWords<Offset>& OrderOffsetWords() {
  static const EnumWords<Offset> words{{Offset::INVALID, "INVALID"},
                                       {Offset::OPEN, "OPEN"},
                                       {Offset::CLOSE, "CLOSE"},
                                       {Offset::CLOSE_TODAY, "CLOSETODAY"},
                                       {Offset::CLOSE_YESTERDAY, "CLOSEYESTERDAY"}};
  return words;
}

const EnumWords<Offset>& ExecOffsetWords() {
  // The first five rows repeat those of OrderOffsetWords, so a changed spelling has to be made in
  // both tables.
  static const EnumWords<Offset> words{{Offset::INVALID, "INVALID"},
                                       {Offset::OPEN, "OPEN"},
                                       {Offset::CLOSE, "CLOSE"},
                                       {Offset::CLOSE_TODAY, "CLOSETODAY"},
                                       {Offset::CLOSE_YESTERDAY, "CLOSEYESTERDAY"},
                                       {Offset::OPEN_AND_CLOSE, "OPENANDCLOSE"},
                                       {Offset::CLOSE_AND_OPEN, "CLOSEANDOPEN"}};
  return words;
}

const EnumWords<PriceType>& PriceTypeWords() {
  // Words drop the underscore of the enum name: FIVE_LEVEL is "FIVELEVEL", and the text
  // "FIVE_LEVEL" finds nothing.
  static const EnumWords<PriceType> words{{PriceType::INVALID, "INVALID"},
                                          {PriceType::LIMIT, "LIMIT"},
                                          {PriceType::BEST, "BEST"},
                                          {PriceType::FIVE_LEVEL, "FIVELEVEL"},
                                          {PriceType::ANY, "ANY"}};
  return words;
}

const EnumWords<OrderVolumeCondition>& VolumeConditionWords() {
  // "ANY" is a word of the price type table too. The text alone does not tell which enum is meant;
  // the table passed to the lookup decides.
  static const EnumWords<OrderVolumeCondition> words{{OrderVolumeCondition::INVALID, "INVALID"},
                                                     {OrderVolumeCondition::ANY, "ANY"},
                                                     {OrderVolumeCondition::MIN, "MIN"},
                                                     {OrderVolumeCondition::ALL, "ALL"}};
  return words;
}

const EnumWords<OrderTimeCondition>& TimeConditionWords() {
  // The order of the rows here has no effect, since the map sorts them by enum value.
  static const EnumWords<OrderTimeCondition> words{
      {OrderTimeCondition::INVALID, "INVALID"}, {OrderTimeCondition::IOC, "IOC"},
      {OrderTimeCondition::GFS, "GFS"},         {OrderTimeCondition::GFD, "GFD"},
      {OrderTimeCondition::GTD, "GTD"},         {OrderTimeCondition::GTC, "GTC"},
      {OrderTimeCondition::GFA, "GFA"}};
  return words;
}

const EnumWords<OrderStatus>& OrderStatusWords() {
  // The word for DEAD is "FINISHED", not the enum name. FindValue with "DEAD" therefore returns
  // false, and deriving words from the names would break this row.
  static const EnumWords<OrderStatus> words{
      {OrderStatus::INVALID, "INVALID"}, {OrderStatus::ALIVE, "ALIVE"}, {OrderStatus::DEAD, "FINISHED"}};
  return words;
}

const EnumWords<OrderHedgeFlag>& OrderHedgeFlagWords() {
  static const EnumWords<OrderHedgeFlag> words{{OrderHedgeFlag::INVALID, "INVALID"},
                                               {OrderHedgeFlag::SPECULATION, "SPECULATION"},
                                               {OrderHedgeFlag::ARBITRAGE, "ARBITRAGE"},
                                               {OrderHedgeFlag::HEDGE, "HEDGE"},
                                               {OrderHedgeFlag::MARKET_MAKER, "MARKETMAKER"}};
  return words;
}

// Holds the order table's five rows plus three that just an exercise order may carry. Looking up
// COVERED here gives "COVERED", while the same lookup in OrderHedgeFlagWords fails.
const EnumWords<OrderHedgeFlag>& ExecHedgeFlagWords() {
  static const EnumWords<OrderHedgeFlag> words{{OrderHedgeFlag::INVALID, "INVALID"},
                                               {OrderHedgeFlag::SPECULATION, "SPECULATION"},
                                               {OrderHedgeFlag::ARBITRAGE, "ARBITRAGE"},
                                               {OrderHedgeFlag::HEDGE, "HEDGE"},
                                               {OrderHedgeFlag::MARKET_MAKER, "MARKETMAKER"},
                                               {OrderHedgeFlag::COVERED, "COVERED"},
                                               {OrderHedgeFlag::SPEC_AND_HEDGE, "SPECANDHEDGE"},
                                               {OrderHedgeFlag::HEDGE_AND_SPEC, "HEDGEANDSPEC"}};
  return words;
}

const EnumWords<PosiDirection>& PosiDirectionWords() {
  // INVALID is a row like the others: FindValue with "INVALID" returns true and stores
  // PosiDirection::INVALID. A true result means the word is known, not that it names a real
  // direction.
  static const EnumWords<PosiDirection> words{{PosiDirection::INVALID, "INVALID"},
                                              {PosiDirection::NET, "NET"},
                                              {PosiDirection::LONG, "LONG"},
                                              {PosiDirection::SHORT, "SHORT"}};
  return words;
}

const EnumWords<ExecActionType>& ExecActionTypeWords() {
  // "CLOSE" is a word of the offset tables as well, with a value of another enum; the template
  // parameter keeps the two from being mixed.
  static const EnumWords<ExecActionType> words{{ExecActionType::INVALID, "INVALID"},
                                               {ExecActionType::EXEC, "EXEC"},
                                               {ExecActionType::ABANDON, "ABANDON"},
                                               {ExecActionType::CLOSE, "CLOSE"}};
  return words;
}

const EnumWords<ExecOrderCloseFlag>& ExecCloseFlagWords() {
  // Both words are run together without underscores, as in "NOTTOCLOSE" for NOT_TO_CLOSE.
  static const EnumWords<ExecOrderCloseFlag> words{{ExecOrderCloseFlag::INVALID, "INVALID"},
                                                   {ExecOrderCloseFlag::AUTO_CLOSE, "AUTOCLOSE"},
                                                   {ExecOrderCloseFlag::NOT_TO_CLOSE, "NOTTOCLOSE"}};
  return words;
}

namespace {

using R = ExecOrderResultType;

// Every word but the last one; each exercise-result table adds its own spelling of it.
EnumWords<R> ExecResultWordsWith(const char* no_enough_history_trade) {
  // The map stores the pointer it is given, not a copy of the text, so the argument must live as
  // long as the table. Both callers pass a literal. Keys must differ, because a map keeps one row
  // per key and silently drops a repeated one.
  return {{R::INVALID, "INVALID"},
          {R::UNKNOWN, "UNKNOWN"},
          {R::NO_EXEC, "NOEXEC"},
          {R::CANCELED, "CANCELED"},
          {R::SUCCESS, "SUCCESS"},
          {R::NO_POSITION, "NOPOSITION"},
          {R::NO_DEPOSIT, "NODEPOSIT"},
          {R::NO_PARTICIPANT, "NOPARTICIPANT"},
          {R::NO_CLIENT, "NOCLIENT"},
          {R::NO_INSTRUMENT, "NOINSTRUMENT"},
          {R::NO_RIGHT, "NORIGHT"},
          {R::INVALID_VOLUME, "INVALIDVOLUME"},
          {R::NO_ENOUGH_HISTORY_TRADE, no_enough_history_trade}};
}

}  // namespace

const EnumWords<ExecOrderResultType>& ExecResultWords() {
  // Text in the other spelling, "NOENOUGHHISTORYTRADE", matches no row here, so a caller has to
  // pick the table by the peer it talks to.
  static const EnumWords<R> words = ExecResultWordsWith("NOENOUGHISTORYTRADE");
  return words;
}

const EnumWords<ExecOrderResultType>& TradeServerExecResultWords() {
  static const EnumWords<R> words = ExecResultWordsWith("NOENOUGHHISTORYTRADE");
  return words;
}

const EnumWords<PasswordType>& PasswordTypeWords() {
  // Unlike most tables here, this one refuses the text "INVALID", so a successful FindValue yields
  // TRADE or TRANSFER.
  static const EnumWords<PasswordType> words{{PasswordType::TRADE, "TRADE"},
                                             {PasswordType::TRANSFER, "TRANSFER"}};
  return words;
}

const EnumWords<NoticeLevel>& NoticeLevelWords() {
  // A level without a row makes FindWord return false, so code that writes a notice has to handle
  // that result.
  static const EnumWords<NoticeLevel> words{
      {NoticeLevel::INFO, "INFO"}, {NoticeLevel::WARNING, "WARNING"}, {NoticeLevel::ERROR, "ERROR"}};
  return words;
}

}  // namespace hwlib::future::kdp
