/*
 * Turns commits seen by a front core reader into history rows, live view updates and in-day
 * snapshots. A timer runs every 50 ms on a strand: each tick updates the reader, whose commit
 * callbacks write the rows, then updates the views, and when the interval is over stores a
 * snapshot. Rows that were stored before a restart are recognised by a highest index per user,
 * loaded before the first tick and reset on a new trading day. Callbacks, timer and posted work
 * hold weak pointers, so none of them keeps the server alive.
 */
#include "runtime/data_server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdio>

#include "db/db_access.h"
#include "db/postgres_adaptor.h"
#include "data_view/data_view_core.h"
#include "db_tables/db_open.h"
#include "foundation/config.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "front_core/front_core_db.h"
#include "front_core/lm_view_key.h"
#include "runtime/admin_alert.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

constexpr std::chrono::milliseconds kTickPeriod{50};

using FrontReader = FrontCoreDb::Reader;

// After Init the mutable state belongs to strand_ and has no lock; work from other threads has to
// go through Post. The exceptions are stopped_, which is atomic, and users_ and messages_, which
// the error listener uses on the main thread.
class DataServerImpl : public DataServer {
 public:
  DataServerImpl(boost::asio::io_context* io, boost::asio::io_context* main_io, std::shared_ptr<FrontCore> front_core,
                 jotlog::Logger& logger, std::shared_ptr<UserGroupRole> users, std::shared_ptr<MessageCore> messages)
      : io_(io),
        main_io_(main_io),
        strand_(boost::asio::make_strand(*io)),
        front_core_(std::move(front_core)),
        snap_changed_(front_core_->GetSnapChanged()),
        server_logger_(logger.Clone()),
        logger_(logger.With("c2", "data_server").Clone()),
        users_(std::move(users)),
        messages_(std::move(messages)) {}

  void Init();

  // Runs on the same strand as the tick, so fn never overlaps a tick or other posted work.
  void Post(std::function<void()> fn) override { boost::asio::post(strand_, std::move(fn)); }
  void InitTradingday() override;
  void CleanUp() override;
  // reader_ is set only after the database has opened, so it also tells whether Init got that far.
  bool Active() const override { return reader_ != nullptr; }
  std::weak_ptr<DataViewCore> GetDataViewCore() override { return data_views_; }

 private:
  bool OpenDb();
  void LoadIndexes();
  void Arm();
  void OnTimer();
  void SaveInDaySnap();
  // Gives -1 for a user who is not in the map, which lets every index from 0 up be written.
  int MaxIndex(const std::string& user_key) const {
    auto it = indexes_.find(user_key);
    return it == indexes_.end() ? -1 : it->second;
  }
  void OnOrder(const std::shared_ptr<hwlib::ContentNode<LmOrder>>& node);
  void OnTrade(const std::shared_ptr<hwlib::ContentNode<LmTrade>>& node);
  void OnExecOrder(const std::shared_ptr<hwlib::ContentNode<LmExecOrder>>& node);

  boost::asio::io_context* io_;
  boost::asio::io_context* main_io_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  // Must stay declared above snap_changed_, whose initialiser calls into it.
  std::shared_ptr<FrontCore> front_core_;
  std::atomic<bool>* snap_changed_;
  // Atomic because CleanUp sets it on the caller's thread while ticks read it on the strand.
  std::atomic<bool> stopped_{false};
  jotlog::Logger server_logger_;  // for the connection, which tags its own records
  jotlog::Logger logger_;
  int32_t snap_ticks_ = 0;
  std::shared_ptr<FrontReader> reader_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<DBFrontCore> store_;
  std::shared_ptr<DataViewCore> data_views_;
  std::shared_ptr<hwlib::NodeDbView<LmOrder>> order_view_;
  std::shared_ptr<hwlib::NodeDbView<LmExecOrder>> exec_order_view_;
  std::shared_ptr<hwlib::NodeDbView<LmTrade>> trade_view_;
  std::shared_ptr<hwlib::NodeDbView<LmAccount>> snap_account_view_;
  std::shared_ptr<hwlib::NodeDbView<LmPosition>> snap_position_view_;
  bool snap_records_changed_ = false;  // this reader took in an account or position write since the last snapshot
  std::shared_ptr<boost::asio::steady_timer> timer_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<MessageCore> messages_;
  // Highest order or trade index already stored per user; orders and trades are checked against
  // the same number.
  std::map<std::string, int32_t> indexes_;
};

bool DataServerImpl::OpenDb() {
  const CConfig& c = g_config;
  const db::DbSettings settings{c.db_driver, c.db_server, c.db_port, c.db_uid, c.db_password, c.db_name,
                                c.db_unix_socket_directories};
  std::string err;
  // The socket directory serves the main connection only; this one goes by host and port.
  db_ = db::OpenDatabase(settings, server_logger_, false, &err);
  if (!db_) {
    std::printf("连接数据库失败, 原因:%s\n", err.c_str());
    std::fflush(stdout);
    return false;
  }
  return true;
}

// Kept out of the constructor because weak_from_this gives an empty pointer until a shared_ptr
// owns the object. Each early return leaves the timer unarmed, so the server does no periodic
// work.
void DataServerImpl::Init() {
  if (!OpenDb()) return;
  if (db_->pg && messages_) {
    std::weak_ptr<DataServer> weak = weak_from_this();
    // The listener is held by the connection, which this object owns, so a strong pointer here
    // would form a cycle. The text arrives by reference and is copied into the posted task, which
    // runs later.
    db_->pg->SetErrorListener("db_server", [weak, main_io = main_io_](std::string& text) {
      // The users and the message core live on the main thread.
      boost::asio::post(*main_io, [weak, text] {
        auto self = std::static_pointer_cast<DataServerImpl>(weak.lock());
        if (self && self->users_ && self->messages_) SendAdminAlert(*self->users_, *self->messages_, text, true);
      });
    });
  }
  snap_ticks_ = 0;
  reader_ = front_core_->GetDb()->GetReader(1);
  store_ = std::make_shared<DBFrontCore>(db_);
  if (!reader_) return;
  data_views_ = std::make_shared<DataViewCore>(io_, reader_, logger_);
  // Has to come before the first tick: OnOrder and OnTrade would otherwise take rows stored before
  // a restart for new ones.
  LoadIndexes();
  // The object's address serves as a subscriber name that no other living server shares.
  const std::string subscriber = std::to_string(reinterpret_cast<uintptr_t>(this));
  std::weak_ptr<DataServer> weak = weak_from_this();
  auto self_of = [weak] { return std::static_pointer_cast<DataServerImpl>(weak.lock()); };
  order_view_ = reader_->CreateView<LmOrder>(LmViewKey::kLmOrder, true, nullptr);
  order_view_->AfterCommit(subscriber, [self_of](const auto& node, bool) {
    if (auto self = self_of()) self->OnOrder(node);
  });
  trade_view_ = reader_->CreateView<LmTrade>(LmViewKey::kLmTrade, true, nullptr);
  trade_view_->AfterCommit(subscriber, [self_of](const auto& node, bool) {
    if (auto self = self_of()) self->OnTrade(node);
  });
  exec_order_view_ = reader_->CreateView<LmExecOrder>(LmViewKey::kLmExecOrder, true, nullptr);
  exec_order_view_->AfterCommit(subscriber, [self_of](const auto& node, bool) {
    if (auto self = self_of()) self->OnExecOrder(node);
  });
  // The front core raises its flag when an input starts, before the write is committed,
  // so a tick can take the flag while this reader still lacks the write: what the reader
  // itself took in also calls for a snapshot, or the last change would never be saved.
  auto mark = [self_of](const auto&, bool) {
    if (auto self = self_of()) self->snap_records_changed_ = true;
  };
  // These two views only raise the mark; SaveInDaySnap reads the records from the reader's node
  // maps.
  snap_account_view_ = reader_->CreateView<LmAccount>({}, {});
  snap_account_view_->AfterCommit(subscriber, mark);
  snap_position_view_ = reader_->CreateView<LmPosition>({}, {});
  snap_position_view_->AfterCommit(subscriber, mark);
  timer_ = std::make_shared<boost::asio::steady_timer>(*io_);
  Arm();
}

// Asks for the last row by index of the user's orders and trades of the current day, and takes -1
// where there is none or the read failed. With a last order of 57 and a last trade of 60 the user
// gets 60, and anything numbered 60 or lower is then skipped as stored.
void DataServerImpl::LoadIndexes() {
  const int day = front_core_->GetTradingDay();
  for (const auto& [id, trader] : users_->GetTraderMap()) {
    if (!trader) continue;
    const std::string& user_key = trader->trader_name;
    const Where where = Where::Eq("trading_day", day) && Where::Eq("user_key", user_key);
    std::string err;
    bool ok = true;
    auto orders = db_->SelectSlice<DbOrderLog>(where, &err, -1, kSliceNoEnd, "index", &ok);
    const int max_order = ok && err.empty() && orders.size() == 1 ? static_cast<int>(orders.front().index) : -1;
    auto trades = db_->SelectSlice<DbTradeLog>(where, &err, -1, kSliceNoEnd, "index", &ok);
    const int max_trade = ok && err.empty() && trades.size() == 1 ? static_cast<int>(trades.front().index) : -1;
    indexes_[user_key] = std::max(max_order, max_trade);
    logger_.With("fun", "LoadIndexes")
        .With("user_key", user_key)
        .With("max_order_index", max_order)
        .With("max_trade_index", max_trade)
        .With("max_index", indexes_[user_key])
        .Info("load index");
  }
}

// Sets a single wait, so a tick must call this again to keep the timer going. The handler is bound
// to the strand, and does nothing when the wait was cancelled, the server is gone or stopped_ is
// set.
void DataServerImpl::Arm() {
  std::weak_ptr<DataServer> weak = weak_from_this();
  timer_->expires_after(kTickPeriod);
  timer_->async_wait(boost::asio::bind_executor(strand_, [weak](const boost::system::error_code& error) {
    auto self = std::static_pointer_cast<DataServerImpl>(weak.lock());
    if (!error && self && !self->stopped_) self->OnTimer();
  }));
}

void DataServerImpl::OnTimer() {
  if (stopped_) return;
  // Comes first because it brings in the commits: the history callbacks run from here, and the
  // views and the snapshot below read the updated nodes.
  reader_->UpdateData();
  if (g_config.system_mode == "lm") data_views_->UpdateCommit();
  const int32_t interval = g_config.snap_refresh_interval;
  // With an interval of 1 s, twenty ticks raise the count from 0 to 20; the next finds 20 * 50 =
  // 1000, no longer below 1000, and takes the snapshot. An interval of 0 tries one on every tick.
  if (snap_ticks_ * static_cast<int32_t>(kTickPeriod.count()) < interval * 1000) {
    ++snap_ticks_;
  } else {
    snap_ticks_ = 0;
    SaveInDaySnap();
  }
  // Armed only after the work is done, so a slow tick delays the next one instead of overlapping
  // it.
  Arm();
}

void DataServerImpl::SaveInDaySnap() {
  if (!snap_changed_) return;
  // Reads and clears in one atomic step, before the records are read. A change flagged after this
  // point stays raised for the next snapshot.
  const bool flagged = snap_changed_->exchange(false);
  if (!flagged && !snap_records_changed_) return;
  snap_records_changed_ = false;
  auto snap = std::make_shared<FrontCoreSnap>();
  for (const auto& [key, node] : reader_->GetNodeMap<LmAccount>()) {
    // Records are copied, so the snapshot shares no object with the reader's nodes.
    if (node && node->content) snap->accounts.insert(std::make_shared<LmAccount>(*node->content));
  }
  for (const auto& [key, node] : reader_->GetNodeMap<LmPosition>()) {
    if (node && node->content) snap->positions.insert(std::make_shared<LmPosition>(*node->content));
  }
  store_->SaveInDaySnap(front_core_->GetTradingDay(), snap, nullptr);
}

// Handles one committed state of an order. Outside TRADING status nothing is written. With a
// highest index of 12, order 12 is skipped and order 13 goes on to the IsTradeReady test; one that
// fails it is tested again at its next commit.
void DataServerImpl::OnOrder(const std::shared_ptr<hwlib::ContentNode<LmOrder>>& node) {
  if (front_core_->GetStatus() != CoreStatus::TRADING || !node->content) return;
  const auto& order = node->content;
  const int max_index = MaxIndex(order->UserKey());
  if (order->order_int <= max_index) {
    logger_.With("fun", "Init")
        .With("user_key", order->UserKey())
        .With("order_id", std::string(order->order_id))
        .With("index", order->order_int)
        .With("max_index", max_index)
        .Info("skip save orderlog");
    return;
  }
  if (order->IsTradeReady()) store_->SaveOrderLog(front_core_->GetTradingDay(), order, nullptr);
}

void DataServerImpl::OnTrade(const std::shared_ptr<hwlib::ContentNode<LmTrade>>& node) {
  if (front_core_->GetStatus() != CoreStatus::TRADING || !node->content) return;
  const auto& trade = node->content;
  const int max_index = MaxIndex(trade->UserKey());
  if (trade->trade_int <= max_index) {
    logger_.With("fun", "Init")
        .With("user_key", trade->UserKey())
        .With("exchange_trade_id", std::string(trade->exchange_trade_id))
        .With("index", trade->trade_int)
        .With("max_index", max_index)
        .Info("skip save tradelog");
    return;
  }
  const int day = front_core_->GetTradingDay();
  store_->SaveTradeLog(day, trade, nullptr);
  using hwlib::future::Offset;
  const bool closing =
      trade->offset == Offset::CLOSE || trade->offset == Offset::CLOSE_TODAY || trade->offset == Offset::CLOSE_YESTERDAY;
  // True for the commit at which the close logs go from empty to filled, including a first commit
  // that already carries them. A later commit of the same trade finds them in the previous
  // content, so the close rows are not written again.
  const bool first_close_logs =
      !trade->close_logs.empty() && (!node->prev_commit_content || node->prev_commit_content->close_logs.empty());
  if (closing && first_close_logs) store_->SaveCloseLog(day, trade, nullptr);
}

// Unlike orders and trades, these are checked against neither the core's status nor an index:
// every commit with content is saved.
void DataServerImpl::OnExecOrder(const std::shared_ptr<hwlib::ContentNode<LmExecOrder>>& node) {
  if (!node->content) return;
  store_->SaveExecOrderLog(front_core_->GetTradingDay(), node->content, nullptr);
}

void DataServerImpl::InitTradingday() {
  if (!reader_) return;
  // Must run before the indexes are reset, so that commits still waiting are compared with the old
  // day's numbers.
  reader_->UpdateData();
  data_views_->CleanUp();
  // Replacing the object lets weak pointers handed out by GetDataViewCore expire, so users have to
  // fetch a new one.
  data_views_ = std::make_shared<DataViewCore>(io_, reader_, logger_);
  for (auto& [user_key, index] : indexes_) {
    logger_.With("fun", "InitTradingday").With("user_key", user_key).With("max_index", index).Info("init index");
    index = -1;
  }
}

void DataServerImpl::CleanUp() {
  // The exchange lets only the first call go on. Ticks that begin after it return at once, while
  // one already running finishes before the posted work starts.
  if (stopped_.exchange(true)) return;
  // The record, like the timer, belongs to the data server's thread: a tick may be running.
  std::weak_ptr<DataServer> weak = weak_from_this();
  Post([weak] {
    auto self = std::static_pointer_cast<DataServerImpl>(weak.lock());
    if (!self) return;
    self->logger_.With("fun", "CleanUp").Info("data_server clean up");
    if (self->data_views_) self->data_views_->CleanUp();
    // A wait still pending ends with an error, and its handler then does not arm the timer again.
    if (self->timer_) self->timer_->cancel();
  });
}

}  // namespace

std::shared_ptr<DataServer> DataServer::Create(boost::asio::io_context* io, boost::asio::io_context* main_io,
                                               std::shared_ptr<FrontCore> front_core, jotlog::Logger& logger,
                                               std::shared_ptr<UserGroupRole> users,
                                               std::shared_ptr<MessageCore> message_core) {
  auto server = std::make_shared<DataServerImpl>(io, main_io, std::move(front_core), logger, std::move(users),
                                                 std::move(message_core));
  // The server is returned even when Init gave up early, so callers learn from Active, not from a
  // null pointer, whether it works.
  server->Init();
  return server;
}

}  // namespace lm
