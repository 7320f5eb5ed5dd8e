#include "runtime/main_server.h"
#include "runtime/server_main.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "admin_api/admin_api.h"
#include "allocation/position_divider.h"
#include "base/date_time.h"
#include "condition_order/condition_order_service.h"
#include "db/db_access.h"
#include "db_tables/db_open.h"
#include "db_tables/schema.h"
#include "foundation/config.h"
#include "foundation/exe_path.h"
#include "foundation/trading_calendar.h"
#include "front/front_server.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "front_views/front_views.h"
#include "jotlog/jotlog.h"
#include "jotlog/journal_file.h"
#include "journal/journal_checkpoint.h"
#include "journal/journal_format.h"
#include "journal/journal_writer.h"
#include "market/backend.h"
#include "market/broker_config.h"
#include "market/md_service.h"
#include "message/message_core.h"
#include "message/message_records.h"
#include "model/model_md.h"
#include "model/model_md_command.h"
#include "rates/rate_service.h"
#include "rates/trade_mode.h"
#include "risk/expression_context.h"
#include "risk/order_entry_risk.h"
#include "risk/regular_risk_checker.h"
#include "risk/risk_control_rule_manager.h"
#include "risk/risk_notice_cooldown.h"
#include "runtime/admin_alert.h"
#include "runtime/live_data_views.h"
#include "runtime/day_journal.h"
#include "runtime/io_thread.h"
#include "runtime/journal_commit.h"
#include "runtime/log_retention.h"
#include "runtime/routine_job.h"
#include "runtime/stop_signals.h"
#include "runtime/trading_day_startup.h"
#include "runtime/watchdog_manager.h"
#include "settlement/settlement_manager.h"
#include "trade_core/key_relation_store.h"
#include "trade_core/trade_core.h"
#include "trade_core/trade_paths.h"
#include "trade_core/transfer_core.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"
#include "users/default_data.h"
#include "users/trader_login_record_writer.h"
#include "users/user_group_role.h"
#include "users/user_login_records.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

// The broker ids a client's condition orders may name: the live groups the server offers
// ("rtn_brokers") and the brokers of the broker list.
ConditionOrderServiceOptions ConditionOrderOptions(std::shared_ptr<UserGroupRole> users,
                                                   std::shared_ptr<Backend> backend) {
  ConditionOrderServiceOptions options;
  options.user_file_path = g_config.user_file_path;
  options.known_broker = [users, backend](const std::string& bid) {
    if (bid.empty()) return false;
    if (auto group = users->GetGroup(bid); group && !group->deleted && group->id != 1) return true;
    if (!backend) return false;
    for (const auto& server : backend->GetBackendServerList()) {
      if (server && server->broker == bid) return true;
    }
    return false;
  };
  return options;
}

constexpr std::chrono::milliseconds kTick{10};
// After a stop signal: how long queued answers and the broker's replies to requests in flight
// may still go out before the loop ends, whatever the clients do.
constexpr std::chrono::milliseconds kStopGrace{1000};
// How long a stop may take from its signal, whatever the database does (it does not answer, or a
// table the stop writes is locked): past it the process ends with status 1, as a kill -9 would
// end it; the journal holds what clients were told, and the history rows the stop could not
// write are written by the next start. A stop whose database answers takes a few seconds.
constexpr std::chrono::seconds kStopBound{10};

std::unique_ptr<MainServer>& Slot() {
  static std::unique_ptr<MainServer> slot;
  return slot;
}

db::DbSettings SettingsOf(const CConfig& c) {
  return db::DbSettings{c.db_driver, c.db_server, c.db_port, c.db_uid, c.db_password, c.db_name,
                        c.db_unix_socket_directories, {}};
}

// The lock file of the data folder (app_data_path, the working folder when empty): it names the
// process that holds the folder, which keeps the broker orders' relation logs and the trading
// client's files there.
constexpr char kDataFolderLock[] = "lm_server.data.lock";

BackendOptions BackendOptionsOf(const CConfig& c, std::shared_ptr<const BrokerConfig> brokers) {
  BackendOptions o;
  o.brokers = std::move(brokers);
  o.secret_key = c.secret_key;
  o.identity_client_secret = c.identity_client_secret;
  o.identity_url = c.identity_url;
  o.identity_users_file = c.identity_users_file;
  o.torvane_id = c.torvane_id;
  o.torvane_password = c.torvane_password;
  return o;
}

FrontServerOptions FrontServerOptionsOf(const CConfig& c, SystemMode mode) {
  FrontServerOptions o;
  o.unix_socket_path = c.trade_unix_socket_path;
  o.ip = c.trade_ip;
  o.port = c.trade_port;
  o.io_threads = c.trade_io_threads;
  o.max_connections_per_ip = c.trade_max_connections_per_ip;
  o.max_queued_orders = c.trade_max_queued_orders;
  o.app_notify_push_url = c.app_notify_push_url;
  o.system_mode = mode;
  o.enable_condition_order = c.enable_condition_order;
  return o;
}

RoutineJobOptions RoutineJobOptionsOf(const CConfig& c, SystemMode mode) {
  RoutineJobOptions o;
  if (c.test_mode && c.test_routine_pass_ms > 0) o.pass_period = std::chrono::milliseconds(c.test_routine_pass_ms);
  o.system_mode = mode;
  o.settle_time = c.settle_time;
  o.settle_price_type = c.settle_price_type;
  o.settlement_file_dir = c.settlement_file_dir;
  return o;
}

hwlib::JrApiOptions TradingClientOptions(const CConfig& c) {
  hwlib::JrApiOptions o;
  o.enable_sync_position_volume = true;
  o.position_comb_auto = false;
  o.auto_settlement_confirm = c.auto_settlement_confirm;
  o.enable_position_details = true;
  o.log_directory = c.log_day_path.string();
  o.config_directory = (fs::path(c.app_data_path) / "hwlib").string();
  o.run_directory = GetExePath().string();
  o.version = "1.0.0";
  o.zedo_api_test_mode = false;
  o.log_compression = true;
  // The gateways' access token never sits in the configuration file.
  if (const char* token = std::getenv("LM_GATEWAY_ACCESS_TOKEN")) o.access_token = token;
  o.watchdog_name = c.sentry_dsn_url.empty() ? "" : "LM";
  o.watchdog_address = c.sentry_dsn_url;
  o.test_mode = c.test_mode;
  o.md_quote_file = c.md_quote_file;
  o.md_always_open = c.md_always_open;
  return o;
}

}  // namespace

struct MainServer::Impl {
  explicit Impl(jotlog::Logger& root)
      : logger(root.With("c1", "lm").Clone()), io_threads(std::make_shared<IOThread>(1, &logger)) {
    markers = logger.With(kWriterMember, kRunMarkerTag).Clone();
    committer = std::make_unique<JournalCommitter>(logger, [this](const std::string& text) {
      RaiseJournalAlert(watchdog.get(), users.get(), message_core.get(), text);
    });
  }
  ~Impl() {
    if (checkpoints) checkpoints->Wait();
  }

  jotlog::Logger logger;
  jotlog::Logger markers;
  jotlog::Logger client_root;  // the trading client's root logger, alive as long as the client
  std::shared_ptr<IOThread> io_threads;
  // The process's hold on its database and its data folder: no other process opens them while
  // this one runs.
  std::unique_ptr<DatabaseHold> db_hold;
  hwlib::FileHold data_hold;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<hwlib::JrApi> api;
  std::shared_ptr<MdService> md;
  // The main io_context of the current run: each run gets a new one, so that nothing the
  // previous run left queued or pending (a timer, a post) ever runs in it.
  std::unique_ptr<boost::asio::io_context> io = std::make_unique<boost::asio::io_context>();
  std::shared_ptr<DBFrontCore> store;
  std::shared_ptr<Backend> backend;
  std::shared_ptr<UserLoginRecords> login_records;
  std::shared_ptr<MessageCore> message_core;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<TradeModeConfigManager> trade_modes;
  std::shared_ptr<RateService> rates;
  std::shared_ptr<FrontCore> front_core;
  std::shared_ptr<SettlementManager> settlement;
  std::shared_ptr<RoutineJob> routine_job;
  std::shared_ptr<RiskControlRuleManager> risk_rules;
  std::shared_ptr<TradeCore> trade_core;
  std::shared_ptr<TransferCore> transfer_core;
  // The position-detail lots of the PROXY groups' backend accounts.
  std::shared_ptr<PositionDivider> position_divider;
  std::shared_ptr<ConditionOrderService> condition_orders;
  std::shared_ptr<FrontServer> front_server;
  // The trader login records, written on a connection of their own (stopped after the front
  // server, which hands it the last ones).
  std::shared_ptr<TraderLoginRecordWriter> login_record_writer;
  std::shared_ptr<RegularRiskChecker> risk_checker;
  std::shared_ptr<DataServer> data_server;
  std::shared_ptr<DataViewFeed> data_views;  // on the data server's thread
  std::shared_ptr<AdminApi> admin_api;
  std::shared_ptr<WatchdogManager> watchdog;
  // The broker list, built from the configuration at the first run (downloads) and kept for
  // the process.
  std::shared_ptr<const BrokerConfig> broker_list;
  // The configuration's system mode, decided at the start of each run.
  SystemMode system_mode = SystemMode::LM;
  std::shared_ptr<boost::asio::steady_timer> tick;
  // Ends the run after the stop's grace (a signal, a new trading day).
  std::shared_ptr<boost::asio::steady_timer> stop_timer;
  // Reads the test clock's file (test servers only).
  std::shared_ptr<boost::asio::steady_timer> test_clock;
  std::map<long, std::string> backend_trading_days;  // last trading day each backend account reported
  // Opens the files of every run after the first (set by main); empty: one pair of files.
  std::function<bool(int run, int day, std::string* err)> open_run_files;
  // The trading day this run's journal became ready on while TRADING (0: none): a restart on
  // it replays this run's journal.
  int ready_day = 0;
  // The day the last run switched to and where the switch was journaled: the next run restores
  // that day from there.
  int switched_day = 0;
  fs::path switched_journal;
  uint64_t switched_from = 0;
  int run_state = kRun;
  int exit_code = 0;
  bool hold_lost = false;  // told on standard output
  bool hold_unconfirmed = false;  // orders are refused for it (logged when it changes)
  // Ends the process when a stop outlasts kStopBound, whatever the database does.
  std::thread stop_guard;
  std::mutex guard_mu;
  std::condition_variable guard_cv;
  bool guard_done = false;
  bool cleaned = true;
  bool turn_requested = false;  // a turn is posted and has not run yet
  std::unique_ptr<JournalCommitter> committer;
  // The run's checkpoints, written to files of their own on a thread of their own.
  std::unique_ptr<JournalCheckpoints> checkpoints;

  // The configuration's database settings, each PostgreSQL session under the process's hold.
  db::DbSettings HeldSettings() const;
  // Whether the hold on the database is unconfirmed now (orders are refused for it).
  bool HoldUnconfirmed() const {
    std::string why;
    return db_hold && db_hold->Unconfirmed(&why);
  }
  bool OpenDb();
  void RunServer();
  void ArmTick();
  void ArmTestClock();
  void RequestTurn();
  void RunOnce();
  bool CommitTurn();
  void PublishJournaled();
  void MaybeCheckpoint();
  void OnBackendAccount(const std::shared_ptr<BackendAccount>& account);
  bool OpenAdminApi();
  StartupOutcome StartDay();
  // Ends the process before the run trades: what the day needs could not be read (text says
  // what). A restart tries again.
  void EndStartUp(const std::string& text);
  // Ends the process with status 1 once its hold on the database is lost to another process
  // (while it stops too): it writes there no more (its sessions refuse every statement), and what
  // it told is on file.
  void EndHoldLost(const std::string& why);
  // Logs when the hold on the database goes unconfirmed (orders are refused from then on) and
  // when it is confirmed again (they are taken again).
  void NoteHoldConfirmed();
  // The stop guard's thread, from the first run to the end of the process (DisarmStopGuard).
  void GuardStop(jotlog::Logger log);
  void DisarmStopGuard();
  // True when a stop signal came during the start: the run ends (state kExit) at this step,
  // before it opens or reads anything more; what it wrote so far is whole (each write is a
  // transaction, and a run without its ready marker is passed over by the next start).
  bool StoppedAt(const char* step);
  void OnTradingDayChanged();
  // Ends the run (state kRestart or kExit): client intake stops (each session told notice, when
  // given), and the loop ends after the stop's grace.
  void EndRun(int state, const std::string& notice);
  void Alert(const std::string& text, bool success);
  void SendMockQuote();
  void CleanUp();
  void ResetRun();
  void WriteReady();
};

// The bound of every wait on PostgreSQL of the trading thread's connection, once the start's
// schema steps are done: a database gone mute holds the thread this long per statement, not until
// TCP gives up. Well above what the day end's writes of a real day take on a healthy database.
constexpr std::chrono::seconds kTradingDbWait{5};
// The history writer's, on a thread of its own: longer, so that a busy database is waited for.
constexpr std::chrono::seconds kHistoryDbWait{15};

db::DbSettings MainServer::Impl::HeldSettings() const {
  db::DbSettings settings = SettingsOf(g_config);
  if (db_hold) settings.session_guard = db_hold->SessionGuard();
  return settings;
}

bool MainServer::Impl::OpenDb() {
  const CConfig& c = g_config;
  std::string err;
  std::error_code ec;
  const bool new_file = c.db_driver == "SQLite" && !fs::exists(c.db_name, ec);
  db = db::OpenDatabase(HeldSettings(), logger, true, &err);
  if (!db) {
    std::printf("连接数据库失败, 原因:%s\n", err.c_str());
    std::fflush(stdout);
    return false;
  }
  // The database file holds password hashes and the day's records: owner-only.
  if (new_file) fs::permissions(c.db_name, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (c.db_driver == "SQLite") logger.With("fun", "OpenDb").With("db_name", c.db_name).Info("open db file");
  return true;
}

void MainServer::Impl::ResetRun() {
  if (checkpoints) checkpoints->Wait();
  // What the previous run built must be gone once it is released: a component still alive
  // would carry its day into the next run.
  std::vector<std::pair<const char*, std::weak_ptr<void>>> released;
  auto release = [&released](const char* name, auto& component) {
    if (component) released.emplace_back(name, component);
    component.reset();
  };
  // Released in reverse order of creation; the admin API first, so that no request reaches a
  // component that is going.
  release("admin_api", admin_api);
  release("front_server", front_server);
  if (login_record_writer) login_record_writer->Stop();
  release("login_record_writer", login_record_writer);
  release("tick", tick);
  release("stop_timer", stop_timer);
  release("test_clock", test_clock);
  release("data_views", data_views);
  release("data_server", data_server);
  release("risk_checker", risk_checker);
  release("condition_orders", condition_orders);
  release("transfer_core", transfer_core);
  release("position_divider", position_divider);
  release("trade_core", trade_core);
  release("risk_rules", risk_rules);
  release("routine_job", routine_job);
  release("settlement", settlement);
  release("front_core", front_core);
  release("rates", rates);
  release("trade_modes", trade_modes);
  release("users", users);
  release("message_core", message_core);
  release("login_records", login_records);
  release("backend", backend);
  release("store", store);
  release("md", md);
  release("api", api);
  release("watchdog", watchdog);
  release("db", db);
  // The completions of what the components cancelled as they went; then the io_context, with
  // whatever else is queued or pending on it, goes too.
  io->restart();
  io->poll();
  io = std::make_unique<boost::asio::io_context>();
  for (const auto& [name, component] : released) {
    if (!component.expired()) {
      logger.With("fun", "ResetRun").With("component", name).Error("component of the previous run still alive");
    }
  }
  backend_trading_days.clear();
  turn_requested = false;
  ready_day = 0;
}

void MainServer::Impl::RunServer() {
  ResetRun();
  system_mode = SystemModeOf(g_config.system_mode);
  io_threads->Start();
  cleaned = false;
  // Records of work done outside the tick (a client's message, a gateway's answer) are
  // committed right after that work.
  if (jotlog::JournalFile* journal = jotlog::CurrentJournal()) {
    journal->SetPendingHook([this] { boost::asio::post(*io, [this] { CommitTurn(); }); });
  }
  checkpoints =
      std::make_unique<JournalCheckpoints>(static_cast<uint64_t>(std::max(0l, g_config.journal_checkpoint_bytes)));
  // Runs are ordered by a number that only grows (the wall clock may be set back between two),
  // and replayed only by a server of the mode they served.
  WriteRunStart(markers, NextRunSequence(DayJournalFiles(g_config.log_file_path, 0)), WallClockNs(),
                SystemModeName(system_mode));
  const bool started = CommitTurn();
  // A restart reads the run from its start (its opening state and the records replayed into
  // it): checkpoints count from here.
  if (jotlog::JournalFile* journal = jotlog::CurrentJournal()) {
    checkpoints->StateOnFile(journal->CommittedBytes());
  }
  if (!started) {
    std::printf("日志写入失败\n");
    std::fflush(stdout);
    run_state = kExit;
    exit_code = 1;
    return;
  }
  if (!OpenDb()) {
    run_state = kExit;
    exit_code = 1;
    return;
  }
  // A database made by an earlier version gets the columns and indexes added since; a stop that
  // comes while that waits for another session's lock on a table ends the start.
  if (std::string err; !db::UpgradeSchema(*db, &err, [] { return StopSignalReceived() != 0; })) {
    if (StoppedAt("database")) return;
    std::printf("升级数据库表失败, 原因:%s\n", err.c_str());
    std::fflush(stdout);
    run_state = kExit;
    exit_code = 1;
    return;
  }
  if (StoppedAt("database")) return;
  db->SetWaitBound(kTradingDbWait);
  const CConfig& c = g_config;
  hwlib::JrApiOptions options = TradingClientOptions(c);
  std::error_code ec;
  fs::create_directories(options.config_directory, ec);

  watchdog = std::make_shared<WatchdogManager>(&io_threads->GetIOContext(), logger,
                                               WatchdogSettings{c.sentry_dsn_url, c.app_data_path, c.torvane_id});
  client_root = jotlog::Logger();
  api = hwlib::JrApi::Create(options, client_root);
  md = MdService::Create(logger, api, c.test_mode);

  store = std::make_shared<DBFrontCore>(db);
  {
    std::map<std::string, std::shared_ptr<const hwlib::md::Instrument>> instruments;
    for (const auto& [key, node] : api->GetNodeDb()->GetReader(0)->GetNodeMap<hwlib::md::Instrument>()) {
      if (node && node->content) instruments.emplace(std::string(key), node->content);
    }
    std::string err;
    store->SaveInstrumentSnap(instruments, nullptr, &err);
  }

  if (!broker_list) broker_list = BrokerConfig::Build(c);
  {
    std::string err;
    backend = Backend::Create(*io, db, logger, api, BackendOptionsOf(c, broker_list), &err);
    if (!backend) {
      EndStartUp(err);
      return;
    }
  }
  login_records = UserLoginRecords::Create(db, logger, c.islp_mode);
  message_core = MessageCore::Create(db, logger);
  users = UserGroupRole::Create(backend, db, logger, message_core, c.islp_mode);
  trade_modes = TradeModeConfigManager::Create(db, users);
  rates = RateService::Create(users, trade_modes, backend, md, db, logger);
  // The one rule store of the run, and the notice cooldown order entry and the periodic check
  // share.
  risk_rules = RiskControlRuleManager::Create(db, users, logger, message_core);
  std::shared_ptr<RiskNoticeCooldown> risk_cooldown;
  {
    // What every order is checked and charged by: a run without any of it would trade on
    // rules and rates the operator never set. Read before the day is, so that a refusal here
    // writes nothing.
    std::string err;
    bool configured = message_core->Loaded(&err) && users->Loaded(&err) && trade_modes->Loaded(&err) &&
                      rates->Loaded(&err) && risk_rules->Loaded(&err);
    if (configured) {
      risk_cooldown = RiskNoticeCooldown::Create(db, hwlib::NowAsEpochNano(), &err);
      configured = risk_cooldown != nullptr;
    }
    if (!configured) {
      EndStartUp(err);
      return;
    }
  }
  front_core = CreateFrontCoreWithViews(io.get(), db, md, rates, users, logger);
  // The data server's reader takes a commit in only once its journal records are on file, so
  // that no history row or snapshot holds what a restart would not restore (PublishJournaled).
  front_core->GetDb()->HoldPublication();
  SettlementManagerOptions settlement_options;
  settlement_options.alert = [this](const std::string& text) { Alert(text, false); };
  settlement_options.enable_settle_check = c.enable_settle_check;
  settlement = SettlementManager::Create(io.get(), db, md, front_core, users, trade_modes, backend, logger,
                                         settlement_options);
  RoutineJobOptions routine_options = RoutineJobOptionsOf(c, system_mode);
  routine_options.database_unconfirmed = [this] { return HoldUnconfirmed(); };
  routine_job = std::make_shared<RoutineJob>(io.get(), db, front_core, users, md, rates, settlement, logger, message_core,
                                             watchdog, std::move(routine_options));
  routine_job->Start();
  if (StoppedAt("services")) return;
  const StartupOutcome day_outcome = StartDay();
  if (StoppedAt("trading day")) return;
  if (std::string err; !front_core->DayLoaded(&err)) {
    EndStartUp(err);
    return;
  }
  TradeCoreOptions trade_options;
  trade_options.system_mode = system_mode;
  trade_options.day_from_journal = system_mode != SystemMode::LM && day_outcome != StartupOutcome::kStoredDay;
  trade_options.messages = message_core;
  trade_options.settlement = settlement;
  std::weak_ptr<SettlementManager> weak_settlement = settlement;
  trade_options.statement_unmatched = [weak_settlement](const std::string& user_key) {
    auto manager = weak_settlement.lock();
    return manager && manager->GetState(user_key) == SettlementState::UNMATCHED;
  };
  trade_options.rule_manager = risk_rules;
  trade_options.hold_unconfirmed = [this] { return HoldUnconfirmed(); };
  trade_options.risk_rules = CreateOrderEntryRisk(
      risk_rules, ExpressionContext::Create(backend, md, front_core, users, trade_modes, risk_rules), risk_cooldown);
  BrokerPathOptions path_options;
  path_options.app_data_path = c.app_data_path;
  path_options.open_relation_db = RelationWriter::Opening(HeldSettings(), logger);
  path_options.custom_product_info = c.custom_product_info;
  trade_options.make_proxy =
      MakeTradeCoreProxyFactory(front_core, md, backend, users, trade_modes, db, path_options, logger);
  trade_options.make_real =
      MakeTradeCoreRealFactory(front_core, md, backend, users, trade_modes, db, path_options, logger);
  {
    std::string err;
    trade_core =
        TradeCore::Create(io.get(), db, trade_modes, md, front_core, users, backend, trade_options, logger, &err);
    if (trade_core) transfer_core = TransferCore::Create(db, users, front_core, system_mode, logger, &err);
    if (!transfer_core) {
      EndStartUp(err);
      return;
    }
  }
  if (StoppedAt("trade core")) return;
  {
    // A divider that forgot its details would seed the backend accounts again.
    std::string err;
    position_divider = PositionDivider::Create(db, front_core, users, backend, trade_modes, md, logger, &err);
    if (!position_divider) {
      EndStartUp("持仓明细读取失败: " + err);
      return;
    }
  }
  condition_orders = ConditionOrderService::Create(io.get(), api, trade_core, front_core, md, logger,
                                                   ConditionOrderOptions(users, backend));
  if (!c.enable_condition_order) {
    logger.With("fun", "RunServer").Milestone("condition orders off: enable_condition_order is not set");
    std::printf("condition orders off: enable_condition_order is not set\n");
    std::fflush(stdout);
  }
  risk_checker = RegularRiskChecker::Create(io.get(), db, backend, md, front_core, users, message_core, trade_core, logger,
                                           risk_cooldown);
  // The day's load and what the transfer core applied go on file (the run is not ready yet), so
  // that the data server starts from them and reads its numbers now.
  CommitTurn();
  {
    boost::asio::io_context* data_io = &io_threads->GetIOContext();
    DataServerOptions history;
    history.db = HeldSettings();
    history.db.wait_bound = kHistoryDbWait;
    history.snap_refresh_interval = c.snap_refresh_interval;
    if (users && message_core) {
      history.alert = [users = users, messages = message_core](const std::string& text) {
        SendAdminAlert(*users, *messages, text, true);
      };
    }
    std::string err;
    data_server = DataServer::Create(data_io, io.get(), front_core, logger, users, std::move(history), &err);
    if (!data_server) {
      EndStartUp(err);
      return;
    }
    data_views = CreateLiveDataViews(data_io, data_server, logger, c.system_mode == "lm");
  }
  if (StoppedAt("history writer")) return;
  if (data_server) {
    routine_job->SetHistoryFlush([this, weak = std::weak_ptr<DataServer>(data_server)](std::string* err) {
      // The data server takes in only what is on file: the commits so far go there first.
      if (!CommitTurn()) {
        *err = kJournalFailedReason;
        return false;
      }
      auto server = weak.lock();
      return !server || server->Flush(err);
    });
  }
  routine_job->SetTradingDayChangeListener("runtime", [this] { OnTradingDayChanged(); });
  // The last step that can fail the start: its listener takes no request before the loop runs.
  if (!OpenAdminApi()) {
    run_state = kExit;
    exit_code = 1;
    return;
  }
  // The client listener opens as the server is created, the last step that can fail the start:
  // a run nobody can reach must not pass for one that serves. What a client sends waits for the
  // loop, which runs only once the run is ready.
  {
    TraderLoginRecordWriterOptions writer;
    db::DbSettings settings = HeldSettings();
    // Off the trading thread, as the history writer's: a busy database is waited for.
    settings.wait_bound = kHistoryDbWait;
    writer.open = [settings](jotlog::Logger& writer_logger, std::string* err) {
      return db::OpenDatabase(settings, writer_logger, true, err);
    };
    login_record_writer = TraderLoginRecordWriter::Create(std::move(writer), logger);
  }
  FrontServerOptions front_options = FrontServerOptionsOf(c, system_mode);
  front_options.login_record_writer = login_record_writer;
  front_server = std::make_shared<FrontServer>(io.get(), front_core, trade_core, users, backend, condition_orders,
                                               std::move(front_options), logger);
  front_server->SetTurnRequest([this] { RequestTurn(); });
  if (std::string err; !front_server->IsListening(&err)) {
    EndStartUp("客户端监听失败: " + err);
    return;
  }
  // Every step that can fail the start is behind: the marker comes only now, so that a failed
  // start is never the run a restart replays. It follows the transfers applied and, in relay
  // mode, what the simulated path loaded from the database (the stored day's accounts, or the
  // transfers a replay passes over): a restart replays only a run whose ready marker is on file.
  WriteReady();

  const std::string listener_key = std::to_string(reinterpret_cast<uintptr_t>(this));
  backend->SetBackendAccountListener(listener_key,
                                     [this](std::shared_ptr<BackendAccount> account) { OnBackendAccount(account); });

  tick = std::make_shared<boost::asio::steady_timer>(*io);
  ArmTick();
  if (c.test_mode && !c.test_clock_file.empty()) {
    test_clock = std::make_shared<boost::asio::steady_timer>(*io);
    ArmTestClock();
  }
  if (c.test_mode) SendMockQuote();

  // The process's stop signals reach this run's loop through their pipe, which a stop that
  // came during the start-up (or between the runs) has made readable already: the run then
  // ends as soon as it runs.
  stop_timer = std::make_shared<boost::asio::steady_timer>(*io);
  boost::asio::posix::stream_descriptor signals(*io);
  boost::system::error_code watch_error;
  signals.assign(DupStopSignalFd(), watch_error);
  if (watch_error) {
    logger.With("fun", "RunServer").With("error", watch_error.message()).Error("stop signals not watched");
  }
  char signalled = 0;
  jotlog::Logger signal_logger = logger.Clone();
  signals.async_read_some(boost::asio::buffer(&signalled, 1),
                          [this, &signal_logger](const boost::system::error_code& error, size_t) {
                            if (error) return;
                            const int sig = StopSignalReceived();
                            signal_logger.With("fun", "Run").With("sig", sig).Milestone("main_server catch");
                            EndRun(kExit, "");
                            signal_logger.With("fun", "Run").With("sig", sig).Milestone("main_server exit");
                          });
  logger.With("fun", "RunServer").Milestone("init success, running");
  std::printf("init success, running\n");
  std::fflush(stdout);
  io->run();
  signals.cancel();
  stop_timer->cancel();
  // Clients get nothing more of this run: without their connections the handlers the stop
  // left queued are finite, and none of them may run in the next run.
  front_server.reset();
  if (checkpoints) checkpoints->Wait();
  io->restart();
  io->poll();
}

// Builds the admin API and opens its listener; false (reported on standard output) when its
// keys or its listener fail, which ends the process.
bool MainServer::Impl::OpenAdminApi() {
  AdminApiDeps deps;
  deps.io = io.get();
  deps.users = users;
  deps.md = md;
  deps.front_core = front_core;
  deps.routine_job = routine_job;
  deps.rates = rates;
  deps.transfers = transfer_core;
  deps.backend = backend;
  deps.trade_core = trade_core;
  deps.login_records = login_records;
  deps.message_core = message_core;
  deps.data_views = data_views;
  deps.db = db;
  deps.position_divider = position_divider;
  AdminApi::Outcome outcome = AdminApi::Outcome::kOff;
  std::string err;
  AdminApiSettings settings = AdminApiSettingsFrom(g_config);
  settings.log_replay = g_log_replay;
  admin_api = AdminApi::Create(deps, settings, logger, &outcome, &err);
  if (outcome == AdminApi::Outcome::kFailed) {
    logger.With("fun", "RunServer").With("error", err).Error("admin api failed to start");
    std::printf("admin api failed to start: %s\n", err.c_str());
    std::fflush(stdout);
    return false;
  }
  if (admin_api) {
    std::weak_ptr<AdminApi> weak = admin_api;
    routine_job->SetTradingDayChangeListener("admin_api", [weak] {
      if (auto api = weak.lock()) api->OnTradingDayChange();
    });
    std::printf("admin api listening on %s\n", admin_api->LocalEndpoint().c_str());
  } else {
    std::printf("admin api off: neither admin_ip nor admin_unix_socket_path is set\n");
  }
  std::fflush(stdout);
  return true;
}

StartupOutcome MainServer::Impl::StartDay() {
  const CConfig& c = g_config;
  const auto& calendar = TradingCalendar::Instance();
  TradingDayStartup s;
  s.db = db;
  s.store = store;
  s.front_core = front_core;
  s.routine_job = routine_job;
  s.system_mode = system_mode;
  s.today = calendar.GetCurrentTradingDay();
  s.prev = calendar.GetPreviousTradingDay(s.today);
  s.next = calendar.GetNextDayToOpen(s.today);
  s.log_dir = c.log_file_path;
  // Journals written before runs had files of their own may hold a day in the folder of the
  // day their process started: every kept folder may hold the journal.
  s.journal_first_date = 0;
  s.switched_day = switched_day;
  s.switched_journal = switched_journal;
  s.switched_from = switched_from;
  switched_day = 0;
  auto dog = watchdog;
  s.alert = [dog](const std::string& text) {
    if (dog) dog->SendMessage(text, false);
  };
  s.stop_requested = [] { return StopSignalReceived() != 0; };
  const StartupOutcome outcome = StartTradingDay(s, logger);
  // The front core's first take reads every record: taken here, once the day is loaded and
  // before it trades, so that the first checkpoint of the day costs the trading thread no more
  // than a later one.
  if (system_mode == SystemMode::LM && c.journal_checkpoint_bytes > 0) {
    if (jotlog::JournalFile* journal = jotlog::CurrentJournal()) front_core->TakeCheckpoint(journal->CommittedBytes());
  }
  return outcome;
}

void MainServer::Impl::EndHoldLost(const std::string& why) {
  // Told once; a run that is stopping already ends with status 1 too.
  if (!hold_lost) {
    hold_lost = true;
    logger.With("fun", "RunServer").With("error", why).Error("database hold lost, the server stops");
    std::printf("%s\n", why.c_str());
    std::fflush(stdout);
  }
  exit_code = 1;
  EndRun(kExit, "");
}

void MainServer::Impl::NoteHoldConfirmed() {
  std::string why;
  const bool unconfirmed = db_hold && db_hold->Unconfirmed(&why);
  if (unconfirmed == hold_unconfirmed) return;
  hold_unconfirmed = unconfirmed;
  if (unconfirmed) {
    logger.With("fun", "RunServer").With("error", why).Error("database hold not confirmed, orders refused");
  } else {
    logger.With("fun", "RunServer").Warning("database hold confirmed again, orders taken");
  }
}

void MainServer::Impl::GuardStop(jotlog::Logger log) {
  std::optional<std::chrono::steady_clock::time_point> signalled;
  std::unique_lock<std::mutex> lock(guard_mu);
  while (!guard_cv.wait_for(lock, std::chrono::milliseconds(100), [this] { return guard_done; })) {
    const auto now = std::chrono::steady_clock::now();
    if (!signalled && StopSignalReceived() != 0) signalled = now;
    if (!signalled || now < *signalled + kStopBound) continue;
    std::string why;
    const bool unconfirmed = db_hold && db_hold->Unconfirmed(&why);
    const std::string text = "stop not finished within " + std::to_string(kStopBound.count()) + " s" +
                             (unconfirmed ? " and the database does not answer (" + why + ")" : "") +
                             ": the process ends, what it did not write is written at the next start";
    log.With("fun", "GuardStop").With("error", text).Error("stop bound reached, the process ends");
    jotlog::StopWriter();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    std::_Exit(1);
  }
}

void MainServer::Impl::DisarmStopGuard() {
  {
    std::lock_guard<std::mutex> lock(guard_mu);
    guard_done = true;
  }
  guard_cv.notify_all();
  if (stop_guard.joinable()) stop_guard.join();
}

void MainServer::Impl::EndStartUp(const std::string& text) {
  logger.With("fun", "RunServer").With("error", text).Error("start-up failed, the run does not trade");
  std::printf("启动失败: %s\n", text.c_str());
  std::fflush(stdout);
  run_state = kExit;
  exit_code = 1;
}

bool MainServer::Impl::StoppedAt(const char* step) {
  const int sig = StopSignalReceived();
  if (sig == 0) return false;
  logger.With("fun", "RunServer").With("sig", sig).With("step", step).Milestone("main_server catch");
  logger.With("fun", "RunServer").With("sig", sig).With("step", step).Milestone("start-up stopped, the run ends");
  run_state = kExit;
  return true;
}

// The run's journal holds the day from here on; a restart replays it.
void MainServer::Impl::WriteReady() {
  const int day = front_core->GetTradingDay();
  const CoreStatus status = front_core->GetStatus();
  WriteDayReady(markers, day, static_cast<int>(status));
  if (CommitTurn() && status == CoreStatus::TRADING) ready_day = day;
}

// The switch is on file (status, opening snapshot, and now the ready marker of the new day):
// the run ends and the next one starts the new day as a fresh start would, every component
// built anew. Clients are told and log in again.
void MainServer::Impl::OnTradingDayChanged() {
  jotlog::JournalFile* journal = jotlog::CurrentJournal();
  // The switch's state load is in the unit still pending: it begins where the file ends now.
  const uint64_t from = journal ? journal->CommittedBytes() : 0;
  const int day = front_core->GetTradingDay();
  WriteReady();
  if (journal && ready_day == day) {
    switched_day = day;
    switched_journal = journal->Path();
    switched_from = from;
  }
  // Checkpoints of the new day count from its load (one of the old day still being written
  // belongs to the old day, and a restart on the new one passes it over).
  if (journal && checkpoints) checkpoints->StateOnFile(journal->CommittedBytes());
  logger.With("fun", "OnTradingDayChanged").With("trading_day", day).Milestone("trading day switched, restart run");
  EndRun(kRestart, "交易日已切换至" + std::to_string(day) + ", 请重新登录");
}

void MainServer::Impl::EndRun(int state, const std::string& notice) {
  // A stop asked for is final: a restart asked for in its grace does not undo it.
  if (run_state == kExit) return;
  run_state = state;
  // Client intake ends now; the loop ends after a short grace, in which what the clients were
  // told still goes out.
  if (front_server) front_server->StopIntake(notice);
  if (!stop_timer) {
    io->stop();
    return;
  }
  stop_timer->expires_after(kStopGrace);
  stop_timer->async_wait([this](const boost::system::error_code& ec) {
    if (!ec) io->stop();
  });
}

void MainServer::Impl::Alert(const std::string& text, bool success) {
  if (watchdog) watchdog->SendMessage(text, success);
  if (users && message_core) SendAdminAlert(*users, *message_core, text, false);
}

void MainServer::Impl::SendMockQuote() {
  auto quote = std::make_shared<hwlib::md::MockQuote>();
  quote->time_out_interval = 30000;
  quote->subscribe_id = "LM_TEST_MockQuote";
  quote->symbol = "SHFE.rb2301";
  quote->last_price = 3500;
  quote->ask_price = 4000;
  quote->bid_price = 3000;
  quote->ask_volume = 1;
  quote->bid_volume = 1;
  quote->price_adjust = 0;
  hwlib::SyncRequest(api, quote);
}

void MainServer::Impl::ArmTick() {
  tick->expires_after(kTick);
  tick->async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    RunOnce();
    ArmTick();
  });
}

// A test server's clock follows its file, so that a test can run it through many days.
void MainServer::Impl::ArmTestClock() {
  test_clock->expires_after(std::chrono::milliseconds(200));
  test_clock->async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    long seconds = 0;
    if (ReadTestClockFile(g_config.test_clock_file, &seconds) && seconds != g_config.test_clock_offset_seconds) {
      g_config.test_clock_offset_seconds = seconds;
      hwlib::OffsetDateTime(seconds * 1'000'000'000LL);
      logger.With("fun", "TestClock").With("offset_seconds", seconds).Info("test clock moved");
    }
    ArmTestClock();
  });
}

// A client's request or a change for a client asks for a turn now rather than at the next tick.
void MainServer::Impl::RequestTurn() {
  if (turn_requested) return;
  turn_requested = true;
  boost::asio::post(*io, [this] {
    turn_requested = false;
    RunOnce();
  });
}

// One loop turn: the trading client's queue, the client sessions, then what they have to say
// is let out.
void MainServer::Impl::RunOnce() {
  if (!api) return;
  if (std::string why; db_hold && db_hold->Lost(&why)) EndHoldLost(why);
  NoteHoldConfirmed();
  // Quotes coalesce per turn: those taken in between are priced before the turn's requests.
  if (front_core) front_core->FlushQuotes();
  api->RunOnce(0);
  if (front_server) front_server->RunOnce();
  if (front_core) front_core->FlushQuotes();
  // What the turn told clients goes out only once its journal records are on file.
  if (CommitTurn() && front_server) front_server->ReleaseOutput();
}

bool MainServer::Impl::CommitTurn() {
  switch (committer->Commit(front_core ? front_core->GetDb()->UnpublishedActionCount() : 0)) {
    case JournalCommitter::Outcome::kWritten:
      PublishJournaled();
      MaybeCheckpoint();
      return true;
    case JournalCommitter::Outcome::kFailed:
      return false;
    case JournalCommitter::Outcome::kOverBound:
      // The held output is not released: the process ends (its stop tries the unit once more,
      // and gives it up when it cannot go) and its restart rebuilds the day from the units on
      // file, which hold everything a client was told.
      run_state = kExit;
      exit_code = 1;
      io->stop();
      return false;
  }
  return false;
}

// Once a unit is on file, every commit made so far is: its records were journaled before it.
// Admin changes of the front core are answered only now that their records are on file.
void MainServer::Impl::PublishJournaled() {
  if (front_core) front_core->GetDb()->PublishCommits();
  if (data_server) data_server->Published();
  if (admin_api) admin_api->ReleaseAnswers();
}

// A checkpoint when enough was journaled since the last state on file. The trading thread only
// takes the record versions; a thread of its own builds the lines and writes them to a file of
// their own beside the journal, which the trading thread never waits for.
void MainServer::Impl::MaybeCheckpoint() {
  jotlog::JournalFile* journal = jotlog::CurrentJournal();
  // Only "lm" mode takes checkpoints: a relay-mode restart replays its run from the start.
  if (!journal || !front_core || !checkpoints || system_mode != SystemMode::LM) return;
  if (auto done = checkpoints->Finished()) {
    jotlog::Logger& record = logger.With("fun", "CommitTurn")
                      .With("take_us", static_cast<long>(done->take_ns / 1000))
                      .With("build_us", static_cast<long>(done->build_ns / 1000))
                      .With("write_us", static_cast<long>(done->write_ns / 1000))
                      .With("from", static_cast<long>(done->from))
                      .With("bytes", static_cast<long>(done->bytes));
    if (done->error.empty()) {
      record.With("file", done->file.string()).Info("journal checkpoint written");
    } else {
      record.With("error", done->error).Warning("journal checkpoint not written");
    }
  }
  checkpoints->AfterCommit([this](uint64_t from) { return front_core->TakeCheckpoint(from); }, journal->Path(),
                           journal->CommittedBytes());
}

void MainServer::Impl::OnBackendAccount(const std::shared_ptr<BackendAccount>& account) {
  if (!account || !api) return;
  auto node = api->GetNodeDb()->GetReader(0)->GetNode<hwlib::future::LoginContent>(std::to_string(account->id));
  if (!node || !node->commit_content) return;
  const std::string latest = node->commit_content->trading_day;
  const std::string his = node->prev_commit_content ? node->prev_commit_content->trading_day
                                                    : backend_trading_days[account->id];
  backend_trading_days[account->id] = latest;
  if (his.empty() || his == latest) return;
  logger.With("fun", "RunServer")
      .With("backend_id", account->id)
      .With("his_trading_day", his)
      .With("latest_trading_day", latest)
      .Milestone("trading_day changed, restart server");
  EndRun(kRestart, "交易日变更, 服务重启, 请重新登录");
}

void MainServer::Impl::CleanUp() {
  if (cleaned) return;
  cleaned = true;
  logger.With("fun", "CleanUp").Milestone("cleanup start");
  // The run's last unit, while what it held can still go out: the data server's last rows and
  // the admin answers it held follow it (handed to their connections now, before the admin API
  // closes). A unit the stop cannot write is given up, not written by the journal's close.
  if (committer->CommitLast() == JournalCommitter::Outcome::kWritten) PublishJournaled();
  if (data_server) data_server->CleanUp();
  if (api) api->CleanUp();
  if (watchdog) watchdog->CleanUp();
  if (tick) tick->cancel();
  io->stop();
  io_threads->Stop();
  if (front_core) {
    // Folders that may hold the current day's journal stay, whatever the configured retention.
    const auto& calendar = TradingCalendar::Instance();
    const int day = front_core->GetTradingDay();
    const int retention =
        day > 0 ? JournalSafeRetentionDays(g_config.log_retention_days, day, calendar.GetPreviousTradingDay(day))
                : g_config.log_retention_days;
    // A restart replays this run's journal when it is ready on the day, and no journal at all
    // for a settled day: then no journal needs reading here.
    std::optional<fs::path> journal_folder;
    if (front_core->GetStatus() == CoreStatus::SETTLED) {
      journal_folder = fs::path();
    } else if (ready_day == day && front_core->GetStatus() == CoreStatus::TRADING) {
      journal_folder = g_config.log_day_path;
    }
    RollLogFolders(g_config.log_file_path, day, retention, calendar.GetCurrentDate(), logger, g_config.log_day_path,
                   journal_folder);
  }
  logger.With("fun", "CleanUp").Milestone("cleanup finished");
}

MainServer& MainServer::Instance(jotlog::Logger& logger) {
  auto& slot = Slot();
  if (!slot) slot.reset(new MainServer(logger));
  return *slot;
}

void MainServer::Destroy() { Slot().reset(); }

MainServer::MainServer(jotlog::Logger& logger) : impl_(std::make_unique<Impl>(logger)) {}

MainServer::~MainServer() {
  if (jotlog::JournalFile* journal = jotlog::CurrentJournal()) journal->SetPendingHook(nullptr);
  impl_->io_threads->Stop();
  impl_->ResetRun();
  impl_->DisarmStopGuard();
}

void MainServer::SetRunFiles(std::function<bool(int run, int day, std::string* err)> open) {
  impl_->open_run_files = std::move(open);
}

void MainServer::Run() {
  // Its logger is its own: a logger is one thread's.
  if (!impl_->stop_guard.joinable()) {
    impl_->stop_guard = std::thread([this, log = impl_->logger.Clone()]() mutable { impl_->GuardStop(std::move(log)); });
  }
  for (int run = 1;; ++run) {
    // A stop that came while no run was going (the previous one cleaning up, the next not
    // opened yet) ends the process here, before the next run opens anything.
    if (const int sig = StopSignalReceived(); sig != 0) {
      impl_->logger.With("fun", "Run").With("sig", sig).With("run", run).Milestone("main_server catch");
      impl_->logger.With("fun", "Run").With("sig", sig).With("run", run).Milestone("main_server exit");
      return;
    }
    std::string err;
    const int day = impl_->front_core ? impl_->front_core->GetTradingDay() : 0;
    if (run > 1 && impl_->open_run_files && !impl_->open_run_files(run, day, &err)) {
      impl_->logger.With("fun", "Run").With("run", run).With("error", err)
          .Error("run files not opened, the run writes on in the open ones");
    }
    impl_->run_state = kRun;
    impl_->RunServer();
    if (impl_->run_state == kExit) {
      impl_->CleanUp();
      // A hold lost while the run stopped (its last writes refused) is an end with status 1 too.
      if (std::string why; impl_->db_hold && impl_->db_hold->LostOnceSettled(&why)) impl_->EndHoldLost(why);
      return;
    }
    if (impl_->run_state != kRestart) return;
    impl_->CleanUp();
  }
}

bool MainServer::HoldDb() {
  std::string err;
  // The folder's relation logs are rows on their way to the database: a second process there
  // would store the first one's rows in its own database and empty the first one's files.
  const fs::path data_dir = g_config.app_data_path.empty() ? fs::path(".") : fs::path(g_config.app_data_path);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) err = "cannot create " + data_dir.string() + ": " + ec.message();
  // A data folder that is the log folder is held already, by this process's hold on its log
  // folder (which another hold of it would meet): its lock file alone is taken.
  std::error_code same_ec;
  const bool log_folder = fs::equivalent(data_dir, g_config.log_file_path, same_ec);
  const std::string folder = log_folder ? std::string() : data_dir.string();
  if (!ec &&
      impl_->data_hold.Take(folder, (data_dir / kDataFolderLock).string(), "the data folder " + data_dir.string(),
                            &err) &&
      db::HoldDatabase(SettingsOf(g_config), impl_->logger, true, &impl_->db_hold, &err,
                       [] { return StopSignalReceived() != 0; })) {
    return true;
  }
  impl_->logger.With("fun", "HoldDb").With("error", err).Error("data not held");
  std::printf("%s\n", err.c_str());
  std::fflush(stdout);
  return false;
}

bool MainServer::OpenDb() { return impl_->OpenDb(); }

int MainServer::ExitCode() const { return impl_->exit_code; }

void MainServer::CleanUp() { impl_->CleanUp(); }

bool MainServer::InitDb(const std::string& admin_name, const std::string& admin_password) {
  impl_->cleaned = false;
  if (!impl_->OpenDb()) {
    impl_->CleanUp();
    return false;
  }
  std::string err;
  if (!db::InitSchema(*impl_->db, &err)) {
    std::printf("初始化数据库表失败, 原因:%s\n", err.c_str());
    std::fflush(stdout);
    impl_->CleanUp();
    return false;
  }
  const bool seeded =
      InitUserGroupRoleData(impl_->db, admin_name, admin_password, impl_->logger, &err, g_config.islp_mode) &&
      InitRootGroupTradeModeConfig(impl_->db, &err) && InitAdminChanData(impl_->db, admin_name, impl_->logger, &err);
  if (!seeded) {
    std::printf("初始化数据库数据失败, 原因:%s\n", err.c_str());
    std::fflush(stdout);
    impl_->CleanUp();
    return false;
  }
  impl_->CleanUp();
  std::printf("初始化数据库成功完成\n");
  std::fflush(stdout);
  return true;
}

}  // namespace lm
