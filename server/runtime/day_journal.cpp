#include "runtime/day_journal.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "front_core/front_core.h"
#include "front_core/front_core_db.h"
#include "front_core/front_core_log_replayer.h"
#include "jotlog/jotlog.h"
#include "jotlog/journal_file.h"
#include "runtime/process_log.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

bool IsEightDigits(const std::string& name) {
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int JournalSafeRetentionDays(int configured, int trading_day, int previous_trading_day) {
  using namespace std::chrono;
  auto days = [](int yyyymmdd) {
    const year_month_day ymd{year{yyyymmdd / 10000}, month{static_cast<unsigned>(yyyymmdd / 100 % 100)},
                             day{static_cast<unsigned>(yyyymmdd % 100)}};
    return ymd.ok() ? sys_days(ymd).time_since_epoch().count() : 0L;
  };
  const long span = days(trading_day) - days(previous_trading_day);
  return span > configured && span < 366 ? static_cast<int>(span) : configured;
}

std::vector<fs::path> DayJournalFiles(const fs::path& log_dir, int first_date) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(log_dir, ec)) {
    const std::string name = folder.path().filename().string();
    if (!folder.is_directory(ec) || !IsEightDigits(name) || std::stoi(name) < first_date) continue;
    std::error_code inner;
    for (const auto& entry : fs::directory_iterator(folder.path(), inner)) {
      if (entry.is_regular_file(inner) && entry.path().extension() == kJournalExtension) files.push_back(entry.path());
    }
  }
  return files;
}

bool ReplayDayJournal(const std::shared_ptr<FrontCore>& core, const JournalRun& run, size_t* records,
                      std::string* err, size_t piece_bytes, const std::function<bool()>& stop) {
  // The new run's journal takes the replayed records in pieces as they come, each a unit of
  // its own, instead of one unit of the whole day held in memory: the run is not used before
  // its ready marker (written after the start-up) is on file, so a restart killed between two
  // pieces is passed over as a whole.
  struct Pieces {
    explicit Pieces(size_t bytes) : journal(jotlog::CurrentJournal()) {
      if (journal) journal->SetPieceBytes(bytes);
    }
    ~Pieces() {
      if (journal) journal->SetPieceBytes(0);
    }
    jotlog::JournalFile* journal;
  } pieces(piece_bytes);
  // Transfers come back from their stored rows (the transfer core applies those the loaded
  // state does not hold when it is built); replaying them here would count them twice.
  FrontCoreLogReplayer replayer(core, false);
  size_t replayed = 0;
  std::string fault;  // a line that cannot be replayed stops the replay: the day is not whole
  uint64_t on_file = pieces.journal ? pieces.journal->CommittedBytes() : 0;
  const bool read = ForEachRunRecord(run, err, [&](std::string& line, uint64_t at, uint64_t) {
    if (stop && stop()) {
      fault = "replay stopped";
      return false;
    }
    std::string why;
    if (replayer.ReplayLine(line, &why)) {
      ++replayed;
    } else if (!why.empty()) {
      fault = run.file.string() + " at byte " + std::to_string(at) + ": cannot be replayed: " + why;
      return false;
    }
    // A piece went to file, with the records of every commit so far: the core's other
    // readers may take them in (and the versions they pass go).
    if (pieces.journal && pieces.journal->CommittedBytes() != on_file) {
      on_file = pieces.journal->CommittedBytes();
      core->GetDb()->PublishCommits();
    }
    return true;
  });
  replayer.Commit();
  if (!read) return false;
  if (!fault.empty()) {
    if (err) *err = fault;
    return false;
  }
  if (records) *records = replayed;
  if (replayed == 0) {
    if (err) *err = "no journal record in " + run.file.string();
    return false;
  }
  return true;
}

}  // namespace lm
