#include "history/data_server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "db/db_access.h"
#include "db/postgres_adaptor.h"
#include "db_tables/db_open.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "front_core/front_core_db.h"
#include "front_core/lm_view_key.h"
#include "base/date_time.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

constexpr std::chrono::milliseconds kTickPeriod{50};
// A failing tick is retried after twice the previous delay, up to this.
constexpr std::chrono::milliseconds kMaxBackoff{5000};

using FrontReader = FrontCoreDb::Reader;

class DataServerImpl : public DataServer {
 public:
  DataServerImpl(boost::asio::io_context* io, boost::asio::io_context* main_io, std::shared_ptr<FrontCore> front_core,
                 jotlog::Logger& logger, std::shared_ptr<UserGroupRole> users, DataServerOptions options)
      : io_(io),
        main_io_(main_io),
        strand_(boost::asio::make_strand(*io)),
        front_core_(std::move(front_core)),
        snap_changed_(front_core_->GetSnapChanged()),
        server_logger_(logger.Clone()),
        logger_(logger.With("c2", "data_server").Clone()),
        stop_logger_(logger_.Clone()),
        users_(std::move(users)),
        options_(std::move(options)) {}

  // False, with the reason in err, when the connection did not open or the start could not read
  // the day's logged numbers.
  bool Init(std::string* err);

  void Published() override;
  void Post(std::function<void()> fn) override { boost::asio::post(strand_, std::move(fn)); }
  void InitTradingday() override;
  bool Flush(std::string* err) override;
  void CleanUp() override;
  void Follow(std::weak_ptr<ReaderFollower> follower) override {
    std::weak_ptr<DataServer> weak = weak_from_this();
    Post([weak, follower = std::move(follower)] {
      if (auto self = std::static_pointer_cast<DataServerImpl>(weak.lock())) self->follower_ = follower;
    });
  }
  bool Active() const override { return reader_ != nullptr; }
  std::shared_ptr<Reader> GetReader() const override { return reader_; }

 private:
  bool OpenDb(std::string* err);
  // The user keys of every trader; main thread (the users live there).
  std::vector<std::string> TraderKeys() const;
  // The start from the day reader 1 holds: the indexes of traders, the views that log. False,
  // nothing started, when the indexes could not be read.
  bool Start(const std::vector<std::string>& traders, std::string* err);
  // reader 1 takes in what the front core published (CatchUp); a data server waiting for the
  // day starts once it is due. False while it waits.
  bool CatchUpStarted();
  bool LoadIndexes(int day, const std::vector<std::string>& traders, std::string* err);
  // The front core's day and status that go with the records reader 1 holds (its LmCoreDay).
  struct DayState {
    int day = 0;
    CoreStatus status = CoreStatus::NOT_INITED;
  };
  static DayState StateOf(const std::shared_ptr<const LmCoreDay>& record);
  // reader 1 takes in what the front core committed; the states of the loads it took in
  // stamp the records written after them until the callbacks have run.
  void CatchUp();
  // The state a changed record of the current catch-up was last written in.
  const DayState& WrittenIn(const void* node) const;
  template <typename T>
  void StampWrites(const std::shared_ptr<hwlib::NodeDbView<T>>& view, const std::string& subscriber);
  void Arm(std::chrono::milliseconds delay);
  void OnTimer();
  void Tick();
  std::chrono::milliseconds OnTickFailure(const char* what);
  // Hands text to the alert on the main thread, unless the data server is gone by then.
  static void AlertOnMain(const std::weak_ptr<DataServer>& weak, boost::asio::io_context* main_io,
                          const std::string& text);
  void WriteHistory();
  void Backfill();
  // The exercise orders' rows of Backfill; returns how many were queued.
  size_t BackfillExecOrders(int day, int64_t now);
  void Drain();
  void SaveInDaySnap();
  // The highest number of user_key's rows of the day; a user key met first (a backend account's
  // own records are no trader's) is looked up in the tables and the pending rows.
  int32_t& MaxIndex(const std::string& user_key, int day);
  void OnOrder(const std::shared_ptr<hwlib::ContentNode<LmOrder>>& node);
  void OnTrade(const std::shared_ptr<hwlib::ContentNode<LmTrade>>& node);
  void OnExecOrder(const std::shared_ptr<hwlib::ContentNode<LmExecOrder>>& node);
  void QueueTrade(const LmTrade& trade, bool with_close_logs, int64_t now, int day);

  boost::asio::io_context* io_;
  boost::asio::io_context* main_io_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::shared_ptr<FrontCore> front_core_;
  std::atomic<bool>* snap_changed_;
  std::atomic<bool> stopped_{false};
  jotlog::Logger server_logger_;  // for the connection, which tags its own records
  jotlog::Logger logger_;  // the data server's thread's
  // The main thread's: a stop that stopped waiting records it while the drain may still log.
  jotlog::Logger stop_logger_;
  int32_t snap_ticks_ = 0;
  std::shared_ptr<FrontReader> reader_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<DBFrontCore> store_;
  // Main thread: created while the front core held commits back from reader 1, not yet told
  // they are published.
  bool waiting_ = false;
  bool started_ = false;
  // Set when the wait is over: the traders to start with (the next catch-up starts).
  std::optional<std::vector<std::string>> start_with_;
  std::weak_ptr<ReaderFollower> follower_;
  std::shared_ptr<hwlib::NodeDbView<LmOrder>> order_view_;
  std::shared_ptr<hwlib::NodeDbView<LmExecOrder>> exec_order_view_;
  std::shared_ptr<hwlib::NodeDbView<LmTrade>> trade_view_;
  std::shared_ptr<hwlib::NodeDbView<LmAccount>> snap_account_view_;
  std::shared_ptr<hwlib::NodeDbView<LmPosition>> snap_position_view_;
  std::shared_ptr<hwlib::NodeDbView<LmCoreDay>> day_view_;
  // The state reader 1 held at the start of the running catch-up, then every state a load of
  // it committed; between catch-ups only the current one.
  std::vector<DayState> states_{DayState{}};
  // The records written after a load in the running catch-up: the index of their state.
  std::unordered_map<const void*, size_t> written_in_;
  bool snap_records_changed_ = false;  // this reader took in an account or position write since the last snapshot
  std::shared_ptr<boost::asio::steady_timer> timer_;
  std::shared_ptr<UserGroupRole> users_;
  DataServerOptions options_;
  std::map<std::string, int32_t> indexes_;
  // The day LoadIndexes read: a user key without an entry has no row of that day in the tables
  // but those this data server writes, which pass its entry first.
  int loaded_day_ = 0;
  // Per user key, the trades (exchange trade id, exchange order id) of the day logged before
  // this run or by its backfill: a broker reporting one again after a restart, under a new
  // number when the restored core lacked it, gets no second row.
  std::map<std::string, std::set<std::pair<std::string, std::string>>> logged_trades_;
  std::set<std::pair<std::string, std::string>>& LoggedTrades(const std::string& user_key, int day);
  // History rows taken in from the reader and not yet stored: written in one batch a tick.
  DBFrontCore::HistoryRows pending_;
  bool backfilled_ = false;
  int failures_ = 0;       // ticks failed in a row
  bool alerted_ = false;   // the current run of failures has been reported
};

// The same database as the server's own connections, reached the same way (the socket directory
// when one is configured): a writer that went elsewhere would write the run's history nowhere.
bool DataServerImpl::OpenDb(std::string* err) {
  std::string why;
  db_ = db::OpenDatabase(options_.db, server_logger_, true, &why);
  if (!db_) *err = "数据服务连接数据库失败: " + why;
  return db_ != nullptr;
}

bool DataServerImpl::Init(std::string* err) {
  if (!OpenDb(err)) return false;
  if (db_->pg && options_.alert) {
    std::weak_ptr<DataServer> weak = weak_from_this();
    db_->pg->SetErrorListener("db_server", [weak, main_io = main_io_](std::string& text) {
      AlertOnMain(weak, main_io, text);
    });
  }
  snap_ticks_ = 0;
  reader_ = front_core_->GetDb()->GetReader(1);
  store_ = std::make_shared<DBFrontCore>(db_);
  if (!reader_) return true;
  // Reader 1 stands where the front core's last publication left it (the writer keeps it caught
  // up until this thread takes it over here). Commits held back from it are not on file: when
  // the run's state is among them (the journal failed before the run became ready), reader 1
  // holds no day, or part of one, to start from.
  if (front_core_->GetDb()->UnpublishedActionCount() == 0) {
    if (!Start(TraderKeys(), err)) return false;
  } else {
    waiting_ = true;
    logger_.With("fun", "Init").Warning("data_server waits for the front core's state on file");
  }
  timer_ = std::make_shared<boost::asio::steady_timer>(*io_);
  Arm(kTickPeriod);
  return true;
}

std::vector<std::string> DataServerImpl::TraderKeys() const {
  std::vector<std::string> keys;
  for (const auto& [id, trader] : users_->GetTraderMap()) {
    if (trader) keys.push_back(trader->trader_name);
  }
  return keys;
}

void DataServerImpl::Published() {
  if (!waiting_) return;
  waiting_ = false;
  std::weak_ptr<DataServer> weak = weak_from_this();
  Post([weak, traders = TraderKeys()]() mutable {
    if (auto self = std::static_pointer_cast<DataServerImpl>(weak.lock())) self->start_with_ = std::move(traders);
  });
}

bool DataServerImpl::CatchUpStarted() {
  CatchUp();
  // What reader 1 took in before the start is the restored day: the backfill's, as at once.
  if (!started_ && start_with_) {
    // Unread, the start waits: the tick fails and is tried again, and nothing is written meanwhile.
    std::string err;
    if (!Start(*start_with_, &err)) throw std::runtime_error(err);
    start_with_.reset();
  }
  return started_;
}

bool DataServerImpl::Start(const std::vector<std::string>& traders, std::string* err) {
  const auto day = reader_->GetNode<LmCoreDay>(LmCoreDay::kKey);
  const DayState state = StateOf(day ? day->content : nullptr);
  if (!LoadIndexes(state.day, traders, err)) return false;
  states_ = {state};
  const std::string subscriber = std::to_string(reinterpret_cast<uintptr_t>(this));
  std::weak_ptr<DataServer> weak = weak_from_this();
  auto self_of = [weak] { return std::static_pointer_cast<DataServerImpl>(weak.lock()); };
  day_view_ = reader_->CreateView<LmCoreDay>({}, {});
  day_view_->OnUpdate(subscriber, [self_of](const auto& node) {
    if (auto self = self_of()) self->states_.push_back(StateOf(node->content));
  });
  order_view_ = reader_->CreateView<LmOrder>(LmViewKey::kLmOrder, true, nullptr);
  StampWrites(order_view_, subscriber);
  order_view_->AfterCommit(subscriber, [self_of](const auto& node, bool) {
    if (auto self = self_of()) self->OnOrder(node);
  });
  trade_view_ = reader_->CreateView<LmTrade>(LmViewKey::kLmTrade, true, nullptr);
  StampWrites(trade_view_, subscriber);
  trade_view_->AfterCommit(subscriber, [self_of](const auto& node, bool) {
    if (auto self = self_of()) self->OnTrade(node);
  });
  exec_order_view_ = reader_->CreateView<LmExecOrder>(LmViewKey::kLmExecOrder, true, nullptr);
  StampWrites(exec_order_view_, subscriber);
  exec_order_view_->AfterCommit(subscriber, [self_of](const auto& node, bool) {
    if (auto self = self_of()) self->OnExecOrder(node);
  });
  // The front core raises its flag when an input starts, before the write is committed,
  // so a tick can take the flag while this reader still lacks the write: what the reader
  // itself took in also calls for a snapshot, or the last change would never be saved.
  auto mark = [self_of](const auto&, bool) {
    if (auto self = self_of()) self->snap_records_changed_ = true;
  };
  snap_account_view_ = reader_->CreateView<LmAccount>({}, {});
  snap_account_view_->AfterCommit(subscriber, mark);
  snap_position_view_ = reader_->CreateView<LmPosition>({}, {});
  snap_position_view_->AfterCommit(subscriber, mark);
  started_ = true;
  return true;
}

DataServerImpl::DayState DataServerImpl::StateOf(const std::shared_ptr<const LmCoreDay>& record) {
  return record ? DayState{record->trading_day, record->status} : DayState{};
}

template <typename T>
void DataServerImpl::StampWrites(const std::shared_ptr<hwlib::NodeDbView<T>>& view, const std::string& subscriber) {
  std::weak_ptr<DataServer> weak = weak_from_this();
  view->OnUpdate(subscriber, [weak](const auto& node) {
    auto self = std::static_pointer_cast<DataServerImpl>(weak.lock());
    if (self && self->states_.size() > 1) self->written_in_[node.get()] = self->states_.size() - 1;
  });
}

void DataServerImpl::CatchUp() {
  struct Settle {
    DataServerImpl* self;
    ~Settle() {
      self->states_.erase(self->states_.begin(), self->states_.end() - 1);
      self->written_in_.clear();
    }
  } settle{this};
  reader_->UpdateData();
}

const DataServerImpl::DayState& DataServerImpl::WrittenIn(const void* node) const {
  // Unstamped: written before the catch-up's first load, in the state it started with.
  auto it = written_in_.find(node);
  return states_[it == written_in_.end() ? 0 : it->second];
}

bool DataServerImpl::LoadIndexes(int day, const std::vector<std::string>& traders, std::string* err) {
  // One grouped read per table for every user of the day: a read per trader would read the
  // day's rows once per trader.
  std::map<std::string, DBFrontCore::MaxIndex> logged;
  std::string why;
  if (!store_->LoadMaxIndexes(day, &logged, &why)) {
    logger_.With("fun", "LoadIndexes").With("trading_day", day).With("error", why).Error("index not loaded");
    *err = "历史记录序号读取失败: " + why;
    return false;
  }
  loaded_day_ = day;
  for (const std::string& user_key : traders) logged.try_emplace(user_key);
  for (const auto& [user_key, max] : logged) {
    indexes_[user_key] = max.Max();
    logger_.With("fun", "LoadIndexes")
        .With("user_key", user_key)
        .With("max_order_index", max.order)
        .With("max_trade_index", max.trade)
        .With("max_index", indexes_[user_key])
        .Info("load index");
  }
  return true;
}

int32_t& DataServerImpl::MaxIndex(const std::string& user_key, int day) {
  auto it = indexes_.find(user_key);
  if (it != indexes_.end()) return it->second;
  int max_order = -1;
  int max_trade = -1;
  std::string err;
  // Of the loaded day the tables hold no row of this key (LoadIndexes read them all); of
  // another day they are read. Unread, everything above -1 is logged: a row twice rather than none.
  if (day != loaded_day_ && !store_->LoadMaxIndex(day, user_key, &max_order, &max_trade, &err)) {
    logger_.With("fun", "MaxIndex").With("user_key", user_key).With("error", err).Error("max index not loaded");
  }
  int32_t max = std::max(max_order, max_trade);
  for (const auto& row : pending_.orders) {
    if (std::string_view(row.user_key) == user_key) max = std::max(max, static_cast<int32_t>(row.index));
  }
  for (const auto& row : pending_.trades) {
    if (std::string_view(row.user_key) == user_key) max = std::max(max, static_cast<int32_t>(row.index));
  }
  logger_.With("fun", "MaxIndex").With("user_key", user_key).With("max_index", max).Info("load index");
  return indexes_.emplace(user_key, max).first->second;
}

std::set<std::pair<std::string, std::string>>& DataServerImpl::LoggedTrades(const std::string& user_key, int day) {
  auto it = logged_trades_.find(user_key);
  if (it != logged_trades_.end()) return it->second;
  auto& have = logged_trades_[user_key];
  std::vector<DbTradeLog> logged;
  std::string err;
  if (!store_->LoadTradeLog(day, user_key, &logged, &err)) {
    logger_.With("fun", "LoggedTrades").With("user_key", user_key).With("error", err).Error("trade log not loaded");
  }
  for (const auto& row : logged) have.emplace(row.exchange_trade_id, row.exchange_order_id);
  return have;
}

void DataServerImpl::Arm(std::chrono::milliseconds delay) {
  std::weak_ptr<DataServer> weak = weak_from_this();
  timer_->expires_after(delay);
  timer_->async_wait(boost::asio::bind_executor(strand_, [weak](const boost::system::error_code& error) {
    auto self = std::static_pointer_cast<DataServerImpl>(weak.lock());
    if (!error && self && !self->stopped_) self->OnTimer();
  }));
}

void DataServerImpl::OnTimer() {
  if (stopped_) return;
  // Whatever a tick throws, the next one comes: one failure must not end the history rows
  // and snapshots for the rest of the day (nor leave reader 1 holding every version).
  std::chrono::milliseconds next = kTickPeriod;
  try {
    Tick();
    if (failures_ > 0) {
      logger_.With("fun", "OnTimer").With("failures", failures_).Info("data_server tick recovered");
      failures_ = 0;
      alerted_ = false;
    }
  } catch (const std::exception& e) {
    next = OnTickFailure(e.what());
  } catch (...) {
    next = OnTickFailure("unknown exception");
  }
  Arm(next);
}

void DataServerImpl::AlertOnMain(const std::weak_ptr<DataServer>& weak, boost::asio::io_context* main_io,
                                 const std::string& text) {
  // Whoever is alerted (the users, the message core) lives on the main thread.
  boost::asio::post(*main_io, [weak, text] {
    auto self = std::static_pointer_cast<DataServerImpl>(weak.lock());
    if (self && self->options_.alert) self->options_.alert(text);
  });
}

std::chrono::milliseconds DataServerImpl::OnTickFailure(const char* what) {
  ++failures_;
  logger_.With("fun", "OnTimer").With("failures", failures_).With("pending_rows", pending_.size())
      .With("error", what).Error("data_server tick failed");
  if (!alerted_) {
    alerted_ = true;
    AlertOnMain(weak_from_this(), main_io_, std::string("数据服务写入失败, 将重试: ") + what);
  }
  auto delay = kTickPeriod;
  for (int i = 1; i < failures_ && delay < kMaxBackoff; ++i) delay *= 2;
  return std::min(delay, kMaxBackoff);
}

void DataServerImpl::Tick() {
  if (!CatchUpStarted()) {
    if (auto follower = follower_.lock()) follower->OnCatchUp();
    return;
  }
  if (!backfilled_) Backfill();
  WriteHistory();
  if (auto follower = follower_.lock()) follower->OnCatchUp();
  const int32_t interval = options_.snap_refresh_interval;
  if (snap_ticks_ * static_cast<int32_t>(kTickPeriod.count()) < interval * 1000) {
    ++snap_ticks_;
  } else {
    snap_ticks_ = 0;
    SaveInDaySnap();
  }
}

void DataServerImpl::WriteHistory() {
  if (pending_.empty()) return;
  if (options_.before_write) options_.before_write();
  std::string err;
  const size_t rows = pending_.size();
  // The rows stay pending on a failure and go with the next tick's.
  if (!store_->SaveHistory(&pending_, &err)) {
    throw std::runtime_error("history rows not stored (" + std::to_string(rows) + "): " + err);
  }
}

// The front core restored before this data server started: its records never pass the views
// of reader 1 (they were committed before), and an earlier run of the day may have been killed
// with their rows still pending. Once reader 1 has caught up, whatever the tables (and the rows
// pending here) lack is written: each order's and exercise order's final state and each trade.
void DataServerImpl::Backfill() {
  backfilled_ = true;
  const DayState& state = states_.back();
  if (state.status != CoreStatus::TRADING) return;
  const int day = state.day;
  std::map<std::string, std::vector<std::shared_ptr<const LmOrder>>> orders;
  std::map<std::string, std::vector<std::shared_ptr<const LmTrade>>> trades;
  for (const auto& [key, node] : reader_->GetNodeMap<LmOrder>()) {
    if (node && node->content && node->content->IsTradeReady()) orders[node->content->UserKey()].push_back(node->content);
  }
  for (const auto& [key, node] : reader_->GetNodeMap<LmTrade>()) {
    if (node && node->content) trades[node->content->UserKey()].push_back(node->content);
  }
  using State = std::tuple<hwlib::future::OrderStatus, int, int, int>;
  auto state_of = [](const auto& row) {
    return State{row.status, row.volume_left, row.volume_trade, row.trade_total_volume};
  };
  // What the tables hold of the users restored: one read of a few columns per table for the
  // day, not a read of whole rows per user.
  std::map<std::string, std::map<std::string, State>> last;  // user key -> order id -> newest row
  std::string err;
  if (!store_->LoadOrderLogStates(
          day,
          [&](const DBFrontCore::LoggedOrderState& row) {
            if (orders.count(row.user_key)) last[row.user_key][row.order_id] = state_of(row);
          },
          &err)) {
    throw std::runtime_error(err);
  }
  std::map<std::string, std::set<std::pair<std::string, std::string>>> logged;  // user key -> trades
  if (!store_->LoadTradeLogKeys(
          day,
          [&](const DBFrontCore::LoggedTrade& row) {
            if (trades.count(row.user_key)) logged[row.user_key].emplace(row.exchange_trade_id, row.exchange_order_id);
          },
          &err)) {
    throw std::runtime_error(err);
  }
  const int64_t now = hwlib::NowAsEpochNano();
  size_t order_rows = 0;
  size_t trade_rows = 0;
  for (const auto& [user_key, list] : orders) {
    auto& newest = last[user_key];
    for (const auto& row : pending_.orders) {
      if (std::string_view(row.user_key) == user_key) newest[row.order_id] = state_of(row);
    }
    for (const auto& order : list) {
      DbOrderLog row = DBFrontCore::OrderLogRow(day, *order, now);
      auto it = newest.find(order->order_id);
      if (it != newest.end() && it->second == state_of(row)) continue;
      pending_.orders.push_back(std::move(row));
      ++order_rows;
      // Logged now: the same state committed again (a broker reporting it again at a login)
      // is not logged twice.
      int32_t& max = MaxIndex(user_key, day);
      max = std::max(max, order->order_int);
    }
  }
  for (const auto& [user_key, list] : trades) {
    // What the tables hold is what LoggedTrades would read of them now.
    logged_trades_.try_emplace(user_key, logged[user_key]);
    std::set<std::pair<std::string, std::string>> have = std::move(logged[user_key]);
    for (const auto& row : pending_.trades) {
      if (std::string_view(row.user_key) == user_key) have.emplace(row.exchange_trade_id, row.exchange_order_id);
    }
    for (const auto& trade : list) {
      if (have.count({trade->exchange_trade_id, trade->exchange_order_id})) continue;
      int32_t& max = MaxIndex(user_key, day);
      max = std::max(max, trade->trade_int);
      LoggedTrades(user_key, day).emplace(trade->exchange_trade_id, trade->exchange_order_id);
      QueueTrade(*trade, true, now, day);
      ++trade_rows;
    }
  }
  const size_t exec_rows = BackfillExecOrders(day, now);
  if (order_rows + trade_rows + exec_rows > 0) {
    logger_.With("fun", "Backfill").With("orders", order_rows).With("trades", trade_rows)
        .With("exec_orders", exec_rows).Info("history rows missing after restart");
  }
}

size_t DataServerImpl::BackfillExecOrders(int day, int64_t now) {
  using State = std::tuple<std::string, std::string, hwlib::future::ExecOrderResultType, std::string>;
  auto state_of = [](const auto& r) {
    return State{std::string(r.user_key), r.exec_order_id, r.exec_result, r.exchange_exec_order_sysid};
  };
  std::vector<DbExecOrderLog> logged;
  std::string err;
  if (!store_->LoadExecOrderLog(day, &logged, &err)) throw std::runtime_error(err);
  std::set<State> have;
  for (const auto& row : logged) have.insert(state_of(row));
  for (const auto& row : pending_.exec_orders) have.insert(state_of(row));
  size_t rows = 0;
  for (const auto& [key, node] : reader_->GetNodeMap<LmExecOrder>()) {
    if (!node || !node->content || have.count(state_of(*node->content))) continue;
    pending_.exec_orders.push_back(DBFrontCore::ExecOrderLogRow(day, *node->content, now));
    ++rows;
  }
  return rows;
}

void DataServerImpl::SaveInDaySnap() {
  if (!snap_changed_) return;
  const bool flagged = snap_changed_->exchange(false);
  if (!flagged && !snap_records_changed_) return;
  snap_records_changed_ = false;
  auto snap = std::make_shared<FrontCoreSnap>();
  for (const auto& [key, node] : reader_->GetNodeMap<LmAccount>()) {
    if (node && node->content) snap->accounts.insert(std::make_shared<LmAccount>(*node->content));
  }
  for (const auto& [key, node] : reader_->GetNodeMap<LmPosition>()) {
    if (node && node->content) snap->positions.insert(std::make_shared<LmPosition>(*node->content));
  }
  store_->SaveInDaySnap(states_.back().day, snap, nullptr);
}

void DataServerImpl::OnOrder(const std::shared_ptr<hwlib::ContentNode<LmOrder>>& node) {
  const DayState& state = WrittenIn(node.get());
  if (state.status != CoreStatus::TRADING || !node->content) return;
  const auto& order = node->content;
  const int max_index = MaxIndex(order->UserKey(), state.day);
  if (order->order_int <= max_index) return;  // logged by an earlier run of the day (or backfilled)
  if (order->IsTradeReady()) {
    pending_.orders.push_back(DBFrontCore::OrderLogRow(state.day, *order, hwlib::NowAsEpochNano()));
  }
}

void DataServerImpl::OnTrade(const std::shared_ptr<hwlib::ContentNode<LmTrade>>& node) {
  const DayState& state = WrittenIn(node.get());
  if (state.status != CoreStatus::TRADING || !node->content) return;
  const auto& trade = node->content;
  if (trade->trade_int <= MaxIndex(trade->UserKey(), state.day)) return;
  const bool first_close_logs =
      !trade->close_logs.empty() && (!node->prev_commit_content || node->prev_commit_content->close_logs.empty());
  if (!first_close_logs &&
      LoggedTrades(trade->UserKey(), state.day).count({trade->exchange_trade_id, trade->exchange_order_id}) > 0) {
    return;
  }
  QueueTrade(*trade, first_close_logs, hwlib::NowAsEpochNano(), state.day);
}

void DataServerImpl::QueueTrade(const LmTrade& trade, bool with_close_logs, int64_t now, int day) {
  // The trade carries its order's tags; the order is read from the replica, not the table.
  std::set<std::string> tags;
  if (auto order = reader_->GetNode<LmOrder>(LmOrder::MakeKey(trade.UserKey(), trade.order_id))) {
    if (order->content) tags = order->content->tags;
  }
  pending_.trades.push_back(DBFrontCore::TradeLogRow(day, trade, tags, now));
  using hwlib::future::Offset;
  const bool closing =
      trade.offset == Offset::CLOSE || trade.offset == Offset::CLOSE_TODAY || trade.offset == Offset::CLOSE_YESTERDAY;
  if (closing && with_close_logs) DBFrontCore::CloseLogRows(day, trade, tags, now, &pending_.closes, nullptr);
}

void DataServerImpl::OnExecOrder(const std::shared_ptr<hwlib::ContentNode<LmExecOrder>>& node) {
  if (!node->content) return;
  pending_.exec_orders.push_back(
      DBFrontCore::ExecOrderLogRow(WrittenIn(node.get()).day, *node->content, hwlib::NowAsEpochNano()));
}

void DataServerImpl::InitTradingday() {
  if (!reader_) return;
  try {
    CatchUpStarted();
  } catch (const std::exception& e) {
    // A start still waiting for the logged numbers starts at a later tick, on the new day.
    logger_.With("fun", "InitTradingday").With("error", e.what()).Error("catch-up before the day switch failed");
  }
  if (auto follower = follower_.lock()) follower->OnTradingDay();
  logged_trades_.clear();
  for (auto& [user_key, index] : indexes_) {
    logger_.With("fun", "InitTradingday").With("user_key", user_key).With("max_index", index).Info("init index");
    index = -1;
  }
}

void DataServerImpl::Drain() {
  // Takes in what the front core published last and writes every pending row; a failure
  // gets a few more tries (a busy database), then what is left is reported.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      if (!CatchUpStarted()) return;
      if (!backfilled_) Backfill();
      WriteHistory();
      return;
    } catch (const std::exception& e) {
      logger_.With("fun", "Drain").With("attempt", attempt).With("error", e.what()).Error("history rows not stored");
    } catch (...) {
      logger_.With("fun", "Drain").With("attempt", attempt).Error("history rows not stored");
    }
  }
  logger_.With("fun", "Drain").With("pending_rows", pending_.size()).Error("history rows left unwritten at stop");
}

bool DataServerImpl::Flush(std::string* err) {
  if (!reader_ || stopped_) return true;
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> finished = done->get_future();
  std::weak_ptr<DataServer> weak = weak_from_this();
  Post([weak, done] {
    auto self = std::static_pointer_cast<DataServerImpl>(weak.lock());
    std::string error;
    if (self && !self->stopped_) {
      try {
        if (self->CatchUpStarted()) {
          if (!self->backfilled_) self->Backfill();
          self->WriteHistory();
        }
        if (auto follower = self->follower_.lock()) follower->OnCatchUp();
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "unknown exception";
      }
    }
    done->set_value(error);
  });
  if (finished.wait_for(options_.drain_wait) != std::future_status::ready) {
    *err = "history rows not written in time";
    return false;
  }
  try {
    *err = finished.get();
  } catch (const std::future_error& e) {
    *err = e.what();  // the task was dropped unrun
  }
  return err->empty();
}

void DataServerImpl::CleanUp() {
  if (stopped_.exchange(true)) return;
  // The record, like the timer, belongs to the data server's thread: a tick may be running.
  // The stop waits (boundedly) for the backlog, so that a clean stop loses no history row.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::weak_ptr<DataServer> weak = weak_from_this();
  Post([weak, done] {
    auto self = std::static_pointer_cast<DataServerImpl>(weak.lock());
    if (self) {
      self->logger_.With("fun", "CleanUp").Info("data_server clean up");
      if (self->reader_) self->Drain();
      if (auto follower = self->follower_.lock()) follower->OnStop();
      if (self->timer_) self->timer_->cancel();
    }
    done->set_value();
  });
  if (finished.wait_for(options_.drain_wait) != std::future_status::ready) {
    stop_logger_.With("fun", "CleanUp").Error("data_server clean up did not finish in time");
  }
}

}  // namespace

std::shared_ptr<DataServer> DataServer::Create(boost::asio::io_context* io, boost::asio::io_context* main_io,
                                               std::shared_ptr<FrontCore> front_core, jotlog::Logger& logger,
                                               std::shared_ptr<UserGroupRole> users, DataServerOptions options,
                                               std::string* err) {
  auto server = std::make_shared<DataServerImpl>(io, main_io, std::move(front_core), logger, std::move(users),
                                                 std::move(options));
  std::string why;
  if (!server->Init(&why)) {
    if (err) *err = why;
    return nullptr;
  }
  return server;
}

}  // namespace lm
