// Finding and replaying the journal of a trading day across the journal files of earlier runs.
//
// Every run writes two markers in the journal: "run start" when it begins (with its start
// time, which orders the runs) and "trading day ready" (with the trading day and status) once
// the front core holds the day. A run that reached "trading day ready" journaled, from its
// start, the whole state it began with (the status load dumps the snapshot) and every input
// after it, so its records alone restore the day. A run that crashed before its ready marker
// accepted no client input and is passed over. The day is therefore restored from the last
// run that became ready on it. A run that switches to the next trading day writes the marker
// again after the switch's state load; that day is replayed from the load on.
//
// A run also writes checkpoints while it trades (see JournalCheckpoints): the front core's whole
// state as a status load marked "checkpoint". The day is restored from the newest checkpoint of
// the last ready run whose unit is on file (else from the run's start), and only the records
// after it are replayed; a checkpoint cut by a crash is passed over for the one before it.
//
// Records are told apart by their top-level members only, and only units whose end line is
// on file count: a unit cut by a crash is left out whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jotlog {
class JournalFile;
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCore;

// Messages of the run markers (records tagged "c2":"run_marker").
inline constexpr char kRunStartMessage[] = "run start";
inline constexpr char kDayReadyMessage[] = "trading day ready";
inline constexpr char kRunMarkerTag[] = "run_marker";

// Writes the run-start marker (start time in ns, pid, the run's number within the process).
void WriteRunStart(jotlog::Logger& markers);
// Writes the ready marker of trading_day in status (the CoreStatus number).
void WriteDayReady(jotlog::Logger& markers, int trading_day, int status);

// The retention (days) that log clean-up must use so that it never removes a day folder that may
// hold the journal of trading_day: at least configured, and at least the days from the trading
// day before it (whose evening opens trading_day) to trading_day.
int JournalSafeRetentionDays(int configured, int trading_day, int previous_trading_day);

// The journal files of log_dir's day folders named first_date or later (any order).
std::vector<std::filesystem::path> DayJournalFiles(const std::filesystem::path& log_dir, int first_date);

// Where a run's records begin.
struct JournalRun {
  std::filesystem::path file;
  // Byte offset of its newest complete checkpoint of the day, else of its run-start line (of a
  // switched-to day: its state load).
  uint64_t offset = 0;
  int64_t start_ns = 0;  // its start time
  uint64_t end = 0;      // byte offset after its last complete unit
  // From a checkpoint: where its unit ends, and where the records that follow its state begin
  // (before the checkpoint when it was built while the run went on); both 0 otherwise.
  uint64_t checkpoint_end = 0;
  uint64_t resume = 0;
};

// The last run, by start record, that became ready on trading_day with status TRADING; none
// when no run did. Reads the first line of every file and then, newest first, only the files
// up to the one that holds such a run. False with *err when a file cannot be read.
bool FindDayJournal(const std::vector<std::filesystem::path>& files, int trading_day,
                    std::optional<JournalRun>* run, std::string* err);

// The run that a day switch at byte `from` of file opened trading_day in: the switch's state
// load of the day at or after from (the first byte of the unit the switch was journaled in),
// then its ready marker, to the run's end. Reads only from `from` on, so that the run after a
// switch in the same process does not read the whole day before it. None when the file holds
// no such state load and marker there (a full search must then decide). False with *err when
// the file cannot be read.
bool FindSwitchedDayJournal(const std::filesystem::path& file, uint64_t from, int trading_day,
                            std::optional<JournalRun>* run, std::string* err);

// Replays the complete units of run into core, streaming its file from run.offset to the next
// run's start. Money transfers are left out: the state loaded first (the run's opening load or
// a checkpoint) says how many of the day's transfers its accounts hold, and the transfer core
// re-applies the rest from their stored records when it is built after the start-up (see
// FrontCore::TransfersHeld). *records (when given) counts the records replayed. False with
// *err when the file cannot be read, holds nothing to replay, or holds a line that cannot be
// replayed (the replay stops there; *err names the file and the line's byte offset).
bool ReplayDayJournal(const std::shared_ptr<FrontCore>& core, const JournalRun& run, size_t* records,
                      std::string* err);

// Mid-day checkpoints of one run. After each commit, once the journal holds at least
// max(every_bytes, the last checkpoint's size) committed bytes of records since the last state
// on file (the run's start, a day switch's load or the last checkpoint), a checkpoint is taken
// from the core (while TRADING): the trading thread only takes the record versions; the lines are
// built on another thread and appended by Append on the trading thread, a unit of their own.
// One checkpoint at a time. A restart then reads about one state and that many bytes of
// records. every_bytes 0: never.
class JournalCheckpoints {
 public:
  using Build = std::function<std::string()>;

  explicit JournalCheckpoints(uint64_t every_bytes = 0) : every_(every_bytes) {}
  // A state load is on file up to committed (bytes): counting starts again from there.
  void StateOnFile(uint64_t committed);
  // After a commit that left committed bytes on file: the builder of a checkpoint when one is
  // due, else empty. *take_ns (when given) is the time the trading thread spent taking it.
  Build AfterCommit(FrontCore& core, uint64_t committed, int64_t* take_ns = nullptr);
  // On the trading thread, right after a commit: appends the built checkpoint's lines (taken
  // over without a copy); the caller commits them.
  void Append(jotlog::JournalFile& journal, std::string text);
  // The checkpoint taken is not appended after all (the run ended, the journal failed).
  void Drop() { state_ = State::kIdle; }
  bool Busy() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kBuilding, kAppended };
  uint64_t every_;
  uint64_t last_ = 0;          // committed bytes when the last state was taken
  uint64_t last_size_ = 0;     // bytes of the last checkpoint's unit
  uint64_t appended_at_ = 0;   // committed bytes when the last checkpoint was appended
  State state_ = State::kIdle;
};

}  // namespace lm
