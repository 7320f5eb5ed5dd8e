/*
 * Holds the live trading state in a node database and changes it one input at a time. An input
 * usually copies the stored record, lets the caller's modifier edit the copy, fills in derived
 * fields, journals the result, stores it, runs the registered callbacks and commits, unless an
 * open batch holds the commit back. A status load replaces the state as a whole, and takes the
 * waiting trades, the tags and the memos through the change of day. Trades that come before their
 * order wait in a cache which the order's input empties. Init must have run before anything else
 * is called.
 */
#include "front_core/front_core_impl.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "base/hwassert.h"
#include "foundation/config.h"
#include "foundation/soft_assert.h"
#include "front_core/account_helpers.h"
#include "front_core/checkpoint_records.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core_json.h"
#include "front_core/journal_extra.h"
#include "journal/journal_format.h"
#include "journal/journal_writer.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "rates/rate_service.h"

namespace lm {

using hwlib::future::OrderStatus;

// The journal names the trading status by its number in the run markers.
static_assert(static_cast<int>(CoreStatus::TRADING) == kTradingStatusCode);

namespace {

// Shared by both pre-trade checks, so that an order and an exercise order are refused with the
// same words.
constexpr char kNotTrading[] = "非交易状态, 无法下单";

// The address as a decimal text (0x1000 gives "4096"), used to name this core's listeners. It is
// unique only among objects alive at the same time.
std::string AddressKey(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Built in two steps because Init calls shared_from_this, which works only once a shared_ptr owns
// the object; called from the constructor it would throw.
std::shared_ptr<FrontCore> FrontCore::Create(boost::asio::io_context* io, std::shared_ptr<DBAccess> db,
                                             std::shared_ptr<MdService> md, std::shared_ptr<RateService> rates,
                                             std::shared_ptr<UserGroupRole> users, jotlog::Logger& logger,
                                             FrontCoreViewsBuilder builder) {
  auto core = std::make_shared<FrontCoreImpl>(io, std::move(db), std::move(md), std::move(rates), std::move(users),
                                              logger);
  core->Init(builder);
  return core;
}

// Only keeps the services. The database, the views and the listeners come in Init. The logger is a
// clone with the core's writer tag, so that its members and those of the caller's logger do not
// mix.
FrontCoreImpl::FrontCoreImpl(boost::asio::io_context* io, std::shared_ptr<DBAccess> db,
                             std::shared_ptr<MdService> md, std::shared_ptr<RateService> rates,
                             std::shared_ptr<UserGroupRole> users, jotlog::Logger& logger)
    : io_(io),
      db_access_(std::move(db)),
      md_service_(std::move(md)),
      rate_service_(std::move(rates)),
      users_(std::move(users)),
      logger_(logger.With(kWriterMember, kFrontCoreTag).Clone()) {}

FrontCoreImpl::~FrontCoreImpl() = default;

// Yields the condition's value after reporting a failure, and execution goes on: code that cannot
// continue has to branch on the result, as the inputs do to refuse a record.
#define FC_CHECK(cond) LM_SOFT_ASSERT(logger_, cond)
#define FC_CHECK_TEXT(cond, text) LM_SOFT_ASSERT_TEXT(logger_, cond, text)

// The order counts: the view manager and the builder are handed the database, so it comes first,
// and the listeners come after the parts, so that a quote or rate change finds the callbacks
// registered.
void FrontCoreImpl::Init(const FrontCoreViewsBuilder& builder) {
  // A missing service is reported here and does not stop the start; its listener is then left out
  // below.
  FC_CHECK(md_service_ && rate_service_);
  status_ = CoreStatus::NOT_INITED;
  trading_day_ = 0;
  db_ = std::make_shared<FrontCoreDb>(true, 1);
  // Until the data server takes reader 1 over, each publication catches it up: a reader
  // nobody drives would keep every version of every record in the log.
  db_->FollowReader(1);
  auto self = shared_from_this();
  view_manager_ = std::make_shared<FrontCoreViewManager>(self, db_, logger_);
  if (builder) parts_ = builder(self, md_service_, rate_service_, users_, db_, &snap_changed_, logger_);
  memo_manager_ = std::make_shared<hwlib::extension::MemoManager>();
  // The cast fixes which base's address is taken, as the bases of one object can have different
  // ones. InitMemo makes its key with the same cast.
  const std::string key = AddressKey(static_cast<FrontCore*>(this));
  std::weak_ptr<FrontCoreInterface> weak = self;
  // The listeners hold the core weakly. The core owns the services, so a strong pointer kept by a
  // service would close a cycle and neither would ever be freed. Once the core is gone, the lock
  // gives null and the listener does nothing.
  auto locked = [weak]() { return std::dynamic_pointer_cast<FrontCoreImpl>(weak.lock()); };
  if (md_service_) {
    md_service_->SetInstrumentChangeListener(key, [locked](std::shared_ptr<const hwlib::md::Instrument> ins) {
      if (auto core = locked()) core->InputQuote(std::move(ins));
    });
  }
  if (rate_service_) {
    rate_service_->SetMarginRateChangeListener(
        key, [locked](int64_t group_id, int trading_day, const std::string& symbol,
                      const hwlib::future::Direction& direction, const hwlib::future::PositionHedgeType& hedge) {
          auto core = locked();
          // A rate entered for another day, such as tomorrow's, must not change today's figures,
          // so it is passed over here.
          if (core && trading_day == core->GetTradingDay())
            static_cast<FrontCore&>(*core).InputMargin(group_id, symbol, direction, hedge);
        });
    rate_service_->SetCommissionRateChangeListener(
        key, [locked](int64_t group_id, int trading_day, const std::string& symbol,
                      const hwlib::future::Direction& direction, const hwlib::future::Offset& offset) {
          auto core = locked();
          if (core && trading_day == core->GetTradingDay())
            static_cast<FrontCore&>(*core).InputCommission(group_id, symbol, direction, offset);
        });
  }
  // Comes last, so that anything the builder's parts entered while being made does not count as a
  // change since the last snapshot.
  snap_changed_.exchange(false);
}

// ---- Journal ------------------------------------------------------------------------------

namespace {

// A record's JSON form written into a log line as the member's value itself (see
// journal_writer.h).
using RawJson = jotlog::JsonRawMessage<std::string>;

// The record's form (part 0) or its extra fields (part 1), written into the thread's scratch
// text of that part: a journal record costs no allocation once the scratch has grown. Compact:
// without the members at their default (an input's record, read into a default-made record).
template <typename T>
std::string& JournalScratch(const T& record, int part, bool compact) {
  // The reference returned points into this array: the next call on this thread for the same part
  // overwrites it. There are two texts because one journal line needs a record's form and its
  // extra fields together.
  thread_local std::string scratch[2];
  std::string& out = scratch[part];
  out.clear();
  if (part == 0 && compact) {
    AppendCompactFrontCoreJson(record, &out);
  } else if (part == 0) {
    AppendFrontCoreJson(record, &out);
  } else if (compact) {
    AppendCompactJournalExtra(record, &out);
  } else {
    AppendJournalExtra(record, &out);
  }
  return out;
}

}  // namespace

// Called once the derived fields are filled in and before the callbacks run, so that inputs made
// by a callback stand in the journal after the input that caused them.
template <typename T>
void FrontCoreImpl::JournalInput(const T& record, bool is_skip, const char* msg) {
  // One record per input, in the form the core stores without the members at their default:
  // its JSON is built once and the same line goes to the journal and, as its log copy, to the
  // log. Replaying the stored form gives the stored record again (the fields the core derives
  // are derived the same way).
  if (!jotlog::JournalEnabled()) return;
  std::string& form = JournalScratch(record, 0, true);
  WriteRecordInput(logger_, msg, form, is_skip, JournalScratch(record, 1, true));
}

// Unlike an input's line, a snapshot record's line spells out the members at their default too.
template <typename T>
void FrontCoreImpl::JournalSnap(const T& record, const char* msg) {
  if (!jotlog::JournalEnabled()) return;
  std::string& form = JournalScratch(record, 0, false);
  WriteRecordSnap(logger_, msg, form, JournalScratch(record, 1, false));
}

// Called on both sides of the modifier. A stored record with tags {a}, whose user now has {a, b},
// gets {a, b} from the first call; tags the modifier then sets itself are kept, as the second call
// fills only an empty set. A new record has no user key before the modifier, so only the second
// call can tag it.
template <typename T>
void FrontCoreImpl::ApplyTags(T& record, bool before_modifier) {
  // Before the modifier the record gets its user's tags; a record the modifier left without
  // tags (a new one, or a replayed record, whose form carries none) gets them after it, so
  // a replay ends with the tags the live input stored.
  if (record.user_key.empty() || (!before_modifier && !record.tags.empty())) return;
  // A user without an entry has no tags.
  auto it = tags_.find(std::string_view(record.user_key));
  if (it == tags_.end()) {
    record.tags.clear();
  } else {
    record.tags = it->second;
  }
}

// True means refused, and the caller must return at once. The caller passes its own condition text
// and line, and SoftCheck is called directly, because the macro would report this function's line
// for every input.
bool FrontCoreImpl::RefuseEmptyKey(const std::string& key, const char* fun, const char* expression, int line) {
  if (!key.empty()) return false;
  SoftCheck(false, logger_, expression, __FILE__, line);
  // Nothing is stored under an empty key: the input is refused.
  logger_.With("fun", fun).Warning("input refused: empty key");
  return true;
}

// With two nested batches the counter goes 2, 1, 0 and the commit comes at 0. An end without a
// begin is reported and leaves the counter as it was.
void FrontCoreImpl::EndInputs() {
  if (!FC_CHECK(input_batches_ > 0)) return;
  if (--input_batches_ == 0) db_->CommitTransaction();
}

// Opens a batch by hand around the inputs, so that their own commits are held back, then delivers
// everything in one commit. The status-load flag is raised only for that closing commit.
void FrontCoreImpl::InputRestored(const std::function<void()>& inputs) {
  if (!FC_CHECK(input_batches_ == 0)) {
    inputs();
    return;
  }
  db_->CommitTransaction();  // nothing of before goes out as no news
  ++input_batches_;
  // If an input throws, the counter must still come down: left at 1, it would hold back the
  // commits of all later inputs. Done disarms the guard, and the plain decrement below takes its
  // place.
  hwlib::UndoOnUnwind closing([this] { --input_batches_; });
  inputs();
  closing.Done();
  // Closed before the commit, so that the commit's callbacks find the counter back at 0 and not
  // inside a batch.
  --input_batches_;
  delivering_status_load_ = true;
  hwlib::UndoOnUnwind delivered([this] { delivering_status_load_ = false; });
  db_->CommitTransaction();
  delivered.Done();
  delivering_status_load_ = false;
}

// ---- Status and snapshots -----------------------------------------------------------------

namespace {

// The snapshot's records that the core stores, one per key: of two records of one key the one
// met later, as storing both in turn would keep. Journaling only what is kept lets a replay,
// whose set iterates in another order, keep the same record.
template <typename T>
std::vector<std::shared_ptr<T>> OnePerKey(const SnapType<T>& set, jotlog::Logger& logger) {
  std::vector<std::shared_ptr<T>> kept;
  // Maps a key to its place in kept. For A1, B1, A2, where A1 and A2 share a key, kept grows to
  // [A1, B1], and A2 then overwrites place 0, giving [A2, B1].
  std::unordered_map<std::string, size_t> at;
  for (const auto& record : set) {
    if constexpr (requires { record->is_real_account; }) {
      // Skipped before the key is noted, so that a real account's record cannot push out a front
      // record of the same key.
      if (record->is_real_account) continue;
    }
    auto [it, fresh] = at.emplace(record->GetKey(), kept.size());
    if (fresh) {
      kept.push_back(record);
      continue;
    }
    logger.With("fun", "SetStatus").With("key", it->first).Warning("snapshot holds two records of one key: one is kept");
    kept[it->second] = record;
  }
  return kept;
}

}  // namespace

// Makes room for a snapshot. SetStatus stores no real account's order, trade, position or account
// from it, so those stay in the database; deleted here, nothing in the load would bring them back.
void FrontCoreImpl::ClearNodeDb(bool day_changed) {
  // The tag argument only carries the record type; its value is not used.
  auto clear = [this](auto tag, bool real_accounts_too) {
    using T = decltype(tag);
    // The keys are copied first and the records deleted after the loop, so that the map is not
    // changed while it is walked.
    std::vector<std::string> keys;
    for (const auto& [key, node] : db_->GetReader(0)->GetNodeMap<T>()) {
      if (!node->content) continue;
      if constexpr (requires(const T& t) { t.is_real_account; }) {
        if (node->content->is_real_account && !real_accounts_too) continue;
      }
      keys.emplace_back(key);
    }
    for (const auto& key : keys) db_->DeleteRecord<T>(key);
  };
  clear(LmOrder{}, false);
  clear(LmTrade{}, false);
  clear(LmPosition{}, false);
  clear(LmAccount{}, false);
  // The exercise orders of every account come with the snapshot (a settled day's, a
  // checkpoint's); notices, bank records and transfer logs belong to their day.
  clear(LmExecOrder{}, true);
  // Loading the same day again, as when TRADING turns SETTLED, stops here and keeps these three
  // kinds of record.
  if (!day_changed) return;
  clear(LmNotice{}, true);
  clear(LmBank{}, true);
  clear(hwlib::future::TransferLog{}, true);
}

// Replaces the state in a fixed order: price the old state's quotes, journal the start marker, set
// day and status, clear, store the snapshot's records, journal the end marker, run the callbacks,
// commit. In the journal, the lines of one load therefore stand between its two markers.
void FrontCoreImpl::SetStatus(int trading_day, const CoreStatus& status, std::shared_ptr<FrontCoreSnap> snap) {
  FlushQuotes();  // the quotes of the status before
  // The load deletes the records it keeps and enters them again, in commits of its own and of
  // the accounts' inputs: the views hear them as new.
  delivering_status_load_ = true;
  hwlib::UndoOnUnwind unwinding([this] { delivering_status_load_ = false; });
  // Replaced, not merged: without a snapshot no transfer counts as held any longer.
  transfers_held_ = snap ? snap->transfers_held : HeldTransfers{};
  const std::string transfer_ids = TransferIdsJson(transfers_held_.ids);
  // The members gather on the logger until a line is written. Nothing else may be logged through
  // it between here and the Journal call below, or that record would carry them off.
  logger_.With(kTradingDayMember, trading_day)
      .With(kStatusMember, JournalWord(status))
      .With(kTransferIdsMember, RawJson(transfer_ids));
  // A negative count is left out of the line; a count of 0 is written.
  if (transfers_held_.older_count >= 0) {
    logger_.With(kTransfersHeldMember, static_cast<long>(transfers_held_.older_count));
  }
  logger_.Journal(kStatusLoadMessage);
  // Kept because three later steps depend on it: dropping the waiting trades, clearing the day's
  // own records, and setting up the memos on the first load.
  const int old_day = trading_day_;
  trading_day_ = trading_day;
  status_ = status;
  // First in the load's transaction: what follows is written in the new state, and other
  // readers learn the state with the records it comes with (trading_day_ is ahead of them).
  auto day = std::make_shared<LmCoreDay>();
  day->trading_day = trading_day;
  day->status = status;
  db_->ReplaceRecord(std::shared_ptr<const LmCoreDay>(std::move(day)));
  // Trades still waiting for an order belong to the day that ends here.
  if (old_day != trading_day || status == CoreStatus::SETTLED) {
    // The keys are copied because DropCachedTrades erases from the map this loop walks.
    std::vector<std::string> keys;
    for (const auto& [order_key, trades] : trade_cache_) keys.push_back(order_key);
    for (const auto& key : keys) DropCachedTrades(key, "day ended before the order arrived");
  }
  ClearNodeDb(old_day != trading_day);
  // A replayed state's lines are on file already in the form a load writes: copied as they
  // stand (its accounts' inputs below are written as usual).
  const bool copy_lines = snap && !snap->journal_lines.empty();
  if (copy_lines) {
    snap->journal_lines.ForEach([](std::string_view line) { jotlog::JournalLine(line); });
  }
  const auto journal_snap = [&](const auto& record, const char* msg) {
    // With copied lines the records are still stored below; only writing their lines again is left
    // out, as each would stand in the journal twice.
    if (!copy_lines) JournalSnap(record, msg);
  };
  if (snap) {
    for (const auto& order : OnePerKey(snap->orders, logger_)) {
      // These checks only report; they do not keep the record from being stored.
      FC_CHECK(!order->user_key.empty());
      FC_CHECK(!order->Symbol().empty());
      if (order->is_real_account) continue;
      journal_snap(*order, kOrderSnapMessage);
      // The database is handed the snapshot's own object, not a copy, so nobody may edit the
      // snapshot's records after the load.
      db_->ReplaceRecord(std::shared_ptr<const LmOrder>(order));
    }
    for (const auto& trade : OnePerKey(snap->trades, logger_)) {
      FC_CHECK(!trade->user_key.empty());
      FC_CHECK(!trade->Symbol().empty());
      if (trade->is_real_account) continue;
      journal_snap(*trade, kTradeSnapMessage);
      db_->ReplaceRecord(std::shared_ptr<const LmTrade>(trade));
    }
    for (const auto& account : OnePerKey(snap->accounts, logger_)) {
      FC_CHECK(!account->user_key.empty());
      if (account->is_real_account) continue;
      journal_snap(*account, kAccountSnapMessage);
      auto source = account;
      // Accounts go through their input, not straight into the database, because the account
      // callbacks have to hear of them; InputAccount runs these for a skip input too. Being a skip
      // input, it leaves the figures as the snapshot has them.
      InputAccount(account->GetKey(), [source](std::shared_ptr<LmAccount> a) { *a = *source; }, true);
    }
    for (const auto& position : OnePerKey(snap->positions, logger_)) {
      FC_CHECK(!position->user_key.empty());
      FC_CHECK(!position->Symbol().empty());
      if (position->is_real_account) continue;
      journal_snap(*position, kPositionSnapMessage);
      db_->ReplaceRecord(std::shared_ptr<const LmPosition>(position));
    }
    for (const auto& exec_order : OnePerKey(snap->exec_orders, logger_)) {
      journal_snap(*exec_order, kExecOrderSnapMessage);
      db_->ReplaceRecord(std::shared_ptr<const LmExecOrder>(exec_order));
    }
    for (const auto& notice : OnePerKey(snap->notices, logger_)) {
      journal_snap(*notice, kNoticeSnapMessage);
      db_->ReplaceRecord(std::shared_ptr<const LmNotice>(notice));
    }
  }
  // An empty snapshot (a fresh database, a kdp-mode start) opens the day like any other:
  // the views must learn the trading day.
  logger_.Journal(kStatusEndMessage);
  // Runs after the records are stored, so that a callback can read the whole new state, and before
  // the commit, so that what it writes goes out with the load. The commit is made directly and not
  // through CommitInputs: an open batch does not hold it back.
  CallAll(set_status_cbs_, trading_day, status);
  db_->CommitTransaction();
  unwinding.Done();
  delivering_status_load_ = false;
  // The load deleted records, which checkpoints do not see go.
  if (checkpoint_records_) checkpoint_records_->Reread();
  // Only the first load does this, as the memo view and its callback are to be set up once. It
  // needs the trading day, to read that day's memos, and the orders already stored, because the
  // memo view passes over a memo whose order is absent.
  if (old_day == 0) InitMemo();
  LoadTags();
}

std::function<std::string()> FrontCoreImpl::TakeCheckpoint(uint64_t from) {
  if (status_ != CoreStatus::TRADING) return {};
  // Kept only once checkpoints are taken: a day without them would keep every version written.
  if (!checkpoint_records_) checkpoint_records_ = CheckpointRecords::Create(db_);
  // Waiting trades are not in the database, so the checkpoint could not find them there. They are
  // copied by value because the returned function may run on another thread while the cache
  // changes here.
  std::vector<LmTrade> waiting;
  for (const auto& [order_key, trades] : trade_cache_) {
    for (const auto& trade : trades) waiting.push_back(*trade);
  }
  return checkpoint_records_->Take(trading_day_, JournalWord(status_.load()), transfers_held_, from,
                                   std::move(waiting));
}

// Reads through reader 0, so inputs of an open batch are already in it. Real accounts' records are
// included; notices and the held transfers are not filled in.
std::shared_ptr<FrontCoreSnap> FrontCoreImpl::GetCurrentSnap() {
  auto snap = std::make_shared<FrontCoreSnap>();
  auto reader = db_->GetReader(0);
  auto take = [&](auto& set, auto tag) {
    using T = decltype(tag);
    for (const auto& [key, node] : reader->GetNodeMap<T>()) {
      // The cast only fits the snapshot's pointer type. The object is the stored version, which
      // other readers may hold as well, so it must not be edited through the snapshot.
      if (node->content) set.insert(std::const_pointer_cast<T>(node->content));
    }
  };
  take(snap->accounts, LmAccount{});
  take(snap->positions, LmPosition{});
  take(snap->orders, LmOrder{});
  take(snap->trades, LmTrade{});
  take(snap->exec_orders, LmExecOrder{});
  return snap;
}

// ---- Record inputs ------------------------------------------------------------------------

template <typename T>
void FrontCoreImpl::FillInstrumentFields(T& record) {
  auto ins = md_service_ ? md_service_->GetInstrument(record.Symbol(), false) : nullptr;
  // An unknown instrument is reported and the record keeps the values it came with; the input
  // itself goes on.
  if (!FC_CHECK_TEXT(ins, "ins")) return;
  record.price_decs = ins->PriceDecs();
  record.product_id = ins->ProductID();
  record.volume_multiple = static_cast<int32_t>(ins->VolumeMultiple());
  if constexpr (std::is_same_v<T, LmTrade>) record.ins_class = ins->ProductClass();
}

// A trade takes only the user's text from its order's memo, whereas the order takes the whole
// memo. Without a memo the trade keeps what it has.
void FrontCoreImpl::FillTradeMemo(LmTrade& trade) {
  if (auto memo = memo_manager_->GetMemo(std::string_view(trade.user_key), trade.order_id)) {
    trade.memo.user_info = memo->memo.user_info;
  }
}

void FrontCoreImpl::InputOrder(const std::string& order_key, OrderModifier modifier, bool is_skip) {
  if (RefuseEmptyKey(order_key, "InputOrder", "!order_key.empty()", __LINE__)) return;
  auto reader = db_->GetReader(0);
  auto stored = reader->GetNode<LmOrder>(order_key);
  const bool known = stored && stored->content;
  const bool was_dead = known && stored->content->status == OrderStatus::DEAD;
  // NaN stands for "nothing to keep". On a non-skip input of a known order the frozen amounts
  // belong to the core, not to the modifier: with 1000 stored, a modifier that rewrites the whole
  // order with 0 still ends at 1000. A skip input stores the modifier's own amounts.
  const double kept_margin = known && !is_skip ? stored->content->frozen_margin : std::nan("");
  const double kept_commission = known && !is_skip ? stored->content->frozen_commission : std::nan("");

  // The edit is made on a copy because snapshots, checkpoints and other readers can hold the
  // stored version, which must not change under them. The other record inputs work the same way.
  auto order = known ? std::make_shared<LmOrder>(*stored->content) : std::make_shared<LmOrder>();
  ApplyTags(*order, true);
  modifier(order);
  ApplyTags(*order, false);
  // Refused before anything is journaled or stored, so that a replay does not meet the record
  // either.
  if (!FC_CHECK(!order->user_key.empty())) {
    logger_.With("fun", "InputOrder").With("order_key", order_key).Warning("input refused: order without user key");
    return;
  }
  if (!std::isnan(kept_margin)) order->frozen_margin = kept_margin;
  if (!std::isnan(kept_commission)) order->frozen_commission = kept_commission;
  FillInstrumentFields(*order);
  // A memo can be set before its order arrives. It then waits in the memo manager, and the order
  // picks it up here.
  if (auto memo = memo_manager_->GetMemo(std::string_view(order->user_key), order->order_id)) {
    order->memo = memo->memo;
    SetOrderMemo(std::string(order->user_key), order->order_id, memo->memo);
  }
  std::shared_ptr<const LmOrder> saved = order;
  JournalInput(*saved, is_skip, kOrderInputMessage);
  // The three cases are changes of life: born ALIVE, turned DEAD, revived. An ALIVE order that
  // stays ALIVE with more volume traded, or a new order that is DEAD already, is stored without
  // callbacks.
  const bool fire = !is_skip && ((!known && saved->status == OrderStatus::ALIVE) ||
                                 (known && saved->status == OrderStatus::DEAD && !was_dead) ||
                                 (was_dead && saved->status == OrderStatus::ALIVE));
  if (!fire) {
    db_->ReplaceRecord(saved);
  } else {
    // The views get the order before it is stored: the order view stores it once, with the
    // money it freezes; when no view has stored it, it is stored as it came.
    const std::string own_key = saved->GetKey();
    // The modifier fills in the fields the record's own key is made of, so that key can differ
    // from the one passed in. The callbacks store under the record's key, so the comparison has to
    // look there.
    auto node = own_key == order_key ? stored : reader->GetNode<LmOrder>(own_key);
    const auto before = node ? node->content : nullptr;
    CallAll(order_cbs_, saved);
    if (!node) node = reader->GetNode<LmOrder>(own_key);
    // A changed content pointer means that a callback stored its own version, which a plain store
    // would overwrite. For a new order there is no node and before is null: if a view stores it,
    // the node found above has content and nothing more is done; if none does, it is stored here.
    if (!node || node->content == before) db_->ReplaceRecord(saved);
    // Comes after the store, because the trade callbacks count on the order being known.
    if (saved->VolumeTrade() > 0) ProcessCachedTrade(saved);
  }
  if (!is_skip) {
    // A dead order takes no more trades: what still waits for it would wait forever.
    if (saved->status == OrderStatus::DEAD && trade_cache_.count(order_key)) {
      DropCachedTrades(order_key, "order is dead and its cached trades were not applied");
    }
  }
  CommitInputs();
}

// A node can remain without content, so the content decides: the key of a deleted trade counts as
// unknown and may be entered again.
bool FrontCoreImpl::TradeKnown(const std::string& trade_key) const {
  auto node = db_->GetReader(0)->GetNode<LmTrade>(trade_key);
  return node && node->content;
}

// The two kinds of input differ in more than the callbacks. A skip input edits the stored trade
// and may be repeated; a normal one starts from an empty record, is taken once per key, and leaves
// storing the trade to the callbacks.
void FrontCoreImpl::InputTrade(const std::string& trade_key, TradeModifier modifier, bool is_skip) {
  if (RefuseEmptyKey(trade_key, "InputTrade", "!trade_key.empty()", __LINE__)) return;
  if (is_skip) {
    auto stored = db_->GetReader(0)->GetNode<LmTrade>(trade_key);
    auto trade = stored && stored->content ? std::make_shared<LmTrade>(*stored->content) : std::make_shared<LmTrade>();
    modifier(trade);
    if (!FC_CHECK(!trade->user_key.empty())) {
      logger_.With("fun", "InputTrade").With("trade_key", trade_key).Warning("input refused: trade without user key");
      return;
    }
    FillTradeMemo(*trade);
    FillInstrumentFields(*trade);
    JournalInput(*trade, true, kTradeInputMessage);
    db_->ReplaceRecord(std::shared_ptr<const LmTrade>(trade));
    CommitInputs();
    return;
  }
  // One trade key is applied once: a second copy would double the position.
  if (TradeKnown(trade_key) || cached_trade_keys_.count(trade_key)) return;
  auto trade = std::make_shared<LmTrade>();
  modifier(trade);
  // A replayed trade brings the time the live core took it in.
  if (trade->input_datetime == 0) trade->input_datetime = hwlib::NowAsEpochNano();
  if (!FC_CHECK(!trade->user_key.empty())) {
    logger_.With("fun", "InputTrade").With("trade_key", trade_key).Warning("input refused: trade without user key");
    return;
  }
  FillTradeMemo(*trade);
  FillInstrumentFields(*trade);
  // Journaled before the order is looked up, so that a trade which has to wait is on file too.
  JournalInput(*trade, false, kTradeInputMessage);
  const std::string order_key = hwlib::future::OrderBase::MakeKey(std::string_view(trade->user_key), trade->order_id);
  FC_CHECK(!order_key.empty());
  auto order = db_->GetReader(0)->GetNode<LmOrder>(order_key);
  if (order && order->content) {
    CallAll(trade_cbs_, trade);
    CommitInputs();
    return;
  }
  trade_cache_[order_key].push_back(trade);
  // The key passed in must equal the trade's own GetKey, because that is what later takes it out
  // of this set. While it is in the set, a second copy of the trade is refused. Nothing was
  // written to the database, so there is no commit.
  cached_trade_keys_.insert(trade_key);
}

void FrontCoreImpl::ProcessCachedTrade(const std::shared_ptr<const LmOrder>& order) {
  if (trade_cache_.empty()) return;
  auto it = trade_cache_.find(order->GetKey());
  if (it == trade_cache_.end()) return;
  // The list is moved out and its entry erased before any callback runs: a callback may enter
  // inputs that change the cache, which could leave the iterator dangling. The commit is left to
  // InputOrder.
  auto trades = std::move(it->second);
  trade_cache_.erase(it);
  for (const auto& trade : trades) {
    const std::string key = trade->GetKey();
    cached_trade_keys_.erase(key);
    // A skip input may have stored the same trade while it waited.
    if (TradeKnown(key)) continue;
    CallAll(trade_cbs_, trade);
  }
}

// Gives up the trades waiting for one order, logging each in full so that it can be traced by
// hand. Does nothing when none wait.
void FrontCoreImpl::DropCachedTrades(const std::string& order_key, const char* why) {
  auto it = trade_cache_.find(order_key);
  if (it == trade_cache_.end()) return;
  for (const auto& trade : it->second) {
    cached_trade_keys_.erase(trade->GetKey());
    logger_.With("fun", "DropCachedTrades")
        .With("order_key", order_key)
        .With("trade", ToFrontCoreJson(*trade))
        .With("reason", why)
        .Warning("cached trade released");
  }
  trade_cache_.erase(it);
}

// Counts trades, not orders: one order with three trades waiting gives 3.
size_t FrontCoreImpl::CachedTradeCount() const { return cached_trade_keys_.size(); }

void FrontCoreImpl::InputPosition(const std::string& position_key, PositionModifier modifier, bool is_skip) {
  if (RefuseEmptyKey(position_key, "InputPosition", "!position_key.empty()", __LINE__)) return;
  // Raised before the checks below, so even a refused input marks the store as changed.
  snap_changed_.exchange(true);
  auto stored = db_->GetReader(0)->GetNode<LmPosition>(position_key);
  auto position =
      stored && stored->content ? std::make_shared<LmPosition>(*stored->content) : std::make_shared<LmPosition>();
  ApplyTags(*position, true);
  modifier(position);
  ApplyTags(*position, false);
  // Refused only when exchange and instrument are both empty; either one is enough to pass.
  if (!FC_CHECK_TEXT(!position->user_key.empty(), "!pos_node->Latest()->user_key.empty()") ||
      !FC_CHECK_TEXT(!position->exchange_id.empty() || !position->instrument_id.empty(),
                     "!pos_node->Latest()->Symbol().empty()")) {
    logger_.With("fun", "InputPosition").With("position_key", position_key).Warning("input refused: position without key");
    return;
  }
  FillInstrumentFields(*position);
  for (auto* sub : {&position->subpos_long_spec, &position->subpos_long_other, &position->subpos_short_spec,
                    &position->subpos_short_other}) {
    // A NaN would spread into every sum the price enters, and JSON has no number for it.
    if (std::isnan(sub->open_price)) sub->open_price = 0;
  }
  std::shared_ptr<const LmPosition> saved = position;
  JournalInput(*saved, is_skip, kPositionInputMessage);
  db_->ReplaceRecord(saved);
  // Runs after the store, so that a callback reading the database finds this version, and before
  // the commit, so that what it writes goes out with it.
  if (!is_skip) CallAll(position_cbs_, saved);
  CommitInputs();
}

void FrontCoreImpl::InputAccount(const std::string& account_key, AccountModifier modifier, bool is_skip) {
  if (RefuseEmptyKey(account_key, "InputAccount", "!account_key.empty()", __LINE__)) return;
  snap_changed_.exchange(true);
  auto stored = db_->GetReader(0)->GetNode<LmAccount>(account_key);
  auto account =
      stored && stored->content ? std::make_shared<LmAccount>(*stored->content) : std::make_shared<LmAccount>();
  ApplyTags(*account, true);
  modifier(account);
  ApplyTags(*account, false);
  if (!FC_CHECK_TEXT(!account->user_key.empty(), "!account_node->Latest()->user_key.empty()")) {
    logger_.With("fun", "InputAccount").With("account_key", account_key).Warning("input refused: account without user key");
    return;
  }
  // Comes after the modifier, so that the derived figures follow from what it left. A skip input
  // keeps its figures as delivered.
  if (!is_skip) RegulateAccount(account);
  std::shared_ptr<const LmAccount> saved = account;
  JournalInput(*saved, is_skip, kAccountInputMessage);
  db_->ReplaceRecord(saved);
  // Runs for skip inputs too, unlike the callbacks of positions and exercise orders. SetStatus
  // relies on this to announce the accounts it loads.
  CallAll(account_cbs_, saved);
  CommitInputs();
}

// Takes the record as the modifier leaves it: no tags, no instrument fields and no check of the
// user key.
void FrontCoreImpl::InputExecOrder(const std::string& order_key, ExecOrderModifier modifier, bool is_skip) {
  if (RefuseEmptyKey(order_key, "InputExecOrder", "!order_key.empty()", __LINE__)) return;
  auto stored = db_->GetReader(0)->GetNode<LmExecOrder>(order_key);
  auto order =
      stored && stored->content ? std::make_shared<LmExecOrder>(*stored->content) : std::make_shared<LmExecOrder>();
  modifier(order);
  std::shared_ptr<const LmExecOrder> saved = order;
  JournalInput(*saved, is_skip, kExecOrderInputMessage);
  db_->ReplaceRecord(saved);
  if (!is_skip) CallAll(exec_order_cbs_, saved);
  CommitInputs();
}

// Has no callbacks of its own; the notice view learns of the record through the commit.
void FrontCoreImpl::InputNotice(const std::string& key, NoticeModifier modifier) {
  if (RefuseEmptyKey(key, "InputNotice", "!key.empty()", __LINE__)) return;
  auto stored = db_->GetReader(0)->GetNode<LmNotice>(key);
  auto notice = stored && stored->content ? std::make_shared<LmNotice>(*stored->content) : std::make_shared<LmNotice>();
  modifier(notice);
  JournalInput(*notice, false, kNoticeInputMessage);
  db_->ReplaceRecord(std::shared_ptr<const LmNotice>(notice));
  CommitInputs();
}

// Writes no journal line, so replaying the journal does not bring bank records back.
void FrontCoreImpl::InputBank(const std::string& key, BankModifier modifier) {
  if (RefuseEmptyKey(key, "InputBank", "!key.empty()", __LINE__)) return;
  auto stored = db_->GetReader(0)->GetNode<LmBank>(key);
  auto bank = stored && stored->content ? std::make_shared<LmBank>(*stored->content) : std::make_shared<LmBank>();
  modifier(bank);
  db_->ReplaceRecord(std::shared_ptr<const LmBank>(bank));
  CommitInputs();
}

void FrontCoreImpl::InputTransfer(std::string key, TransferLogModifier modifier) {
  if (RefuseEmptyKey(key, "InputTransfer", "!key.empty()", __LINE__)) return;
  using hwlib::future::TransferLog;
  auto stored = db_->GetReader(0)->GetNode<TransferLog>(key);
  auto log = stored && stored->content ? std::make_shared<TransferLog>(*stored->content) : std::make_shared<TransferLog>();
  modifier(log);
  db_->ReplaceRecord(std::shared_ptr<const TransferLog>(log));
  CommitInputs();
}

// ---- Rate, commission, transfer and quote inputs ------------------------------------------

void FrontCoreImpl::InputMargin(long group_id, const std::string& symbol, const hwlib::future::Direction& direction,
                                const hwlib::future::PositionHedgeType& hedge) {
  // The line says which rate changed, not its new value. The callbacks get the same four values
  // and have to fetch the rate themselves.
  logger_.With(kGroupIdMember, group_id)
      .With(kMarginSymbolMember, symbol)
      .With(kDirectionMember, JournalWord(direction))
      .With(kHedgeMember, JournalWord(hedge))
      .Journal(kMarginInputMessage);
  CallAll(margin_cbs_, group_id, symbol, direction, hedge);
  CommitInputs();
}

// Works as InputMargin does, with the offset in place of the hedge type.
void FrontCoreImpl::InputCommission(long group_id, const std::string& symbol,
                                    const hwlib::future::Direction& direction, const hwlib::future::Offset& offset) {
  logger_.With(kGroupIdMember, group_id)
      .With(kCommissionSymbolMember, symbol)
      .With(kDirectionMember, JournalWord(direction))
      .With(kOffsetMember, JournalWord(offset))
      .Journal(kCommissionInputMessage);
  CallAll(commission_cbs_, group_id, symbol, direction, offset);
  CommitInputs();
}

// The amount is a step, not a total: entering 5 and then 3 adds 8, so a replay has to run each
// line exactly once.
void FrontCoreImpl::InputAdjustCommission(const std::string& account_key, double amount) {
  logger_.With(kAdjustAccountMember, account_key).With(kAdjustAmountMember, amount).Journal(kAdjustCommissionInputMessage);
  CallAll(adjust_cbs_, account_key, amount);
  CommitInputs();
}

void FrontCoreImpl::InputTransfer(const hwlib::future::TransferMoney& transfer, long lm_account_id,
                                  int64_t record_id) {
  const std::string text = ToFrontCoreJson(transfer);
  logger_.With(kInputKey, RawJson(text)).With(kAccountIdMember, lm_account_id);
  // The row's id goes into the same line as the transfer, so a replay learns both or neither. An
  // id of 0 leaves the set and the line without one.
  if (record_id > 0) {
    transfers_held_.ids.insert(record_id);
    logger_.With(kTransferIdMember, static_cast<long>(record_id));
  }
  logger_.Journal(kTransferInputMessage);
  CallAll(transfer_cbs_, transfer, lm_account_id);
  CommitInputs();
}

void FrontCoreImpl::InputQuote(std::shared_ptr<const hwlib::md::Instrument> instrument) {
  if (!FC_CHECK_TEXT(instrument, "ins")) return;
  const auto cls = instrument->ProductClass();
  if (cls != hwlib::md::ProductClass::FUTURE && cls != hwlib::md::ProductClass::OPTION) return;
  // A set, so ten changes of one symbol between two flushes cost a single re-pricing.
  pending_quotes_.insert(instrument->symbol);
}

void FrontCoreImpl::FlushQuotes() {
  if (pending_quotes_.empty() || jotlog::JournalFailed()) return;
  std::set<std::string> symbols;
  // Swapped out before the callbacks run, so that a symbol marked meanwhile goes into the empty
  // set and waits for the next flush, and the set being walked does not change.
  symbols.swap(pending_quotes_);
  for (const auto& symbol : symbols) CallAll(quote_cbs_, symbol);
  CommitInputs();
}

// ---- Checks and views ---------------------------------------------------------------------

bool FrontCoreImpl::CheckInsertOrderValidity(const hwlib::future::InsertOrder& order, std::string* msg) {
  // The status is tested first, so the checker is not asked outside TRADING. Here msg may be null.
  if (status_ != CoreStatus::TRADING) {
    if (msg) *msg = kNotTrading;
    return false;
  }
  return parts_.check_order ? parts_.check_order(order, msg) : true;
}

bool FrontCoreImpl::CheckInsertExecOrderValidity(const hwlib::future::InsertExecOrder& order, std::string* msg) {
  if (status_ != CoreStatus::TRADING) {
    if (msg) *msg = kNotTrading;
    return false;
  }
  return parts_.check_exec_order ? parts_.check_exec_order(order, msg) : true;
}

// The view getters only forward to the view manager, which Init creates, so they cannot be called
// before it.
std::shared_ptr<hwlib::NodeDbView<LmAccount>> FrontCoreImpl::GetAccountView() { return view_manager_->GetAccountView(); }
std::shared_ptr<hwlib::NodeDbView<LmPosition>> FrontCoreImpl::GetPositionView() {
  return view_manager_->GetPositionView();
}
std::shared_ptr<hwlib::NodeDbView<LmOrder>> FrontCoreImpl::GetOrderView() { return view_manager_->GetOrderView(); }
std::shared_ptr<hwlib::NodeDbView<LmExecOrder>> FrontCoreImpl::GetExecOrderView() {
  return view_manager_->GetExecOrderView();
}
std::shared_ptr<hwlib::NodeDbView<LmTrade>> FrontCoreImpl::GetTradeView() { return view_manager_->GetTradeView(); }
std::shared_ptr<hwlib::NodeDbView<LmNotice>> FrontCoreImpl::GetNoticeView() { return view_manager_->GetNoticeView(); }

// ---- Tags and memos -----------------------------------------------------------------------

std::set<std::string> FrontCoreImpl::GetTags(const std::string& user_key) const {
  // Returns a copy that later changes do not touch. An unknown user gets an empty set, and the
  // lookup adds no entry for them.
  auto it = tags_.find(user_key);
  return it == tags_.end() ? std::set<std::string>() : std::set<std::string>(it->second);
}

// Tags are only ever added here, and an empty set changes nothing. With {a, b} stored, {a, b}
// returns early, while {a} leaves the union as it is but saves it again. A failed save is logged
// and the tags still hold in memory; a record gets them at its next input.
void FrontCoreImpl::SetTags(const std::string& user_key, const std::set<std::string>& tags) {
  if (tags.empty()) return;
  auto it = tags_.find(user_key);
  if (it != tags_.end() && it->second == tags) return;
  auto& stored = tags_[user_key];
  stored.insert(tags.begin(), tags.end());
  std::string err;
  const bool ok = db_access_ && DBFrontCore(db_access_).SaveTag(trading_day_, user_key, stored, &err);
  if (ok) {
    logger_.With("fun", "SetTags")
        .With("user_key", user_key)
        .With("tags_count", static_cast<long>(stored.size()))
        .Info("saved tags");
  } else {
    logger_.With("fun", "SetTags").With("ret", db_access_ ? err : std::string("no database")).Info("failed to save tags");
  }
}

// The reason is set by InitMemo and LoadTags. If both fail in one load, the one about the tags
// stands, because LoadTags runs last.
bool FrontCoreImpl::DayLoaded(std::string* err) const {
  if (day_load_error_.empty()) return true;
  if (err) *err = day_load_error_;
  return false;
}

void FrontCoreImpl::LoadTags() {
  // Without a trading day or a database there is nothing to read, which does not count as a failed
  // load.
  if (trading_day_ == 0 || !db_access_) return;
  std::vector<DbTag> rows;
  if (std::string err; !DBFrontCore(db_access_).LoadTag(trading_day_, &rows, &err)) {
    day_load_error_ = "用户标签读取失败: " + err;
    logger_.With("fun", "LoadTags").With("trading_day", trading_day_.load()).With("error", err).Error("tags not loaded");
    return;
  }
  // A row replaces its user's whole set, and users without a row keep theirs. Only the tags are
  // moved out, so rows still has its size for the record below.
  for (auto& row : rows) tags_[row.user_key] = std::move(row.tags);
  logger_.With("fun", "LoadTags")
      .With("trading_day", trading_day_.load())
      .With("tags_count", static_cast<long>(rows.size()))
      .Info("loaded tags");
}

void FrontCoreImpl::InitMemo() {
  auto memo_db = memo_manager_->GetDb();
  std::weak_ptr<FrontCoreDb> weak_db = db_;
  // Lets through only memos whose order is stored, as OnMemoChanged needs one to work on. Memos of
  // unknown orders stay in the manager until InputOrder asks for them.
  memo_view_ = memo_db->GetReader(0)->CreateView<hwlib::extension::MemoDb>(
      [weak_db](const std::shared_ptr<const hwlib::extension::MemoDb>& memo) {
        auto db = weak_db.lock();
        if (!db) return false;
        auto node = db->GetReader(0)->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey(memo->user_key, memo->order_id));
        return node && node->content;
      },
      nullptr);
  std::weak_ptr<FrontCoreInterface> weak = shared_from_this();
  // Set before the rows are loaded, so that the commit at the end applies them to the stored
  // orders. The weak pointer keeps the view, which the core owns, from owning the core in turn.
  memo_view_->AfterCommit(AddressKey(static_cast<FrontCore*>(this)),
                          [weak](const std::shared_ptr<hwlib::ContentNode<hwlib::extension::MemoDb>>& node, bool) {
                            auto core = std::dynamic_pointer_cast<FrontCoreImpl>(weak.lock());
                            if (core && node->content) core->OnMemoChanged(node->content);
                          });
  if (!db_access_) return;
  std::vector<DbLmMemo> rows;
  if (std::string err; !DBFrontCore(db_access_).LoadOrderMemo(trading_day_, &rows, &err)) {
    day_load_error_ = "委托备注读取失败: " + err;
    logger_.With("fun", "InitMemo").With("trading_day", trading_day_.load()).With("error", err).Error("order memos not loaded");
    return;
  }
  // Set directly and not through SetOrderMemo, which would write each row just read back to the
  // database. One commit covers them all.
  for (const auto& row : rows) memo_manager_->SetMemo(row.user_key, row.order_id, row.memo);
  memo_manager_->Commit();
}

// Runs after a commit of the memo database and carries the memo over to the order and its trades.
// It journals nothing and runs no order or trade callbacks: after a restart the memos come from
// the database through InitMemo.
void FrontCoreImpl::OnMemoChanged(const std::shared_ptr<const hwlib::extension::MemoDb>& memo) {
  auto reader = db_->GetReader(0);
  auto order_node = reader->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey(memo->user_key, memo->order_id));
  if (!FC_CHECK_TEXT(order_node && order_node->content, "order_node")) return;
  auto order = std::make_shared<LmOrder>(*order_node->content);
  order->memo = memo->memo;
  db_->ReplaceRecord(std::shared_ptr<const LmOrder>(order));
  for (const auto& trade_key : order->trade_key_set) {
    auto trade_node = reader->GetNode<LmTrade>(trade_key);
    // A trade that already has the text is left alone, which spares its readers a new version with
    // nothing changed.
    if (!trade_node || !trade_node->content || trade_node->content->memo.user_info == memo->memo.user_info) continue;
    auto trade = std::make_shared<LmTrade>(*trade_node->content);
    trade->memo.user_info = memo->memo.user_info;
    db_->ReplaceRecord(std::shared_ptr<const LmTrade>(trade));
  }
  CommitInputs();
}

// Does not touch the order itself: the commit of the memo database triggers OnMemoChanged, which
// does. For an order not yet stored, the memo is kept and saved all the same.
void FrontCoreImpl::SetOrderMemo(const std::string& user_key, const std::string& order_id,
                                 const hwlib::future::MemoBase& memo) {
  // An unchanged memo is neither applied again nor saved again.
  auto current = memo_manager_->GetMemo(user_key, order_id);
  if (current && current->memo.user_info == memo.user_info && current->memo.memo_id == memo.memo_id) return;
  memo_manager_->SetMemo(user_key, order_id, memo);
  memo_manager_->Commit();
  if (db_access_) DBFrontCore(db_access_).SaveOrderMemo(trading_day_, user_key, order_id, memo, nullptr);
}

}  // namespace lm
