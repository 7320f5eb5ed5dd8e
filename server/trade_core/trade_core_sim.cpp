// Simulated matching: orders of SIM groups are filled whole against the trading client's
// quotes and entered into the front core as exchange fills would be.
#include "trade_core/trade_core_sim.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/date_time.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "nodedb/node_db.h"
#include "sysinfo/sysinfo.h"
#include "trade_core/trade_core_sim_state.h"
#include "trade_core/trade_paths_util.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"

namespace lm {

namespace sim_detail {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderTimeCondition;
using hwlib::future::PriceType;

// The whole text must be one decimal number that fits int64_t. "42" gives 42 and "-1" gives -1,
// while "", "42a", "+42", " 42" and an out-of-range number all give nullopt, so a caller can tell
// a bad counter from a real zero.
std::optional<int64_t> ParseCounter(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A fill takes the opposite side's first level: a buy pays the ask, anything else gets the bid.
// The order's limit plays no part, so a buy limited at 100 against an ask of 98 trades at 98.
double GetTradePrice(Direction direction, const hwlib::md::Instrument& instrument) {
  return direction == Direction::BUY ? instrument.ask_price.front() : instrument.bid_price.front();
}

// IOC alone is not enough, since an IOC order with another price type still has to pass the limit
// test. The price type that counts depends on the exchange: ANY on CFFEX is not a market order
// here, and neither is FIVE_LEVEL elsewhere.
bool IsMarketOrder(const LmOrder& order) {
  if (order.time_condition != OrderTimeCondition::IOC) return false;
  const PriceType market = order.exchange_id == "CFFEX" ? PriceType::FIVE_LEVEL : PriceType::ANY;
  return order.price_type == market;
}

bool IsOrderTraded(const hwlib::md::Instrument& instrument, const LmOrder& order) {
  const bool buy = order.direction == Direction::BUY;
  // A combination trades as two legs in opposite directions, so both legs must be quoted on the
  // side they will hit: buying it needs leg 1's ask and leg 2's bid. TryDeal relies on the null
  // checks here when it dereferences the legs.
  if (instrument.ProductClass() == hwlib::md::ProductClass::COMBINE) {
    const auto& leg1 = instrument.base->leg1.node;
    const auto& leg2 = instrument.base->leg2.node;
    if (!leg1 || !leg1->content || !leg2 || !leg2->content) return false;
    const double leg1_price = buy ? leg1->content->ask_price.front() : leg1->content->bid_price.front();
    const double leg2_price = buy ? leg2->content->bid_price.front() : leg2->content->ask_price.front();
    if (std::isnan(leg1_price) || std::isnan(leg2_price)) return false;
  }
  // The side must be quoted before even a market order can fill.
  const double reference = buy ? instrument.ask_price.front() : instrument.bid_price.front();
  // NaN means no quote on that side. It has to be caught before the comparisons below, because any
  // ordering test against NaN is false and the negated buy test would then report a fill.
  if (std::isnan(reference)) return false;
  if (IsMarketOrder(order)) return true;
  // Touching the limit is enough. A buy at 100 fills on an ask of 99 or 100 and waits at 101; a
  // sell at 100 fills on a bid of 100 or 101 and waits at 99.
  if (buy) return !(instrument.ask_price.front() > order.limit_price);
  if (order.direction == Direction::SELL) return order.limit_price <= instrument.bid_price.front();
  return true;
}

namespace {

Direction Opposite(Direction direction) { return direction == Direction::BUY ? Direction::SELL : Direction::BUY; }

// A swap closes one leg while opening the other, so OPEN on leg 1 gives CLOSE on leg 2 and any
// other offset gives OPEN. Other combinations use the same offset on both legs.
Offset Leg2Offset(const LmOrder& order) {
  if (!order.is_swap_order) return order.offset;
  return order.offset == Offset::OPEN ? Offset::CLOSE : Offset::OPEN;
}

// Callback names on the shared instrument view: unique per object within the process and
// never derived from a memory address.
std::string NextCallbackName() {
  static std::atomic<uint64_t> counter{0};
  return "trade_core_sim." + std::to_string(++counter);
}

}  // namespace

}  // namespace sim_detail

using sim_detail::InstrumentNode;
using sim_detail::InstrumentPtr;
using sim_detail::OrderNode;

// The parameters are moved from, so db_front and indexes are built from the members db and front.
// Members initialise in declaration order, so db must stay declared before db_front, and front
// before indexes.
TradeCoreSim::State::State(std::shared_ptr<MdService> md_service, std::shared_ptr<FrontCore> front_core,
                           std::shared_ptr<UserGroupRole> user_group_role, std::shared_ptr<DBAccess> db_access,
                           std::shared_ptr<TradeModeConfigManager> mode_manager, jotlog::Logger& parent,
                           SystemMode mode, std::shared_ptr<OrderIndexTable> index_table)
    : md(std::move(md_service)),
      front(std::move(front_core)),
      users(std::move(user_group_role)),
      db(std::move(db_access)),
      modes(std::move(mode_manager)),
      db_front(std::make_unique<DBFrontCore>(db)),
      logger(parent.With("c3", "trade_core_sim").Clone()),
      system_mode(mode),
      indexes(index_table ? std::move(index_table) : OrderIndexTable::Create(*front, nullptr, nullptr)) {}

int32_t TradeCoreSim::State::NextIndex(const std::string& user_key) { return indexes->Next(user_key); }

// Returns true only when this call filled the order. The ALIVE test keeps an order from filling
// twice, however many quotes arrive for it. A missing instrument is no error: the order just stays
// unfilled.
bool TradeCoreSim::State::TryDeal(const OrderNode& node, const InstrumentPtr& instrument) {
  if (!node || !node->content || node->content->status != hwlib::future::OrderStatus::ALIVE) return false;
  const auto order = node->content;
  if (!instrument || !sim_detail::IsOrderTraded(*instrument, *order)) return false;
  const std::string user_key = order->UserKey();
  // The quoted size is not consulted: an order for 5 goes straight to volume_left 0 and
  // trade_volume 5. The order is marked DEAD before its trades are entered.
  front->InputOrder(
      node->key,
      [&](std::shared_ptr<LmOrder>& o) {
        o->volume_left = 0;
        o->status = hwlib::future::OrderStatus::DEAD;
        o->trade_volume = o->volume_orign;
        o->dead_date_time = hwlib::NowAsEpochNano();
        o->order_int = NextIndex(user_key);
      },
      false);
  // The trades take the order as it now stands.
  const auto filled = node->content ? node->content : order;
  if (instrument->ProductClass() == hwlib::md::ProductClass::COMBINE) {
    // With leg 1 asked at 3500 and leg 2 bid at 3400, a bought combination yields a BUY at 3500
    // and a SELL at 3400, each for the full order volume.
    CreateTrade(*filled, filled->direction, filled->offset, *instrument->base->leg1.node->content);
    CreateTrade(*filled, sim_detail::Opposite(filled->direction), sim_detail::Leg2Offset(*filled),
                *instrument->base->leg2.node->content);
  } else {
    CreateTrade(*filled, filled->direction, filled->offset, *instrument);
  }
  return true;
}

// Direction, offset and instrument are passed separately because for a combination they belong to
// the leg, while identity fields come from the order. Each call takes a new trade id, which keeps
// the two legs of one order under different keys.
void TradeCoreSim::State::CreateTrade(const LmOrder& order, hwlib::future::Direction direction,
                                      hwlib::future::Offset offset, const hwlib::md::Instrument& instrument) {
  const std::string trade_id = std::to_string(++trade_counter);
  const std::string key = hwlib::future::TradeBase::MakeKey(order.UserKey(), trade_id, order.exchange_order_id);
  const double price = sim_detail::GetTradePrice(direction, instrument);
  const int32_t seq = ++trade_seq;
  front->InputTrade(
      key,
      [&](std::shared_ptr<LmTrade>& t) {
        t->seq_no = seq;
        t->user_key = order.user_key;
        t->investor_id = order.investor_id;
        t->user_id = order.user_id;
        t->exchange_id = order.exchange_id;
        t->order_id = order.order_id;
        t->hedge_flag = order.hedge_flag;
        t->unit_id = order.unit_id;
        t->backend_order_id = order.backend_order_id;
        t->lm_account_id = order.lm_account_id;
        t->exchange_order_id = order.exchange_order_id;
        t->exchange_trade_id = trade_id;
        t->instrument_id = instrument.instrument_id;
        t->direction = direction;
        t->offset = offset;
        t->price = price;
        t->volume = order.volume_orign;
        t->trade_date_time = hwlib::NowAsEpochNano();
        t->backend_investor_id = "-1";
        t->trade_int = NextIndex(order.UserKey());
      },
      false);
}

// Runs for each instrument the view commits. Instruments with no entry in the book leave after one
// look-up.
void TradeCoreSim::State::TryDealInstrument(const InstrumentNode& node) {
  if (!node) return;
  auto it = book.find(node->key);
  if (it == book.end()) return;
  auto& orders = it->second;
  // The book is keyed by the instrument's own key: its new content is every order's quote.
  const InstrumentPtr instrument = node->content;
  // The fills of one quote reach the views in one commit.
  FrontCoreInputBatch batch(*front);
  for (auto order = orders.begin(); order != orders.end();) {
    TryDeal(order->second, instrument);
    // The content is read again after TryDeal and its return value ignored, so orders that died
    // some other way, such as by a cancel, are swept out too. erase returns the next iterator,
    // which keeps the walk valid.
    const auto& latest = order->second->content;
    if (!latest || latest->status == hwlib::future::OrderStatus::DEAD) {
      order = orders.erase(order);
    } else {
      ++order;
    }
  }
}

// Leaves volume_left as it was and does not touch the book. ReqInsertOrder calls it for an order
// not yet booked, and ReqCancelOrder removes the entry itself afterwards.
void TradeCoreSim::State::CancelOrder(const std::string& order_key, const std::string& status_msg) {
  front->InputOrder(
      order_key,
      [&](std::shared_ptr<LmOrder>& o) {
        o->status = hwlib::future::OrderStatus::DEAD;
        o->status_msg = status_msg;
        o->dead_date_time = hwlib::NowAsEpochNano();
        o->order_int = NextIndex(o->UserKey());
      },
      false);
}

// The book holds the node rather than its content, so a later quote sees the order's current
// status. The symbol must equal the instrument node's key, or TryDealInstrument will not find the
// order.
void TradeCoreSim::State::AddToBook(const std::string& symbol, const OrderNode& node) {
  book[symbol][node->key] = node;
}

void TradeCoreSim::State::RemoveFromBook(const std::string& symbol, const std::string& order_key) {
  book[symbol].erase(order_key);
}

// Without a market data API no callback is registered. New orders are still tried once on entry,
// but resting ones then get no further attempt from quotes.
void TradeCoreSim::State::WatchInstruments() {
  auto api = md ? md->Api() : nullptr;
  if (!api) return;
  instrument_view = api->GetNodeDb()->GetReader(0)->CreateView<hwlib::md::Instrument>(
      hwlib::ReuseViewKey::kInstrument, true, nullptr);
  callback_name = sim_detail::NextCallbackName();
  // The handle is a member: when this object goes, the callback goes with it.
  instrument_view->AfterCommit(callback_name, [this](const InstrumentNode& node, bool) { TryDealInstrument(node); });
}

void TradeCoreSim::State::LogMemory(const std::string& order_id) {
  if (!jotlog::Enabled(jotlog::kInfo)) return;
  // The figures are a file read and the record one more line per order: both are sampled,
  // once a second at most, with the order that happened to come then.
  constexpr int64_t kMiB = 1024 * 1024;
  const auto now = std::chrono::steady_clock::now();
  // A default time_point marks that nothing was sampled yet, so the first order is logged whatever
  // the clock reads. After a sample at 10.0 s, an order at 10.9 s is skipped and one at 11.0 s is
  // logged.
  if (memory_sampled != std::chrono::steady_clock::time_point{} && now - memory_sampled < std::chrono::seconds(1)) {
    return;
  }
  memory_sampled = now;
  const int64_t total = sysinfo::TotalMemoryBytes();
  const int64_t free = sysinfo::AvailableMemoryBytes();
  // Negative figures are logged unchanged, because integer division would turn -1 into 0 and make
  // it look like a real reading. 8589934592 bytes is logged as 8192.
  logger.With("mem_input_order", order_id)
      .With("mem_total", std::to_string(total < 0 ? total : total / kMiB))
      .With("mem_free", std::to_string(free < 0 ? free : free / kMiB))
      .Info("mem_input_order");
}

TradeCoreSim::TradeCoreSim(std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front,
                           std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db,
                           std::shared_ptr<TradeModeConfigManager> modes, jotlog::Logger& logger,
                           SystemMode system_mode, std::shared_ptr<OrderIndexTable> indexes,
                           bool day_from_journal)
    : state_(std::make_unique<State>(std::move(md), std::move(front), std::move(users), std::move(db),
                                     std::move(modes), logger, system_mode, std::move(indexes))) {
  state_->PreQueryPositionQuote();
  // A failed snapshot load skips RestoreCounters. The object is still constructed; the error stays
  // in load_error, where Loaded reports it.
  if (!state_->LoadTradersSnap(day_from_journal, &state_->load_error) || !state_->RestoreCounters(&state_->load_error)) {
    state_->logger.With("fun", "TradeCoreSim").With("error", state_->load_error).Error("start-up load failed");
  }
  // Comes after the loads, so the quote callback cannot start matching while they are still
  // running.
  state_->WatchInstruments();
}

// Defined here because deleting the State held by unique_ptr needs its complete type.
TradeCoreSim::~TradeCoreSim() = default;

// err may be null, and it is written only on failure.
bool TradeCoreSim::Loaded(std::string* err) const {
  if (state_->load_error.empty()) return true;
  if (err) *err = state_->load_error;
  return false;
}

void TradeCoreSim::ReqInsertOrder(const hwlib::future::InsertOrder& order, Done completion) {
  State& s = *state_;
  const std::string symbol = hwlib::md::Instrument::MakeKey(order.exchange_id, order.instrument_id);
  // The one instrument look-up of the order; it also subscribes the quote, so that later
  // changes of the instrument reach the view.
  const auto instrument = s.md->GetInstrument(symbol, false);
  const std::string key = hwlib::future::OrderBase::MakeKey(order.user_key, order.order_id);
  const int32_t seq = ++s.order_seq;
  const std::string exchange_order_id = std::to_string(++s.exchange_order_counter);
  s.front->InputOrder(
      key,
      [&](std::shared_ptr<LmOrder>& o) {
        paths::FillNewOrder(order, *o);
        o->seq_no = seq;
        o->status_msg = "下单成功";
        o->exchange_order_id = exchange_order_id;
        o->backend_investor_id = "-1";
        o->backend_order_id = order.order_id;
        o->order_int = s.NextIndex(order.user_key);
      },
      false);
  s.LogMemory(order.order_id);
  auto node = s.front->GetDb()->GetReader(0)->GetNode<LmOrder>(key);
  // Tries the quote already at hand, so a marketable order need not wait for the next change. The
  // outcome is read from the node's status below: a filled order is DEAD and is neither cancelled
  // nor booked.
  s.TryDeal(node, instrument);
  if (node && node->content && node->content->status == hwlib::future::OrderStatus::ALIVE) {
    if (order.time_condition == hwlib::future::OrderTimeCondition::IOC) {
      // Immediate-or-cancel: what cannot fill now must not wait for a later quote.
      s.CancelOrder(key, "未能立即成交, 已撤单");
    } else {
      s.AddToBook(symbol, node);
    }
  }
  // true means the request was handled, not that the order filled; an IOC order cancelled just
  // above reports true as well.
  if (completion) completion(true);
}

void TradeCoreSim::ReqCancelOrder(const hwlib::future::CancelOrder& cancel, Done completion) {
  State& s = *state_;
  const std::string key = hwlib::future::OrderBase::MakeKey(cancel.user_key, cancel.order_id);
  s.CancelOrder(key, "撤单成功");
  if (completion) completion(true);
  auto node = s.front->GetDb()->GetReader(0)->GetNode<LmOrder>(key);
  // The cancel request supplies only the user key and order id, so the symbol that finds the book
  // entry comes from the stored order. Removing an order that is not booked does nothing to other
  // orders.
  if (node && node->content) s.RemoveFromBook(node->content->Symbol(), key);
}

// Answered by the same NextIndex call that stamps orders and trades, not from a separately kept
// maximum.
int64_t TradeCoreSim::GetMaxIndex(const std::string& user_key) { return state_->NextIndex(user_key); }

}  // namespace lm
