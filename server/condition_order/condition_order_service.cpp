#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <ctime>
#include <filesystem>
#include <utility>

#include "base/date_time.h"
#include "condition_order/condition_order_files.h"
#include "condition_order/condition_order_serializer.h"
#include "condition_order/condition_order_service_impl.h"
#include "front_core/front_core.h"
#include "front_core/front_core_db.h"
#include "foundation/trading_calendar.h"
#include "front_core/lm_records.h"
#include "market/md_service.h"
#include "model/model_md.h"
#include "nodedb/node_db.h"
#include "trade_core/trade_core.h"
#include "trading_client/jr_api.h"

namespace lm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGuestMark = "sim_Torvane模拟_游客_";
constexpr const char* kBadBroker = "条件单已被服务器拒绝,原因:券商代码非法";
// A core without a trading day (not initialised) has no day to load, roll or stamp a book with.
constexpr const char* kNoTradingDay = "条件单已被服务器拒绝,原因:未初始化交易日";
constexpr uintmax_t kMaxFileBytes = 1 << 20;
constexpr int kAutoLoginSeconds = 10;
const std::string kQuoteListener = "condition_order";

int32_t LocalDate(int64_t now_ns) { return ConditionOrderUserTask::EpochToTradeDate(now_ns / 1000000000); }

}  // namespace

std::shared_ptr<ConditionOrderService> ConditionOrderService::Create(
    boost::asio::io_context* io, std::shared_ptr<hwlib::JrApi> api, std::shared_ptr<TradeCore> trade_core,
    std::shared_ptr<FrontCore> front_core, std::shared_ptr<MdService> md_service, jotlog::Logger& logger,
    ConditionOrderServiceOptions options) {
  auto service = std::make_shared<ConditionOrderServiceImp>(io, std::move(api), std::move(trade_core),
                                                            std::move(front_core), std::move(md_service), logger,
                                                            std::move(options));
  service->Start();
  return service;
}

struct ConditionOrderServiceImp::Timers {
  explicit Timers(boost::asio::io_context& io) : auto_login(io), run(io) {}
  boost::asio::steady_timer auto_login;
  boost::asio::steady_timer run;
};

ConditionOrderServiceImp::ConditionOrderServiceImp(boost::asio::io_context* io, std::shared_ptr<hwlib::JrApi> api,
                                                   std::shared_ptr<TradeCore> trade_core,
                                                   std::shared_ptr<FrontCore> front_core,
                                                   std::shared_ptr<MdService> md_service, jotlog::Logger& logger,
                                                   ConditionOrderServiceOptions options)
    : io_(io),
      api_(std::move(api)),
      trade_core_(std::move(trade_core)),
      front_core_(std::move(front_core)),
      md_service_(std::move(md_service)),
      logger_(logger.With("c2", "condition_order").Clone()),
      options_(std::move(options)) {}

ConditionOrderServiceImp::~ConditionOrderServiceImp() {
  if (md_service_) md_service_->DeleteInstrumentChangeListener(kQuoteListener);
  if (timers_) {
    timers_->auto_login.cancel();
    timers_->run.cancel();
  }
  instrument_view_.reset();
}

void ConditionOrderServiceImp::Start() {
  if (io_) timers_ = std::make_unique<Timers>(*io_);
  AutoLoginPass();
  ArmAutoLoginTimer();
  TraceInstrumentStatus();
  ArmRunTimer();
}

void ConditionOrderServiceImp::ArmRunTimer() {
  if (!timers_) return;
  timers_->run.expires_after(std::chrono::milliseconds(std::max(1, options_.run_interval_ms)));
  std::weak_ptr<ConditionOrderServiceImp> weak = weak_from_this();
  timers_->run.async_wait([weak](const boost::system::error_code& error) {
    auto self = weak.lock();
    if (error || !self) return;
    self->RunOnce();
    self->ArmRunTimer();
  });
}

void ConditionOrderServiceImp::ArmAutoLoginTimer() {
  if (!timers_) return;
  timers_->auto_login.expires_after(std::chrono::seconds(kAutoLoginSeconds));
  std::weak_ptr<ConditionOrderServiceImp> weak = weak_from_this();
  timers_->auto_login.async_wait([weak](const boost::system::error_code& error) {
    auto self = weak.lock();
    if (error || !self) return;
    self->AutoLoginPass();
    self->ArmAutoLoginTimer();
  });
}

void ConditionOrderServiceImp::TraceInstrumentStatus() {
  // New quotes are judged by the books that watch the symbol (the listener goes with the service).
  md_service_->SetInstrumentChangeListener(kQuoteListener, [this](std::shared_ptr<const hwlib::md::Instrument> ins) {
    if (!ins) return;
    const std::string symbol = ins->GetKey();
    for (auto& [key, task] : user_tasks_) task->OnQuoteChanged(symbol);
  });
  if (!api_ || !api_->GetNodeDb()) return;
  instrument_view_ = api_->GetNodeDb()->GetReader(0)->CreateView<hwlib::md::Instrument>(
      hwlib::ReuseViewKey::kInstrument, true, nullptr);
  // The handle is released before the service goes, which switches the callback off.
  instrument_view_->AfterCommit("changed_ins", [this](const auto& node, bool) {
    if (!node || !node->commit_content || !node->prev_commit_content) return;
    if (node->commit_content->trade_status == node->prev_commit_content->trade_status) return;
    OnInstrumentStatus(node->commit_content->GetKey(), node->commit_content->trade_status);
  });
}

void ConditionOrderServiceImp::OnInstrumentStatus(const std::string& symbol, hwlib::md::TradeStatus status) {
  if (!HasTradingDay()) return;
  for (auto& [key, task] : user_tasks_) task->OnMarketOpen(symbol, status);
}

bool ConditionOrderServiceImp::HasTradingDay() const { return front_core_->GetTradingDay() != 0; }

std::string ConditionOrderServiceImp::BookDay() const {
  const int day = front_core_->GetTradingDay();
  if (front_core_->GetStatus() == CoreStatus::SETTLED) {
    // The day the switch will open, whenever it comes.
    const int next = TradingCalendar::Instance().GetNextDayToOpen(day);
    if (next != 0) return std::to_string(next);
  }
  return std::to_string(day);
}

void ConditionOrderServiceImp::RunOnce() {
  // A core without a day judges, moves and writes no book.
  if (user_tasks_.empty() || !HasTradingDay()) return;
  // A settled day's good-for-day orders must neither fire nor stay: the books follow the day.
  const std::string day = BookDay();
  for (auto& [key, task] : user_tasks_) {
    task->SetTradingDay(day);
    task->RunOnce();
  }
}

std::string ConditionOrderServiceImp::MakeTaskKey(hwlib::future::BackEnd backend, const std::string& bid,
                                                  const std::string& user_key) {
  std::string prefix;
  if (backend == hwlib::future::BackEnd::LOCAL_SIM) prefix = "sim";
  if (backend == hwlib::future::BackEnd::CTP) prefix = "ctp";
  return prefix + "_" + bid + "_" + user_key;
}

bool ConditionOrderServiceImp::BrokerAllowed(const std::string& bid) const {
  return options_.known_broker && options_.known_broker(bid) &&
         IsSafeBrokerDir(ConditionOrderRoot(options_.user_file_path), bid);
}

std::shared_ptr<ConditionOrderUserTask> ConditionOrderServiceImp::EnsureUserTask(
    const std::string& user_key, int32_t code, const std::weak_ptr<FrontSessionBase>& session) {
  auto context = trade_core_->GetLoginContext(user_key);
  if (!context) return nullptr;
  if (!HasTradingDay()) {
    if (auto s = session.lock()) s->OutputNotify(code, kNoTradingDay, "WARNING", "MESSAGE");
    logger_.With("fun", "EnsureUserTask").With("user_key", user_key).Warning(kNoTradingDay);
    return nullptr;
  }
  if (!BrokerAllowed(context->bid)) {
    if (auto s = session.lock()) s->OutputNotify(code, kBadBroker, "WARNING", "MESSAGE");
    logger_.With("fun", "EnsureUserTask").With("user_key", user_key).With("bid", context->bid).Warning(kBadBroker);
    return nullptr;
  }
  const std::string task_key = MakeTaskKey(context->backend, context->bid, user_key);
  auto it = user_tasks_.find(task_key);
  if (it != user_tasks_.end()) {
    it->second->SetTradingDay(BookDay());
    return it->second;
  }
  ConditionOrderParts parts{trade_core_, md_service_, front_core_, options_.user_file_path};
  auto task = std::make_shared<ConditionOrderUserTask>(task_key, user_key, parts, logger_);
  // The context keeps no password: the book keeps the one its file holds.
  task->Load(context->bid, std::string(), BookDay(), context->device_brand,
             context->device_id, context->channel_id, context->client_system_info, context->client_ip,
             context->client_mac_address, context->client_app_id);
  user_tasks_[task_key] = task;
  return task;
}

void ConditionOrderServiceImp::InsertConditionOrder(const std::string& user_key, const std::string& text,
                                                    std::weak_ptr<FrontSessionBase> session) {
  if (auto task = EnsureUserTask(user_key, CONDITION_ORDER_FAILED, session)) task->InsertConditionOrder(text, session);
}

void ConditionOrderServiceImp::CancelConditionOrder(const std::string& user_key, const std::string& text,
                                                    std::weak_ptr<FrontSessionBase> session) {
  if (auto task = EnsureUserTask(user_key, CONDITION_ORDER_CANCEL, session)) task->CancelConditionOrder(text, session);
}

void ConditionOrderServiceImp::PauseConditionOrder(const std::string& user_key, const std::string& text,
                                                   std::weak_ptr<FrontSessionBase> session) {
  if (auto task = EnsureUserTask(user_key, CONDITION_ORDER_PAUSE_FAILED, session)) {
    task->PauseConditionOrder(text, session);
  }
}

void ConditionOrderServiceImp::ResumeConditionOrder(const std::string& user_key, const std::string& text,
                                                    std::weak_ptr<FrontSessionBase> session) {
  if (auto task = EnsureUserTask(user_key, CONDITION_ORDER_RESUME_FAILED, session)) {
    task->ResumeConditionOrder(text, session);
  }
}

void ConditionOrderServiceImp::ChangeCOSStatus(const std::string& user_key, const std::string& text,
                                               std::weak_ptr<FrontSessionBase> session) {
  if (auto task = EnsureUserTask(user_key, CONDITION_ORDER_STATUS_FAILED, session)) task->ChangeCOSStatus(text, session);
}

void ConditionOrderServiceImp::QryHisConditionOrder(const std::string& user_key, int64_t session_id,
                                                    const std::string& text) {
  std::weak_ptr<FrontSessionBase> session;
  const auto sessions = trade_core_->GetAliveSessions(user_key);
  if (auto it = sessions.find(session_id); it != sessions.end()) session = it->second;
  if (auto task = EnsureUserTask(user_key, CONDITION_ORDER_HISTORY_FAILED, session)) {
    task->QryHisConditionOrder(session_id, text);
  }
}

// ---- automatic login ---------------------------------------------------------------------

bool ConditionOrderServiceImp::InStartWindow(int64_t now_ns) {
  const std::time_t t = static_cast<std::time_t>(now_ns / 1000000000);
  std::tm tm{};
  localtime_r(&t, &tm);
  const int hhmm = tm.tm_hour * 100 + tm.tm_min;
  for (const auto& day : g_condition_order_config.auto_start_ctp_time) {
    if (day.weekday != tm.tm_wday) continue;
    for (const auto& span : day.timespan) {
      if (span.begin <= hhmm && hhmm <= span.end) return true;
    }
    return false;  // only the first entry of a weekday counts
  }
  return false;
}

void ConditionOrderServiceImp::AutoLoginPass() {
  if (!InStartWindow(hwlib::NowAsEpochNano())) return;
  // The stored books wait for a day to be loaded on: the pass after one is opened starts them.
  if (!HasTradingDay()) {
    logger_.With("fun", "AutoLoginPass").Info("no trading day, automatic login waits");
    return;
  }
  TryStartTradeInstance();
}

void ConditionOrderServiceImp::TryStartTradeInstance() {
  logger_.With("fun", "TryStartTradeInstance").Info("try to start trade instance");
  std::map<std::string, req_start_trade_instance> starts;
  if (!GetReqStartTradeKeyMap(starts)) return;
  if (starts.empty()) {
    logger_.With("fun", "TryStartTradeInstance").Info("rsckMap is empty");
    return;
  }
  for (auto& [task_key, request] : starts) {
    logger_.With("fun", "TryStartTradeInstance").With("user_key", task_key).Info("start trade instance");
    req_start_trade_instance copy = request;
    StartTradeInstance(task_key, copy);
  }
}

bool ConditionOrderServiceImp::GetReqStartTradeKeyMap(std::map<std::string, req_start_trade_instance>& starts) {
  const std::string root = ConditionOrderRoot(options_.user_file_path);
  std::error_code ec;
  if (!fs::exists(root, ec)) return false;
  scanned_.clear();
  const int32_t today = LocalDate(hwlib::NowAsEpochNano());
  // One level of broker directories, each holding the users' files; links are not followed.
  for (fs::directory_iterator dirs(root, ec), end; !ec && dirs != end; dirs.increment(ec)) {
    if (dirs->symlink_status(ec).type() != fs::file_type::directory) continue;
    const std::string broker_dir = dirs->path().filename().string();
    std::error_code file_ec;
    for (fs::directory_iterator files(dirs->path(), file_ec); !file_ec && files != end; files.increment(file_ec)) {
      const fs::path path = files->path();
      if (files->symlink_status(file_ec).type() != fs::file_type::regular || path.extension() != ".co") continue;
      const std::string task_key = path.stem().string();
      if (task_key.find(kGuestMark) != std::string::npos) continue;
      FileStamp stamp{files->last_write_time(file_ec), files->file_size(file_ec), today};
      if (file_ec || stamp.size > kMaxFileBytes) {
        file_ec.clear();
        continue;
      }
      // A refused login is not retried until the file or the day changes (lock-out).
      if (auto r = refused_.find(task_key); r != refused_.end()) {
        if (r->second == stamp) continue;
        refused_.erase(r);
      }
      SerializerConditionOrderData s;
      if (!s.FromFile(path)) continue;
      ConditionOrderData data;
      const bool whole = s.ToVar(data);
      const std::string plain = DecodePassword(data.user_password, data.encrypt, data.encrypt2);
      if (whole && !data.encrypt && !data.user_password.empty()) {
        // A password stored in the clear is stored again in the first form.
        ConditionOrderData stored = data;
        stored.user_password = EncodePassword(plain);
        stored.encrypt = true;
        stored.encrypt2 = false;
        std::string text, error;
        SerializerConditionOrderData w;
        w.output_all = true;
        w.WriteString(stored, &text);
        if (ReplaceFile(path.string(), text, &error)) {
          stamp.mtime = fs::last_write_time(path, file_ec);
          stamp.size = fs::file_size(path, file_ec);
        }
      }
      if (data.condition_orders.empty()) {
        logger_.With("fun", "GetReqStartTradeKeyMap")
            .With("trading_day", data.trading_day)
            .With("user_name", data.user_id)
            .With("broker_id", data.broker_id)
            .Info("user's condition order is empty");
        continue;
      }
      // The book of a user lives in the directory of the broker it names.
      if (data.broker_id != broker_dir || !IsSafeBrokerDir(root, data.broker_id)) {
        logger_.With("fun", "GetReqStartTradeKeyMap").With("user_key", task_key).Info("broker id does not match its directory");
        continue;
      }
      if (starts.count(task_key) > 0) continue;
      req_start_trade_instance r;
      r.bid = data.broker_id;
      r.user_name = data.user_id;
      r.password = plain;
      r.device_brand = data.device_brand;
      r.device_id = data.device_id;
      r.channel_id = data.channel_id;
      r.client_system_info = data.client_system_info;
      r.client_ip = data.client_ip;
      r.client_mac_address = data.client_mac_address;
      r.client_app_id = data.client_app_id;
      starts.emplace(task_key, std::move(r));
      scanned_[task_key] = stamp;
    }
  }
  return true;
}

void ConditionOrderServiceImp::StartTradeInstance(const std::string& task_key, req_start_trade_instance& request) {
  // A registered book is kept: rebuilding it would drop its processors and run flag.
  if (user_tasks_.count(task_key) > 0) return;
  const std::string account_key = hwlib::future::AccountBase::MakeKey(request.user_name, 0, "CNY");
  auto account = front_core_->GetDb()->GetReader(0)->GetNode<LmAccount>(account_key);
  if (!account || !account->content) {
    if (request.password.empty()) {
      logger_.With("fun", "StartTradeInstance").With("user_key", task_key).Info("no stored password, skipped");
      return;
    }
    hwlib::future::kdp::KdpReqLogin login("");
    login.user_name = request.user_name;
    login.bid = request.bid;
    login.password = request.password;
    login.device_brand = request.device_brand;
    login.device_id = request.device_id;
    login.channel_id = request.channel_id;
    login.client_system_info = request.client_system_info;
    std::string message;
    if (trade_core_->ReqLogin(login, message) != LOGIN_SUCCESS) {
      logger_.With("fun", "StartTradeInstance")
          .With("user_key", task_key)
          .With("result_message", message)
          .Info("login failed");
      if (auto it = scanned_.find(task_key); it != scanned_.end()) refused_[task_key] = it->second;
      return;
    }
  }
  ConditionOrderParts parts{trade_core_, md_service_, front_core_, options_.user_file_path};
  auto task = std::make_shared<ConditionOrderUserTask>(task_key, request.user_name, parts, logger_);
  user_tasks_[task_key] = task;
  task->Load(request.bid, request.password, BookDay(), request.device_brand,
             request.device_id, request.channel_id, request.client_system_info, request.client_ip,
             request.client_mac_address, request.client_app_id);
}

}  // namespace lm
