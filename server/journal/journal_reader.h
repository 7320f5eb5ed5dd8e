// Reading the journal (see journal_format.h): its complete lines, what each line is, and where
// in the files of earlier runs the trading day's records begin. Only what a unit-end line closes
// counts: a unit cut by a crash is left out whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lm {

// What a journal line is, by its top-level members.
enum class LineKind { kRecord, kRunStart, kDayReady, kUnitEnd, kStateLoad, kCheckpoint };

struct LineFacts {
  LineKind kind = LineKind::kRecord;
  int64_t sequence = -1;  // of a run start: its "run_seq", -1 in an older journal
  int64_t start_ns = 0;
  std::string mode;       // of a run start: its "mode", empty in an older journal
  int64_t trading_day = 0;
  int64_t status = -1;
  bool trading = false;  // a state load of a TRADING day
  int64_t from = -1;     // of a checkpoint: where the records after its state begin
};

// What line is. Marker text inside a record's values never makes it a marker: only the parsed
// top-level members decide.
LineFacts ClassifyLine(const std::string& line);

// Called with each complete line (its newline left out), its byte offset and the next line's;
// returns false to stop.
using JournalLineFn = std::function<bool(std::string& line, uint64_t at, uint64_t next)>;
// Reads path's lines from byte `from` up to byte `to`, in blocks of block_bytes; a last line
// without its end is not complete and is not passed on. False with *err when the file cannot be
// opened or read.
inline constexpr size_t kJournalReadBlock = size_t{1} << 20;
bool ForEachJournalLine(const std::filesystem::path& path, uint64_t from, uint64_t to, std::string* err,
                        const JournalLineFn& fn, size_t block_bytes = kJournalReadBlock);

// Called with each line of a log (its number from 1, and whether it is a last line cut
// without its end); returns false to stop.
using LogLineFn = std::function<bool(std::string& line, size_t number, bool cut)>;
// Reads a log or journal file, plain or xz-compressed. False with *err when it cannot be opened
// or read (a broken xz stream included).
bool ForEachLogLine(const std::string& path, std::string* err, const LogLineFn& fn);

// Where a run's records begin.
struct JournalRun {
  std::filesystem::path file;
  // Byte offset of its newest complete checkpoint of the day, else of its run-start line (of a
  // switched-to day: its state load).
  uint64_t offset = 0;
  int64_t sequence = -1;  // its run start's "run_seq" (-1: an older journal's)
  int64_t start_ns = 0;   // its start time by the wall clock
  std::string mode;       // the system mode it served (empty: written before runs carried it)
  uint64_t end = 0;      // byte offset after its last complete unit
  // From a checkpoint: where its unit ends, and where the records that follow its state begin
  // (before the checkpoint when it was built while the run went on); both 0 otherwise.
  uint64_t checkpoint_end = 0;
  uint64_t resume = 0;
  // A checkpoint file (see journal_format.h) the replay starts from, resuming the journal at
  // resume; empty when there is none to use.
  std::filesystem::path checkpoint_file;
  // Where the day's records begin: the run's start, or the state load of a day switched to.
  uint64_t day_from = 0;
};

// The "run_seq" the next run writes: one more than the highest of the first run starts of files
// (1 when none has one), so that runs are ordered by something that only grows, whatever the
// wall clock does between them.
int64_t NextRunSequence(const std::vector<std::filesystem::path>& files);

// The last run, by start record, that became ready on trading_day with status TRADING, with its
// newest usable checkpoint (a file's, or one in the journal); none when no run did. Files are
// newest first by their first run start's "run_seq" (an older journal's, without one, before
// any with one, by "start_ns"), runs of one file in the file's order. Reads the first line of
// every file and then, newest first, only the files up to the one that holds such a run. False
// with *err when a file cannot be read.
bool FindDayJournal(const std::vector<std::filesystem::path>& files, int trading_day,
                    std::optional<JournalRun>* run, std::string* err);

// The run that a day switch at byte `from` of file opened trading_day in: the switch's state
// load of the day at or after from (the first byte of the unit the switch was journaled in),
// then its ready marker, to the run's end; its sequence, start and mode are those of the file's
// first run start (a process's runs serve one mode). Reads only from `from` on, so that the run after a
// switch in the same process does not read the whole day before it. None when the file holds
// no such state load and marker there (a full search must then decide). False with *err when
// the file cannot be read.
bool FindSwitchedDayJournal(const std::filesystem::path& file, uint64_t from, int trading_day,
                            std::optional<JournalRun>* run, std::string* err);

// Streams the front core's records of run in the order a restart applies them: from a
// checkpoint file, its lines (the state) and then the journal's records from run.resume; from a
// checkpoint in the journal, its unit (the state), then the records from where that state was taken up to the
// checkpoint, then those after its unit; else the run from its offset. Unit ends and run markers
// are left out, and a run start other than the run's own ends a stretch. fn returning false
// stops the whole stream. False with *err when the file cannot be read.
bool ForEachRunRecord(const JournalRun& run, std::string* err, const JournalLineFn& fn);

}  // namespace lm
