// The journal's checkpoints: the text of one (its layout is in journal_format.h), when a run
// takes one and the file it goes to. Where a checkpoint lies is known only here and in the
// reader (FindDayJournal's search for the newest one, ForEachRunRecord's order of replay).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "journal/held_transfers.h"

namespace lm {

// Builds a checkpoint's lines in their order: the head line (at construction), the state's
// snapshot records, the status end, then the trades waiting for their order.
class CheckpointWriter {
 public:
  // status: the journal word of the state's status; transfers: the day's transfers the state
  // holds; from: where the records that follow the state begin; records: how many record lines
  // will follow (room is reserved for them).
  CheckpointWriter(int trading_day, const std::string& status, const HeldTransfers& transfers, uint64_t from,
                   size_t records);
  // Adds a snapshot record of kind (an "..._snap" message): form and extra as JSON objects' text.
  void Snap(const char* kind, const std::string& form, const std::string& extra);
  // Ends the state.
  void EndState();
  // Adds a trade waiting for its order, as the input it was.
  void WaitingTrade(const std::string& form, const std::string& extra);
  // The lines written, each ending in a newline.
  std::string Take() { return std::move(text_); }

 private:
  void Record(const char* kind, const char* key, const std::string& form, const char* more, const std::string& extra);
  std::string text_;
};

// The file beside journal of its checkpoint whose records resume at byte from.
std::filesystem::path CheckpointFilePath(const std::filesystem::path& journal, uint64_t from);

// The checkpoint files beside journal, newest (by the byte their records resume at) first.
std::vector<std::filesystem::path> CheckpointFiles(const std::filesystem::path& journal);

// Writes a checkpoint's lines (CheckpointWriter's, records resuming at byte from of journal) to
// its file beside journal, closed by the end line that says how many bytes precede it: written
// under a temporary name, put on disk, then renamed, so that the file is whole or absent. Files
// of the same journal's checkpoints before the one preceding it are removed (the one before
// stays for a restart that finds this one unusable). *file (when given) gets its path. False
// with *err when it cannot be written.
bool WriteCheckpointFile(const std::filesystem::path& journal, uint64_t from, const std::string& text,
                         std::filesystem::path* file, std::string* err);

// What became of a checkpoint written off the trading thread.
struct CheckpointWritten {
  std::filesystem::path file;  // empty when it could not be written
  std::string error;
  uint64_t from = 0;
  uint64_t bytes = 0;
  int64_t take_ns = 0;   // on the trading thread: the record versions taken
  int64_t build_ns = 0;  // on the writer thread: the lines built
  int64_t write_ns = 0;  // on the writer thread: the file written and put on disk
  std::thread::id writer;
};

// Mid-day checkpoints of one run. After each commit, once the journal holds at least
// max(every_bytes, the last checkpoint's size) committed bytes of records since the last state
// on file (the run's start, a day switch's load or the last checkpoint's moment), a checkpoint is
// taken (the front core gives one only while TRADING): the trading thread only takes the record
// versions; a thread of its own builds the lines and writes them to a file beside the journal
// (WriteCheckpointFile). The journal itself is never touched. One checkpoint at a time: none is
// taken while the last is still being written. every_bytes 0: never.
class JournalCheckpoints {
 public:
  using Build = std::function<std::string()>;
  // Takes a checkpoint whose records resume at byte `from` (FrontCore::TakeCheckpoint): its
  // builder, or empty when none can be taken now.
  using Take = std::function<Build(uint64_t from)>;

  explicit JournalCheckpoints(uint64_t every_bytes = 0) : every_(every_bytes) {}
  // Waits for the checkpoint being written.
  ~JournalCheckpoints();
  JournalCheckpoints(const JournalCheckpoints&) = delete;
  JournalCheckpoints& operator=(const JournalCheckpoints&) = delete;

  // A state load is on file up to committed (bytes): counting starts again from there.
  void StateOnFile(uint64_t committed);
  // After a commit that left committed bytes on journal: when a checkpoint is due and take gives
  // one, takes it here and starts writing it on a thread of its own. True when one was started.
  bool AfterCommit(const Take& take, const std::filesystem::path& journal, uint64_t committed);
  // Waits until the checkpoint being written is on file or has failed.
  void Wait();
  // The outcome of the last checkpoint written, once, when it is done (else none).
  std::optional<CheckpointWritten> Finished();
  bool Busy() const { return busy_.load(); }

 private:
  uint64_t every_;
  uint64_t last_ = 0;  // committed bytes when the last state was taken
  std::atomic<uint64_t> last_size_{0};  // bytes of the last checkpoint's file
  std::atomic<bool> busy_{false};
  std::thread writer_;
  std::mutex mutex_;
  std::optional<CheckpointWritten> finished_;  // guarded by mutex_
};

}  // namespace lm
