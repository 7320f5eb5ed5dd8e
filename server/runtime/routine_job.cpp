/*
 * Moves the front core through its trading days with a repeating pass: a TRADING day is settled
 * once its time and prices are there, and a SETTLED day is followed by the next one once the
 * statements allow it. Both steps store their rows first, the status row after them, and change
 * the status in memory last, so a step that fails to store leaves the status as it was and a later
 * pass tries again. In KDP mode, traders whose account is not in memory take the same steps from
 * rows read out of the store. Each pass arms the next one when it ends, so passes do not overlap.
 */
#include "runtime/routine_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/postgres_adaptor.h"
#include "foundation/soft_assert.h"
#include "foundation/trading_calendar.h"
#include "front/kdp_user.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "market/md_service.h"
#include "message/message_core.h"
#include "model/model_md.h"
#include "runtime/admin_alert.h"
#include "runtime/watchdog_manager.h"
#include "settlement/settlement_manager.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A user key that may name a file of its own inside the settlement-file directory.
bool SafeFileName(const std::string& key) {
  // A separator would lead into another folder and a NUL would cut the path short. Two dots are
  // refused anywhere in the key, so "a..b" is turned down as well as "..".
  return !key.empty() && key != "." && key.find('/') == std::string::npos && key.find('\\') == std::string::npos &&
         key.find('\0') == std::string::npos && key.find("..") == std::string::npos;
}

// Writes text to path through a temporary file in the same directory (owner-only), synced and
// renamed over the old file.
bool WriteFileAtomically(const fs::path& path, const std::string& text, std::string* err) {
  // The rename below replaces the old file in one step only within one file system, which the
  // shared directory provides. O_TRUNC clears what a broken-off earlier write may have left under
  // this name.
  const fs::path tmp = path.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *err = "Failed to open file: " + tmp.string() + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  // One write may take only part of the text: of 5000 bytes the first call may take 4096, and the
  // next starts at offset 4096 for the other 904. Empty text skips the loop and still gives an
  // empty file.
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as a failure too, otherwise the loop could turn forever without
    // progress.
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the final name on a
  // file with missing content.
  ok = ok && ::fsync(fd) == 0;
  // Keeps the error of the write or the sync, since the close below may overwrite errno.
  const int saved = errno;
  ::close(fd);
  // After a failed write or sync the rename is not tried, so the old file stays as it was.
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    *err = "Failed to write file: " + path.string() + ": " + std::strerror(ok ? errno : saved);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Runs on the steady clock, so setting the system time neither delays nor hurries a pass.
struct RoutineJob::PassTimer {
  explicit PassTimer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
};

RoutineJob::RoutineJob(boost::asio::io_context* io, std::shared_ptr<DBAccess> db,
                       std::shared_ptr<FrontCore> front_core, std::shared_ptr<UserGroupRole> users,
                       std::shared_ptr<MdService> md, std::shared_ptr<RateService> rates,
                       std::shared_ptr<SettlementManager> settlement, jotlog::Logger& logger,
                       std::shared_ptr<MessageCore> messages, std::shared_ptr<WatchdogManager> watchdog,
                       RoutineJobOptions options)
    : io_(io),
      db_(std::move(db)),
      front_core_(std::move(front_core)),
      users_(std::move(users)),
      md_(std::move(md)),
      rates_(std::move(rates)),
      settlement_(std::move(settlement)),
      logger_(logger.With("c2", "routine_job").Clone()),
      messages_(std::move(messages)),
      watchdog_(std::move(watchdog)),
      options_(options),
      store_(std::make_unique<DBFrontCore>(db_)) {
  // The listeners set here and below capture this without owning it, so the destructor has to take
  // them off again.
  if (md_) {
    md_->SetQuoteStatusChangeListener("quote__server_checker", [this] {
      if (!messages_) return;
      logger_.With("lm_quote_server_status", "error").Warning("lm_quote_server_status_error");
      if (users_) SendAdminAlert(*users_, *messages_, "行情服务断线", false);
    });
  }
  if (db_ && db_->pg) {
    // Kept in memory only, so that the alert of a failing statement never needs the database.
    db_->pg->SetErrorListener("db_bug", [this](std::string& text) {
      if (messages_ && users_) SendAdminAlert(*users_, *messages_, text, true);
    });
  }
}

RoutineJob::~RoutineJob() {
  if (timer_) timer_->timer.cancel();
  if (md_) md_->DeleteQuoteStatusChangeListener("quote__server_checker");
  // Puts an empty function under the same name, in place of the one that captured this.
  if (db_ && db_->pg) db_->pg->SetErrorListener("db_bug", [](std::string&) {});
}

// The first pass runs at once inside this call, not after one period.
void RoutineJob::Start() {
  ScheduledOperations();
}

void RoutineJob::ScheduledOperations() {
  const bool held = options_.database_unconfirmed && options_.database_unconfirmed();
  // Logs only when the hold begins or ends, not on each pass while it lasts.
  if (held != passes_held_) {
    passes_held_ = held;
    if (held) {
      logger_.With("fun", "ScheduledOperations").Warning("database not confirmed, the day cycle waits for it");
    } else {
      logger_.With("fun", "ScheduledOperations").Info("database confirmed again, the day cycle goes on");
    }
  }
  if (held) {
    // The next pass is armed even while held; without it the cycle would not notice that the
    // database is confirmed again.
    ArmPass();
    return;
  }
  // The status is read once per pass, so a day settled in this pass is followed by the next day in
  // a later pass at the earliest.
  switch (front_core_->GetStatus()) {
    case CoreStatus::TRADING:
      TrySettlement();
      break;
    case CoreStatus::SETTLED:
      TryInitTradingDay();
      break;
    // A pass does not move the core out of NOT_INITED; that takes a direct call of InitTradingDay.
    default:
      break;
  }
  ArmPass();
}

void RoutineJob::ArmPass() {
  // Without an io_context or with scheduling off, a pass runs only when ScheduledOperations is
  // called directly.
  if (!io_ || !options_.schedule) return;
  // Replacing the timer destroys the previous one and cancels its wait, so at most one pass is
  // pending. The period counts from the end of a pass, however long that pass took.
  timer_ = std::make_unique<PassTimer>(*io_);
  timer_->timer.expires_after(options_.pass_period);
  // The wait does not keep the job alive: when the job is gone, the lock fails and the chain ends.
  // The job must be owned by a shared_ptr, or the weak pointer is empty and no timed pass runs.
  std::weak_ptr<RoutineJob> weak = weak_from_this();
  timer_->timer.async_wait([weak](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->ScheduledOperations();
  });
}

bool RoutineJob::KdpMode() const { return options_.system_mode == SystemMode::KDP; }

// An alert function in the options replaces both channels below. Otherwise the watchdog gets every
// text, and the administrators only those with to_admins set.
void RoutineJob::Alert(const std::string& text, bool success, bool to_admins) {
  if (options_.alert) {
    options_.alert(text, success, to_admins);
    return;
  }
  if (watchdog_) watchdog_->SendMessage(text, success);
  if (to_admins && messages_ && users_) SendAdminAlert(*users_, *messages_, text, false);
}

void RoutineJob::TrySettlement() {
  const auto& calendar = TradingCalendar::Instance();
  // Compares the calendar date, not the calendar's trading day. If trading day 20261217 is already
  // open on the evening of 20261216, the dates differ and nothing is settled until the 17th
  // reaches settle_time.
  if (calendar.GetCurrentDate() != front_core_->GetTradingDay() || calendar.GetTime() < options_.settle_time) return;
  if (!SettlementPricesReady()) return;
  std::string reason;
  if (Settlement(options_.settle_price_type, &reason)) {
    logger_.With("fun", "AutoSettlement").Info("auto settlement success");
    Alert("结算成功: 交易日 " + std::to_string(front_core_->GetTradingDay()), true, false);
  } else {
    logger_.With("fun", "AutoSettlement").With("msg", reason).Info("auto settlement failed");
    Alert("结算失败: " + reason, false, false);
  }
}

// Looks at each position held and tells two obstacles apart: a missing price ends the check
// silently, as it may still arrive, while an instrument unknown to the market data needs someone
// to act and raises an alert. The alert is reached only when no known instrument still lacks its
// price.
bool RoutineJob::SettlementPricesReady() {
  std::set<std::string> unknown;
  for (const auto& [key, node] : front_core_->GetPositionView()->NodeMap()) {
    if (!node || !node->content) continue;
    const std::string symbol = node->content->Symbol();
    auto instrument = md_->FindInstrument(symbol);
    if (!instrument) {
      unknown.insert(symbol);
      continue;
    }
    // Options do not hold up the settlement, even when their settlement price is still NaN.
    if (instrument->ProductClass() == hwlib::md::ProductClass::OPTION) continue;
    if (std::isnan(instrument->settlement)) return false;
  }
  if (unknown.empty()) return true;
  const int day = front_core_->GetTradingDay();
  // The passes repeat, so the day of the last alert is kept to send it once per trading day.
  if (unknown_alert_day_ != day) {
    unknown_alert_day_ = day;
    std::vector<std::string> names(unknown.begin(), unknown.end());
    logger_.With("fun", "AutoSettlement").With("instruments", Join(names)).Warning("unknown instruments hold settlement");
    Alert("结算等待: 行情中没有合约 " + Join(names), false, true);
  }
  return false;
}

bool RoutineJob::Settlement(const SettlePriceType& type, std::string* reason) {
  const CoreStatus status = front_core_->GetStatus();
  if (status == CoreStatus::NOT_INITED) {
    *reason = "服务器未初始化, 不能结算";
    return false;
  }
  // SETTLED is accepted as well, so a settled day can be settled again; its stored rows are then
  // replaced.
  if (status != CoreStatus::TRADING && status != CoreStatus::SETTLED) {
    *reason = "未知状态";
    return false;
  }
  std::string err;
  // Pending history is written before the day is settled; if that fails, nothing of the settlement
  // has been stored yet.
  if (history_flush_ && !history_flush_(&err)) {
    *reason = "历史记录写入失败: " + err;
    return false;
  }
  const int day = front_core_->GetTradingDay();
  auto snap = front_core_->GetCurrentSnap();
  if (KdpMode()) RemoveDelistedInstrument(snap);
  auto settled = FrontCore::Settlement(snap, md_, type, reason);
  if (!settled) return false;
  // The first save replaces the day's rows of every trader, the next only those of the traders
  // not loaded; the status row goes last, with the day's order history.
  if (!store_->SaveSettledRows(day, settled, reason)) return false;
  if (KdpMode() && !SettlementUnloadedAccount(type, reason)) return false;
  if (!store_->SaveSettledStatus(day, settled, reason)) return false;
  // Memory follows only after every save has succeeded. Were it set earlier, a failed save would
  // leave the core SETTLED and the passes would not try the settlement again.
  front_core_->SetStatus(day, CoreStatus::SETTLED, settled);
  if (!KdpMode()) return true;
  if (!SaveSnap(&err)) {
    // The day is settled and stays so; only the files are missing.
    *reason = "结算成功, 结算文件写入失败: " + err;
    return false;
  }
  return true;
}

// A trader counts as unloaded when the front core holds no CNY account with content under its
// name, the same key that EnsureEveryTraderHasSnap fills.
std::vector<std::shared_ptr<Trader>> RoutineJob::GetUnloadedTraders() {
  std::vector<std::shared_ptr<Trader>> traders;
  auto reader = front_core_->GetDb()->GetReader(0);
  for (const auto& [id, trader] : users_->GetTraderMap()) {
    if (!trader) continue;
    auto node = reader->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(trader->trader_name, 0, "CNY"));
    if (!node || !node->content) traders.push_back(trader);
  }
  return traders;
}

bool RoutineJob::SettlementUnloadedAccount(const SettlePriceType& type, std::string* reason) {
  const auto traders = GetUnloadedTraders();
  if (traders.empty()) return true;
  const int day = front_core_->GetTradingDay();
  // These traders get a snapshot of their own, which is settled and stored but not put into the
  // front core.
  auto snap = std::make_shared<FrontCoreSnap>();
  std::string err;
  // Settled from a failed read, they would be stored with nothing.
  if (!store_->LoadInitSnapForTraders(day, snap, traders, &err)) {
    *reason = "未登录账户的快照读取失败: " + err;
    return false;
  }
  RemoveDelistedInstrument(snap);
  auto settled = FrontCore::Settlement(snap, md_, type, reason);
  if (!settled) return false;
  return store_->SaveSettlementSnapForTraders(day, settled, traders, reason);
}

void RoutineJob::RemoveDelistedInstrument(const std::shared_ptr<FrontCoreSnap>& snap) {
  // The iterator moves on only when a position stays; erase already returns the one after the
  // removed position, and a further step would skip it.
  for (auto it = snap->positions.begin(); it != snap->positions.end();) {
    auto instrument = md_->FindInstrument((*it)->Symbol());
    // Unknown, or only made up from its name: no longer listed.
    if (!instrument || instrument->built_from_symbol) {
      it = snap->positions.erase(it);
    } else {
      ++it;
    }
  }
}

// Gathers accounts and positions per user key and writes one file per user, named after that key.
// A failed write ends the run with false, and the files written before it stay in place.
bool RoutineJob::SaveSnap(std::string* reason) {
  const fs::path dir = options_.settlement_file_dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *reason = "Failed to create directory: " + dir.string() + ": " + ec.message();
    return false;
  }
  // Set on each call, so a folder that already existed is narrowed to its owner as well.
  fs::permissions(dir, fs::perms::owner_all, ec);
  const std::string day = std::to_string(front_core_->GetTradingDay());
  auto reader = front_core_->GetDb()->GetReader(0);
  std::map<std::string, hwlib::future::kdp::User> users;
  // Accounts come first because they create the user entries; a position is then added only to a
  // user that has an account.
  for (const auto& [key, node] : reader->GetNodeMap<LmAccount>()) {
    if (!node || !node->content) continue;
    const std::string user_key(node->content->user_key);
    auto& user = users[user_key];
    user.user_id = user_key;
    user.trading_day = day;
    user.accounts[std::string(node->content->currency)] = node;
  }
  for (const auto& [key, node] : reader->GetNodeMap<LmPosition>()) {
    if (!node || !node->content) continue;
    auto it = users.find(std::string(node->content->user_key));
    if (it != users.end()) it->second.positions[node->content->Symbol()] = node;
  }
  std::vector<std::string> skipped;
  for (const auto& [user_key, user] : users) {
    if (!SafeFileName(user_key)) {
      // One unusable name does not hold back the other users' files; it is collected, reported to
      // the administrators below, and the result is still true.
      skipped.push_back(user_key);
      continue;
    }
    if (!WriteFileAtomically(dir / user_key, hwlib::future::kdp::WriteUserTree(user), reason)) return false;
  }
  if (!skipped.empty()) {
    logger_.With("fun", "SaveSnap").With("user_keys", Join(skipped)).Warning("settlement file skipped: unsafe user key");
    Alert("结算文件未写入, 用户名不可作文件名: " + Join(skipped), false, true);
  }
  return true;
}

std::vector<std::string> RoutineJob::StatementsPending() {
  std::vector<std::string> names;
  // Without a settlement manager nothing is pending, so the day switch does not wait.
  if (!settlement_) return names;
  for (const auto& [id, trader] : users_->GetTraderMap()) {
    if (!trader || trader->trader_type == TraderType::FRONT) continue;
    const SettlementState state = settlement_->GetState(trader->trader_name);
    if (state == SettlementState::SUCCESS) continue;
    // An UNMATCHED statement holds up the switch in any case. Any other state short of SUCCESS
    // does so only while a statement is expected, so a trader who is due none does not block the
    // day.
    if (state == SettlementState::UNMATCHED || settlement_->IsStatementExpected(trader->trader_name)) {
      names.push_back(trader->trader_name);
    }
  }
  return names;
}

void RoutineJob::TryInitTradingDay() {
  if (users_->GetTraderMap().empty()) return;
  const auto& calendar = TradingCalendar::Instance();
  const int day = front_core_->GetTradingDay();
  // True once the calendar is past the settled day: with day 20261217 and a calendar trading day
  // of 20261218 the switch goes ahead despite pending statements, with a warning. Until then it
  // waits.
  const bool cut_off = calendar.GetCurrentTradingDay() > day;
  const auto pending = StatementsPending();
  if (!pending.empty()) {
    const int64_t now = hwlib::NowAsEpochNano();
    if (!cut_off) {
      // 0 means no alert has gone out for this wait, so the first goes at once and later ones only
      // after wait_alert_period.
      if (last_wait_alert_ns_ == 0 || now - last_wait_alert_ns_ >= options_.wait_alert_period.count()) {
        last_wait_alert_ns_ = now;
        logger_.With("fun", "AutoInitTradingDay").With("trading_day", day).With("pending", Join(pending))
            .Info("trading day switch waits for statements");
        Alert("等待结算单对账后切换交易日: " + Join(pending), false, true);
      }
      return;
    }
    logger_.With("fun", "AutoInitTradingDay").With("trading_day", day).With("pending", Join(pending))
        .Warning("trading day switched without reconciled statements");
    Alert("结算单未完成对账, 已切换交易日: " + Join(pending), false, true);
  }
  const int next = calendar.GetNextDayToOpen(day);
  std::string reason;
  if (InitTradingDay(next, &reason)) {
    // Clears the mark, so that a wait on the next day alerts at once.
    last_wait_alert_ns_ = 0;
    // The listeners run after the new day is stored and set in memory. They belong to this
    // automatic switch; a direct call of InitTradingDay does not run them.
    for (const auto& [name, listener] : day_listeners_) {
      if (listener) listener();
    }
    logger_.With("fun", "AutoInitTradingDay").With("trading_day", day).Info("auto init trading day success");
    Alert("初始化交易日成功: 交易日 " + std::to_string(next), true, false);
  } else {
    logger_.With("fun", "AutoInitTradingDay").With("trading_day", day).With("msg", reason)
        .Info("auto init trading day failed");
    Alert("初始化交易日失败: " + reason, false, false);
  }
}

bool RoutineJob::InitTradingDay(int trading_day, std::string* reason) {
  switch (front_core_->GetStatus()) {
    case CoreStatus::TRADING:
      *reason = "当前在交易状态中, 未结算前不能切换交易日";
      return false;
    case CoreStatus::SETTLED: {
      // The day must move forward: after 20261217, both 20261217 and any earlier day are refused
      // before anything is stored.
      if (trading_day <= front_core_->GetTradingDay()) {
        *reason = "下一个交易日必须大于当前交易日";
        return false;
      }
      auto snap = FrontCore::NextInitSnap(front_core_->GetCurrentSnap(), md_);
      if (!store_->SaveInitSnap(trading_day, snap, reason)) return false;
      if (KdpMode() && !InitUnloadedAccount(trading_day, reason)) return false;
      // Written after the rows, so the stored status does not name the new day until the opening
      // rows of all its traders are there.
      if (!store_->SaveFrontCoreStatus(trading_day, CoreStatus::TRADING, reason)) return false;
      front_core_->SetStatus(trading_day, CoreStatus::TRADING, snap);
      return true;
    }
    case CoreStatus::NOT_INITED:
      if (!store_->SaveFrontCoreStatus(trading_day, CoreStatus::TRADING, reason)) return false;
      // With no earlier day to carry over, the core starts from an empty snapshot, and the next
      // call adds an account for each trader, backend ones included.
      front_core_->SetStatus(trading_day, CoreStatus::TRADING, std::make_shared<FrontCoreSnap>());
      EnsureEveryTraderHasSnap(false);
      return true;
  }
  *reason = "未知状态";
  return false;
}

bool RoutineJob::InitUnloadedAccount(int trading_day, std::string* reason) {
  const auto traders = GetUnloadedTraders();
  if (traders.empty()) return true;
  auto settled = std::make_shared<FrontCoreSnap>();
  std::string err;
  // The front core is still on the settled day here, because InitTradingDay calls SetStatus later;
  // so this reads the old day's rows while the save below writes those of trading_day.
  if (!store_->LoadSettlementSnapForTraders(front_core_->GetTradingDay(), settled, traders, &err)) {
    *reason = "未登录账户的结算快照读取失败: " + err;
    return false;
  }
  auto next = FrontCore::NextInitSnap(settled, md_);
  return store_->SaveInitSnapForTraders(trading_day, next, traders, reason);
}

void RoutineJob::EnsureEveryTraderHasSnap(bool front_only) {
  auto reader = front_core_->GetDb()->GetReader(0);
  for (const auto& [id, trader] : users_->GetTraderMap()) {
    if (!LM_SOFT_ASSERT_TEXT(logger_, trader != nullptr, "trader != nullptr")) continue;
    LM_SOFT_ASSERT_TEXT(logger_, !trader->trader_name.empty(), "!trader->trader_name.empty()");
    const bool backend = trader->trader_type == TraderType::BACKEND;
    if (front_only && backend) continue;
    const std::string key = hwlib::future::AccountBase::MakeKey(trader->trader_name, 0, "CNY");
    auto node = reader->GetNode<LmAccount>(key);
    // An account that is already there is left alone, so repeated calls do not reset its balance.
    if (node && node->content) continue;
    // The callback takes copies of the name and id, so it does not depend on how long the trader
    // object lives.
    const std::string name = trader->trader_name;
    const long trader_id = trader->id;
    front_core_->InputAccount(
        key,
        [name, trader_id, backend](std::shared_ptr<LmAccount> account) {
          account->user_key = hwlib::NString(name);
          account->investor_id = hwlib::NString(name);
          account->currency = hwlib::NString("CNY");
          account->pre_balance = 0;
          account->lm_account_id = trader_id;
          account->is_real_account = backend;
        },
        backend);
  }
}

void RoutineJob::SetTradingDayChangeListener(const std::string& name, std::function<void()> listener) {
  // A second listener under the same name replaces the first, and an empty function turns it off,
  // since TryInitTradingDay skips empty ones.
  day_listeners_[name] = std::move(listener);
}

}  // namespace lm
