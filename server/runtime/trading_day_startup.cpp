#include "runtime/trading_day_startup.h"

#include <optional>
#include <vector>

#include "db/db_access.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "runtime/day_journal.h"
#include "runtime/routine_job.h"

namespace lm {
namespace {

StartupOutcome StayNotInited(const TradingDayStartup& s, jotlog::Logger& logger, const std::string& why, int day,
                             CoreStatus status) {
  logger.With("fun", "StartTradingDay")
      .With("stored_trading_day", day)
      .With("stored_status", static_cast<int>(status))
      .With("today", s.today)
      .With("reason", why)
      .Error("front core stays NOT_INITED");
  if (s.alert) s.alert("交易日初始化失败: " + why);
  return StartupOutcome::kNotInited;
}

// The settled day D: its SETTLE snapshot, the core SETTLED on D.
StartupOutcome RestoreSettled(const TradingDayStartup& s, jotlog::Logger& logger, int day) {
  auto snap = std::make_shared<FrontCoreSnap>();
  std::string err;
  if (!s.store->LoadSettlementSnap(day, snap, &err)) {
    return StayNotInited(s, logger, "结算快照读取失败: " + err, day, CoreStatus::SETTLED);
  }
  s.front_core->SetStatus(day, CoreStatus::SETTLED, snap);
  s.routine_job->EnsureEveryTraderHasSnap(false);
  return StartupOutcome::kRestored;
}

// The last run that became ready on day D while TRADING, if any: the one the previous run of
// this process switched to, else the newest in the journals. False when the journals cannot be
// read.
bool FindReadyRun(const TradingDayStartup& s, jotlog::Logger& logger, int day, std::optional<JournalRun>* run,
                  std::string* err) {
  if (s.switched_day == day && !s.switched_journal.empty() &&
      !FindSwitchedDayJournal(s.switched_journal, s.switched_from, day, run, err)) {
    logger.With("fun", "StartTradingDay").With("journal", s.switched_journal.string()).With("error", *err)
        .Warning("switch journal not read, searching the journals");
  }
  return *run || FindDayJournal(DayJournalFiles(s.log_dir, s.journal_first_date), day, run, err);
}

// What a found run is to this server.
enum class RunUse {
  kReplay,      // its records restore the day
  kStoredRows,  // the day comes from the stored rows instead
  kOtherMode,   // written by a server of another mode: neither restores what it told
};

// A run is replayed only by a server of the mode it served: an "lm" state holds every trader
// and counts transfers as the transfer core does, a relay state only the accounts that logged
// in. A run from before runs carried their mode is replayed as it always was, with one
// exception: a relay run from before runs carried their sequence is of the version whose logins
// journaled their accounts but not the positions loaded with them, so its day is loaded from
// the stored rows, as that version did. (The version that numbered runs journaled those
// positions: its runs replay whole, and the stored rows would lag a tick behind what it told.)
RunUse UseOf(const TradingDayStartup& s, const JournalRun& run) {
  if (run.mode.empty()) {
    return s.system_mode == SystemMode::LM || run.sequence >= 0 ? RunUse::kReplay : RunUse::kStoredRows;
  }
  return SystemModeOf(run.mode) == s.system_mode ? RunUse::kReplay : RunUse::kOtherMode;
}

// The day's newest run served another mode: replaying it would give this mode's traders the
// wrong day, and an older run of this mode would drop what the newer one told. The operator
// decides (a start in the run's mode restores it).
StartupOutcome RefuseOtherMode(const TradingDayStartup& s, jotlog::Logger& logger, int day, const JournalRun& run) {
  const std::string theirs = SystemModeName(SystemModeOf(run.mode));
  return StayNotInited(s, logger,
                       "交易日 " + std::to_string(day) + " 的交易日志由 " + theirs + " 模式写入 (" + run.file.string() +
                           "), 不能以 " + SystemModeName(s.system_mode) + " 模式恢复: 请以 " + theirs + " 模式启动",
                       day, CoreStatus::TRADING);
}

// Day D TRADING from the run's journal: it starts from the state that run began with.
StartupOutcome ReplayRun(const TradingDayStartup& s, jotlog::Logger& logger, int day, const JournalRun& run) {
  size_t records = 0;
  std::string err;
  const size_t piece = s.journal_piece_bytes > 0 ? s.journal_piece_bytes : kRestorePieceBytes;
  if (!ReplayDayJournal(s.front_core, run, &records, &err, piece, s.stop_requested) ||
      s.front_core->GetTradingDay() != day || s.front_core->GetStatus() != CoreStatus::TRADING) {
    // What the replay entered before it stopped is not the day: nothing of it may trade.
    s.front_core->SetStatus(0, CoreStatus::NOT_INITED, nullptr);
    if (s.stop_requested && s.stop_requested()) {
      logger.With("fun", "StartTradingDay").With("trading_day", day).With("journal", run.file.string())
          .Warning("restore stopped: the process is stopping");
      return StartupOutcome::kStopped;
    }
    return StayNotInited(s, logger, "交易日志回放失败: " + err, day, CoreStatus::TRADING);
  }
  if (s.journal_records) *s.journal_records = records;
  logger.With("fun", "StartTradingDay")
      .With("trading_day", day)
      .With("journal", run.file.string())
      .With("offset", static_cast<long>(run.offset))
      .With("records", records)
      .Info("day restored from journal");
  return StartupOutcome::kRestored;
}

// The trading day D: the last ready run's journal when there is one, else the day's opening
// snapshot.
StartupOutcome RestoreTrading(const TradingDayStartup& s, jotlog::Logger& logger, int day) {
  std::optional<JournalRun> run;
  std::string err;
  if (!FindReadyRun(s, logger, day, &run, &err)) {
    return StayNotInited(s, logger, "交易日志读取失败: " + err, day, CoreStatus::TRADING);
  }
  if (run && UseOf(s, *run) == RunUse::kOtherMode) return RefuseOtherMode(s, logger, day, *run);
  if (run) {
    const StartupOutcome outcome = ReplayRun(s, logger, day, *run);
    if (outcome != StartupOutcome::kRestored) return outcome;
  } else {
    auto snap = std::make_shared<FrontCoreSnap>();
    if (!s.store->LoadInitSnap(day, snap, &err)) {
      return StayNotInited(s, logger, "开盘快照读取失败: " + err, day, CoreStatus::TRADING);
    }
    s.front_core->SetStatus(day, CoreStatus::TRADING, snap);
  }
  s.routine_job->EnsureEveryTraderHasSnap(false);
  return StartupOutcome::kRestored;
}

// Relay mode keeps the stored day whatever the calendar says, and loads accounts as they log
// in. While it trades, what it told its sessions is in the day's journal before it goes out,
// whereas its history rows follow a tick later: the last ready run is replayed when there is
// one. Without one (a settled day, the day's first run, a run of the older kind) the simulated
// path loads the day from the stored rows.
StartupOutcome RestoreRelay(const TradingDayStartup& s, jotlog::Logger& logger, int day, CoreStatus status) {
  if (status == CoreStatus::TRADING) {
    std::optional<JournalRun> run;
    std::string err;
    if (!FindReadyRun(s, logger, day, &run, &err)) {
      return StayNotInited(s, logger, "交易日志读取失败: " + err, day, CoreStatus::TRADING);
    }
    const RunUse use = run ? UseOf(s, *run) : RunUse::kStoredRows;
    if (use == RunUse::kReplay) return ReplayRun(s, logger, day, *run);
    if (use == RunUse::kOtherMode) return RefuseOtherMode(s, logger, day, *run);
    if (run) {
      logger.With("fun", "StartTradingDay").With("trading_day", day).With("journal", run->file.string())
          .Info("run written before its positions were journaled: the day is loaded from the stored rows");
    }
  }
  s.front_core->SetStatus(day, status, nullptr);
  return StartupOutcome::kStoredDay;
}

}  // namespace

StartupOutcome StartTradingDay(const TradingDayStartup& s, jotlog::Logger& logger) {
  int day = 0;
  CoreStatus status = CoreStatus::NOT_INITED;
  std::string err;
  const bool found = s.store->LoadFrontCoreStatus(&day, &status, &err);
  if (!found && !err.empty()) {
    return StayNotInited(s, logger, "交易日状态读取失败: " + err, 0, CoreStatus::NOT_INITED);
  }
  if (s.system_mode != SystemMode::LM) return RestoreRelay(s, logger, day, status);
  if (status == CoreStatus::NOT_INITED) {
    if (!s.store->SaveFrontCoreStatus(s.today, CoreStatus::TRADING, &err)) {
      return StayNotInited(s, logger, "交易日状态保存失败: " + err, day, status);
    }
    s.front_core->SetStatus(s.today, CoreStatus::TRADING, nullptr);
    s.routine_job->EnsureEveryTraderHasSnap(false);
    return StartupOutcome::kNewDay;
  }
  if (day == s.today && status == CoreStatus::TRADING) return RestoreTrading(s, logger, day);
  if (day == s.today && status == CoreStatus::SETTLED) return RestoreSettled(s, logger, day);
  if (day == s.today) return StayNotInited(s, logger, "未知状态", day, status);
  // The day-end switch opens the next trading day before the calendar reaches it (at 20:30).
  if (day == s.next && status == CoreStatus::TRADING) return RestoreTrading(s, logger, day);
  if (day > s.today) return StayNotInited(s, logger, "数据库中的交易日晚于当前交易日", day, status);
  // An earlier day. A settled one is kept with its positions until the next day is opened
  // from it; an unsettled one needs its settlement first, which is an operator's decision:
  // opening a later day with nothing would drop the stored positions.
  if (status == CoreStatus::SETTLED) return RestoreSettled(s, logger, day);
  return StayNotInited(s, logger, "交易日 " + std::to_string(day) + " 未结算", day, status);
}

}  // namespace lm
