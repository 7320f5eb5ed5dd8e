#include "runtime/log_retention.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "jotlog/jotlog.h"
#include "runtime/day_journal.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

// Days since the epoch of a yyyymmdd that is a real calendar date.
std::optional<long> DayNumber(int yyyymmdd) {
  using namespace std::chrono;
  year_month_day ymd{year{yyyymmdd / 10000}, month{static_cast<unsigned>(yyyymmdd / 100 % 100)},
                     day{static_cast<unsigned>(yyyymmdd % 100)}};
  if (yyyymmdd <= 0 || !ymd.ok()) return std::nullopt;
  return sys_days(ymd).time_since_epoch().count();
}

bool EightDigits(const std::string& name) {
  if (name.size() != 8) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void RollLogFolders(const std::string& log_dir, int trading_day, int retention_days, int today_yyyymmdd,
                    jotlog::Logger& logger, const fs::path& own_folder,
                    const std::optional<fs::path>& journal_folder) {
  if (trading_day == 0) return;
  std::optional<long> reference = DayNumber(trading_day);
  if (!reference) return;

  std::error_code ec;
  bool exists = fs::exists(log_dir, ec);
  if (ec) {
    logger.With("func", "RollLog").With("error", ec.message()).Error("log path exists error");
    return;
  }
  if (!exists) {
    logger.With("func", "RollLog").Error("log path not exists");
    return;
  }
  // The journal a restart would replay may lie in a folder of any age (a process that ran for
  // weeks still journals into the folder of the day it started).
  std::string kept_journal;
  if (journal_folder) {
    kept_journal = journal_folder->filename().string();
  } else {
    std::optional<JournalRun> run;
    std::string err;
    if (!FindDayJournal(DayJournalFiles(log_dir, 0), trading_day, &run, &err)) {
      logger.With("func", "RollLog").With("error", err).Error("journal read error, nothing removed");
      return;
    }
    if (run) kept_journal = run->file.parent_path().filename().string();
  }
  const std::string own = own_folder.filename().string();
  fs::directory_iterator it(log_dir, ec);
  if (ec) {
    logger.With("func", "RollLog").With("error", ec.message()).Error("log path exists error");
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const std::string name = it->path().filename().string();
    std::optional<long> day = EightDigits(name) ? DayNumber(std::stoi(name)) : std::nullopt;
    if (!day) {
      logger.With("func", "RollLog").With("folder_name", name).Warning("folder name not match");
      continue;
    }
    if (std::stoi(name) == today_yyyymmdd || name == own || name == kept_journal) continue;
    if (*reference - *day <= retention_days) continue;
    std::error_code rm_ec;
    fs::remove_all(it->path(), rm_ec);  // a link to a folder goes, not what it points at
    if (rm_ec) {
      logger.With("func", "RollLog").With("folder_name", name).With("error", rm_ec.message())
          .Error("remove folder failed");
    }
  }
}

}  // namespace lm
