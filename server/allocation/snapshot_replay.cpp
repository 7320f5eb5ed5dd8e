/*
 * Applies one account's share of trades and exercise statements to its day snapshot in memory.
 * GenerateTrade or GenerateExecStatement cuts a source record down to the account's lots;
 * UpdateSnapsFromTrades or UpdateSnapsFromExecStatement then replays such records in order on the
 * position map. A record that finds its position changes one sub-position: its volumes, its money
 * amounts and its detail lots, with today's lots leaving first. Emptied positions leave the map. A
 * replay that runs to its end rebuilds the account's position totals from the map, while
 * commissions and exercise profit are added record by record.
 */
#include "allocation/snapshot_replay.h"

#include <chrono>
#include <cmath>

#include "foundation/fail.h"
#include "front_core/account_helpers.h"
#include "front_core/front_core_settle.h"
#include "market/md_service.h"

namespace lm {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::SubPosition;

namespace {

int64_t NowNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A NaN settlement would turn the profits and market values computed from it into NaN, so the
// previous settlement is used in its place.
double SettlePrice(const hwlib::md::Instrument& ins) {
  return std::isnan(ins.settlement) ? ins.pre_settlement : ins.settlement;
}

// r is the part of the lots that remains. With margin 100 and two of three lots left, the margin
// becomes 66.67. Average prices do not change when lots leave, so they are not scaled.
void ScaleSub(SubPosition& sub, double r) {
  sub.float_profit = Round(r * sub.float_profit);
  sub.position_profit = Round(r * sub.position_profit);
  sub.margin = Round(r * sub.margin);
  sub.market_value = Round(r * sub.market_value);
  sub.premium = Round(r * sub.premium);
}

// First in, first out: today's details, then the history list.
void RemoveDetails(SubPosition& sub, int n) {
  // AdjustVolume takes lots in the same order; the two must agree, or the counters and the lists
  // would drift apart. With a lot of 2 today, a lot of 3 in history and n = 4, today's lot goes
  // whole and the history lot is left at 1. An n above the listed lots just empties both lists.
  for (auto* list : {&sub.today_position_details, &sub.his_position_details}) {
    while (n > 0 && !list->empty()) {
      // Lots may be shared with a stored record: a lowered lot is a copy.
      auto front = std::make_shared<hwlib::future::PositionDetail>(*list->front());
      const int take = std::min(front->volume, n);
      front->volume -= take;
      n -= take;
      // A lot of zero volume is popped too, so the loop moves on even when take is 0.
      if (front->volume <= 0) {
        list->pop_front();
      } else {
        list->set_front(std::move(front));
      }
    }
  }
}

// The open time is the moment of the replay; the trading day and the price are the caller's.
std::shared_ptr<hwlib::future::PositionDetail> NewDetail(int day, double price, int n) {
  auto d = std::make_shared<hwlib::future::PositionDetail>();
  d->open_trading_day = day;
  d->open_datetime = NowNano();
  d->open_price = price;
  d->volume = n;
  return d;
}

bool IsSpeculationTrade(const DbTrade& t) { return t.hedge_flag == hwlib::future::OrderHedgeFlag::SPECULATION; }

// A closing trade reduces the side it closes: a SELL CLOSE takes long lots.
SubPosition* TradeSub(const DbTrade& trade, LmPosition& position) {
  // GetSubPos takes a shared_ptr, but position is only a reference. The aliasing constructor with
  // an empty owner makes a pointer that owns nothing, so position is not deleted when holder goes
  // out of scope.
  auto holder = std::shared_ptr<LmPosition>(std::shared_ptr<LmPosition>(), &position);
  auto* sub = GetSubPos(trade.direction, trade.offset, trade.hedge_flag, holder);
  if (sub) return sub;
  // A hedge flag GetSubPos does not place: the other-hedge slot of the side.
  const bool long_side = (trade.direction == Direction::BUY) == (trade.offset == Offset::OPEN);
  // BUY OPEN and SELL CLOSE are long, SELL OPEN and BUY CLOSE are short; an offset other than OPEN
  // counts as a close.
  return long_side ? &position.subpos_long_other : &position.subpos_short_other;
}

}  // namespace

// The rounding is done on cents: 0.125 is 12.5 cents, goes to 13 and comes back as 0.13.
double Round(double x) { return std::round(x * 100) / 100; }

// Lots beyond what both counters hold are dropped, so a reduction stops at zero. From 2 today and
// 5 in history, n = 4 leaves 0 and 3, n = 10 leaves 0 and 0, and n = -3 gives 5 and 5.
void AdjustVolume(SubPosition& sub, int n) {
  if (n < 0) {
    sub.volume_today -= n;
    return;
  }
  if (sub.volume_today >= n) {
    sub.volume_today -= n;
    return;
  }
  const int rest = n - sub.volume_today;
  sub.volume_today = 0;
  sub.volume_his = rest > sub.volume_his ? 0 : sub.volume_his - rest;
}

DbTrade GenerateTrade(const std::string& user_key, int n, const DbTrade& source, const Trader& trader) {
  DbTrade t = source;
  t.user_key = user_key;
  t.investor_id = user_key;
  t.user_id = user_key;
  t.volume = n;
  t.lm_account_id = trader.id;
  t.is_real_account = trader.trader_type == TraderType::BACKEND;
  // n is widened before the multiplication, so the product is not computed in plain int where long
  // is wider.
  t.weight = static_cast<long>(n) * source.volume_multiple;
  // A source without lots gives 0 instead of a division by zero. Commission 10 on 10 lots gives 3
  // for n = 3.
  t.commission = source.volume == 0 ? 0 : source.commission / source.volume * n;
  return t;
}

DbExerciseStatement GenerateExecStatement(const std::string& user_key, int n, const DbExerciseStatement& source) {
  DbExerciseStatement s = source;
  s.user_key = user_key;
  s.volume = n;
  // The amount is worked out again from the price, whatever the source's amount was; profit and
  // commission are shared out by lots. At price 2.5, with profit 40 and commission 8 on 4 lots,
  // one lot gets 2.5, 10 and 2.
  s.amount = source.price * n;
  s.profit = source.volume == 0 ? 0 : source.profit / source.volume * n;
  s.commission = source.volume == 0 ? 0 : source.commission / source.volume * n;
  return s;
}

// The direction here is the side held, "B" for long. TradeSub starts from a trade's direction
// instead, where a SELL can close long lots.
SubPosition* GetSubPosition(LmPosition& position, const std::string& direction, const std::string& hedge) {
  if (direction == "B" && hedge == "S") return &position.subpos_long_spec;
  if (direction == "B" && hedge == "H") return &position.subpos_long_other;
  if (direction == "S" && hedge == "S") return &position.subpos_short_spec;
  if (direction == "S" && hedge == "H") return &position.subpos_short_other;
  return nullptr;
}

// "S" is SELL from this function and speculation from HedgeLetter, so the two letters must not be
// swapped when they are passed on.
std::string DirectionLetter(Direction direction) { return direction == Direction::BUY ? "B" : "S"; }
std::string HedgeLetter(bool speculation) { return speculation ? "S" : "H"; }

void UpdatePositionSnapFromTrade(const DbTrade& trade, const hwlib::md::Instrument& ins, LmPosition& position,
                                 jotlog::Logger& logger) {
  SubPosition& sub = *TradeSub(trade, position);
  // The old count has to be read before AdjustVolume changes it: the averages and the closing
  // ratio below need it.
  const int k = sub.Volume();
  const int n = trade.volume;
  const bool open = trade.offset == Offset::OPEN;
  // An open passes -n, which AdjustVolume adds to today's lots.
  AdjustVolume(sub, open ? -n : n);
  // An entirely empty position keeps its old amounts and details, and UpdateSnapsFromTrades erases
  // it right after. If another sub-position still holds lots, the work goes on even when this one
  // is now empty.
  if (position.VolumeTotal() != 0) {
    const int now = sub.Volume();
    const double mult = ins.VolumeMultiple();
    const double s = SettlePrice(ins);
    const double sign = sub.direction == Direction::BUY ? 1 : -1;
    if (open) {
      // The average is weighted by lots: 2 held at 100 and 1 opened at 103 give (103 + 200) / 3 =
      // 101.
      sub.open_price = (n * trade.price + k * sub.open_price) / now;
      // Float profit counts today's lots and position profit all lots. For a long side with 1 lot
      // of 3 from today, multiplier 10, settlement 110 and both averages 101, they are 90 and 270.
      sub.float_profit = sign * sub.volume_today * mult * (s - sub.open_price);
      sub.position_price = (n * trade.price + k * sub.position_price) / now;
      sub.position_profit = sign * now * mult * (s - sub.position_price);
      sub.margin = now * ins.base->margin;
      sub.market_value = now * mult * s;
      sub.today_position_details.push_back(NewDetail(trade.trading_day, trade.price, n));
    } else {
      // Without old lots there is no ratio to form. When the last lots of this sub-position go,
      // the ratio is 0 and clears its amounts.
      if (k > 0) ScaleSub(sub, static_cast<double>(now) / k);
      sub.close_profit += trade.close_profit;
      sub.close_profit_by_open += trade.close_profit;
      RemoveDetails(sub, n);
    }
  }
  logger.With("func", "UpdatePositionSnapFromTrade").With("user_key", std::string(trade.user_key))
      .With("trading_day", trade.trading_day).With("instrument_id", std::string(trade.instrument_id))
      .With("volume", sub.Volume()).With("open_price", sub.open_price).With("position_price", sub.position_price)
      .With("float_profit", sub.float_profit).With("position_profit", sub.position_profit)
      .With("margin", sub.margin).With("premium", sub.premium).With("market_value", sub.market_value)
      .With("direction", DirectionLetter(trade.direction)).With("hedge_flag", HedgeLetter(IsSpeculationTrade(trade)))
      .With("offset", open ? "O" : "C").Info("更新持仓信息");
}

// Expects an opening trade, since all its lots are booked as today's; UpdateSnapsFromTrades calls
// it for no other offset.
std::shared_ptr<LmPosition> GeneratePositionByTrade(const DbTrade& trade, const hwlib::md::Instrument& ins,
                                                    const Trader& trader, jotlog::Logger& logger) {
  auto p = std::make_shared<LmPosition>();
  p->user_key = trade.user_key;
  p->investor_id = trade.user_key;
  p->lm_account_id = trader.id;
  p->is_real_account = trader.trader_type == TraderType::BACKEND;
  p->price_decs = ins.PriceDecs();
  p->product_id = ins.ProductID();
  p->volume_multiple = static_cast<int32_t>(ins.VolumeMultiple());
  p->exchange_id = ins.ExchangeID();
  p->instrument_id = ins.instrument_id;
  p->close_price = ins.close;
  p->snap_price = SettlePrice(ins);
  SubPosition& sub = *TradeSub(trade, *p);
  const int n = trade.volume;
  const double mult = ins.VolumeMultiple();
  const double s = SettlePrice(ins);
  sub.volume_today = n;
  sub.open_price = sub.position_price = trade.price;
  // With a single trade both profits are equal: 2 short lots at 100, multiplier 10 and settlement
  // 110 give -200.
  sub.float_profit = sub.position_profit = (sub.direction == Direction::BUY ? 1 : -1) * mult * (s - trade.price) * n;
  sub.margin = n * ins.base->margin;
  sub.market_value = n * mult * s;
  sub.today_position_details.push_back(NewDetail(trade.trading_day, trade.price, n));
  logger.With("func", "GeneratePositionByTrade").With("user_key", std::string(trade.user_key))
      .With("trading_day", trade.trading_day).With("instrument_id", std::string(trade.instrument_id))
      .With("volume_today", sub.volume_today).With(" open_price", sub.open_price)
      .With("float_profit", sub.float_profit).With("position_profit", sub.position_profit)
      .With("margin", sub.margin).With("market_value", sub.market_value)
      .With("direction", DirectionLetter(trade.direction)).With("hedge_flag", HedgeLetter(IsSpeculationTrade(trade)))
      .Info("生成持仓信息");
  return p;
}

void UpdatePositionByExerciseStatement(LmPosition& position, const DbExerciseStatement& statement) {
  // The two letter helpers can only produce the four pairs GetSubPosition knows, so sub is not
  // null here.
  SubPosition* sub = GetSubPosition(position, DirectionLetter(statement.direction),
                                    HedgeLetter(statement.hedge_type == hwlib::future::PositionHedgeType::SPECULATION));
  const int k = sub->Volume();
  AdjustVolume(*sub, statement.volume);
  // As with trades, an emptied position is not worked out further; UpdateSnapsFromExecStatement
  // erases it.
  if (position.VolumeTotal() == 0) return;
  if (k > 0) ScaleSub(*sub, static_cast<double>(sub->Volume()) / k);
  RemoveDetails(*sub, statement.volume);
}

// The totals start from zero, so a second run over the same positions gives the same result.
// Commissions and exercise profit are left alone because the replay functions add them up. The
// list must hold no null pointer.
void UpdateAccountSnapByPotionSnaps(const std::vector<std::shared_ptr<LmPosition>>& positions, LmAccount& account) {
  account.close_profit = account.float_profit = account.position_profit = account.margin = 0;
  account.option_market_value = account.option_buy_market_value = account.option_sell_market_value = 0;
  for (const auto& p : positions) {
    account.close_profit += p->CloseProfit();
    account.float_profit += p->FloatProfit();
    account.position_profit += p->PositionProfit();
    account.margin += p->Margin();
    account.option_market_value += p->LongMarketValue() + p->ShortMarketValue();
    account.option_buy_market_value += p->LongMarketValue();
    account.option_sell_market_value += p->ShortMarketValue();
  }
}

namespace {

// Null map entries are left out because the summing dereferences each pointer. RegulateAccount
// comes last so that it is handed the new totals.
void RecomputeAccount(const std::string& user_key, const std::shared_ptr<LmAccount>& account,
                      PositionMap& positions, jotlog::Logger& logger) {
  std::vector<std::shared_ptr<LmPosition>> list;
  for (auto& [id, p] : positions) {
    if (p) list.push_back(p);
  }
  UpdateAccountSnapByPotionSnaps(list, *account);
  RegulateAccount(account);
  logger.With("func", "UpdateAccountSnapByPotionSnaps").With("user_key", user_key)
      .With("positions", static_cast<int64_t>(list.size())).With("close_profit", account->close_profit)
      .With("float_profit", account->float_profit).With("position_profit", account->position_profit)
      .With("margin", account->margin).With("option_market_value", account->option_market_value)
      .With("option_buy_market_value", account->option_buy_market_value)
      .With("option_sell_market_value", account->option_sell_market_value).Info("更新账户信息");
}

}  // namespace

bool UpdateSnapsFromTrades(const std::vector<DbTrade>& trades, MdService& md, const Trader& trader,
                           const std::shared_ptr<LmAccount>& account, PositionMap& positions, jotlog::Logger& logger,
                           std::string* err) {
  // All lookups finish before the first change, so an unknown instrument in the last trade still
  // leaves the account and the map untouched. instruments[i] belongs to trades[i].
  std::vector<std::shared_ptr<const hwlib::md::Instrument>> instruments;
  for (const auto& t : trades) {
    auto ins = md.FindInstrument(std::string(t.exchange_id) + "." + std::string(t.instrument_id));
    if (!ins) return Fail(err, "合约:" + std::string(t.instrument_id) + "不存在");
    instruments.push_back(std::move(ins));
  }
  for (size_t i = 0; i < trades.size(); ++i) {
    const DbTrade& t = trades[i];
    const std::string id(t.instrument_id);
    // The commission is added before the position is looked up, so a close skipped below is still
    // charged.
    account->commission += t.commission;
    auto it = positions.find(id);
    // A null entry counts as no position: a close is skipped and an open replaces it.
    std::shared_ptr<LmPosition> p = it == positions.end() ? nullptr : it->second;
    if (p) {
      UpdatePositionSnapFromTrade(t, *instruments[i], *p, logger);
    } else if (t.offset != Offset::OPEN) {
      logger.With("func", "UpdateSnapsFromTrades").With("user_key", std::string(t.user_key))
          .With("instrument_id", id).Info("持仓信息缺失");
      continue;
    } else {
      p = GeneratePositionByTrade(t, *instruments[i], trader, logger);
      positions[id] = p;
    }
    // p keeps the position alive after the erase, so the log line below can still read its
    // volumes. The erase goes by id because it is end() when the position was just created.
    if (p->VolumeTotal() == 0) positions.erase(id);
    logger.With("func", "UpdateSnapsFromTrades").With("user_key", std::string(t.user_key)).With("instrument_id", id)
        .With("volume", t.volume).With("pos_volume_long", p->VolumeLong()).With("pos_volume_short", p->VolumeShort())
        .Info("成交记录更新持仓信息");
  }
  RecomputeAccount(trader.trader_name, account, positions, logger);
  return true;
}

void UpdateSnapsFromExecStatement(const std::vector<DbExerciseStatement>& statements,
                                  const std::shared_ptr<LmAccount>& account, PositionMap& positions,
                                  jotlog::Logger& logger) {
  for (const auto& s : statements) {
    account->option_exec_commission += s.commission;
    // Profit is booked for CFFEX statements only, commission for each one reached. Both come
    // before the lookup, so they stay on the account even if the replay ends below.
    if (s.exchange_id == "CFFEX") account->option_exec_profit += s.profit;
    auto it = positions.find(s.instrument_id);
    if (it == positions.end() || !it->second) {
      logger.With("func", "UpdateSnapsFromExecStatement").With("user_key", s.user_key)
          .With("trading_day", s.trading_day).With("instrument_id", s.instrument_id).Info("持仓信息缺失");
      return;
    }
    // This copy of the pointer keeps the position alive past the erase, for the log line.
    auto p = it->second;
    UpdatePositionByExerciseStatement(*p, s);
    if (p->VolumeTotal() == 0) positions.erase(it);
    logger.With("func", "UpdateSnapsFromExecStatement").With("user_key", s.user_key)
        .With("trading_day", s.trading_day).With("instrument_id", s.instrument_id).With("volume", s.volume)
        .With("pos_volume", p->VolumeTotal()).Info("行权明细更新持仓信息");
  }
  RecomputeAccount(account->UserKey(), account, positions, logger);
}

}  // namespace lm
