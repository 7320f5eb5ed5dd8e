// The journal's checkpoints: the text of one (its layout is in journal_format.h), when a run
// takes one and where it goes. Where a checkpoint lies in the file is known only here and in the
// reader (FindDayJournal's search for the newest one, ForEachRunRecord's order of replay).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace jotlog {
class JournalFile;
}  // namespace jotlog

namespace lm {

// Builds a checkpoint's lines in their order: the head line (at construction), the state's
// snapshot records, the status end, then the trades waiting for their order.
class CheckpointWriter {
 public:
  // status: the journal word of the state's status; transfers: the day's transfers the state
  // holds; from: where the records that follow the state begin; records: how many record lines
  // will follow (room is reserved for them).
  CheckpointWriter(int trading_day, const std::string& status, int64_t transfers, uint64_t from, size_t records);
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

// Mid-day checkpoints of one run. After each commit, once the journal holds at least
// max(every_bytes, the last checkpoint's size) committed bytes of records since the last state
// on file (the run's start, a day switch's load or the last checkpoint), a checkpoint is taken
// (the front core gives one only while TRADING): the trading thread only takes the record
// versions; the lines are built on another thread and appended by Append on the trading thread,
// a unit of their own. One checkpoint at a time. A restart then reads about one state and that
// many bytes of records. every_bytes 0: never.
class JournalCheckpoints {
 public:
  using Build = std::function<std::string()>;
  // Takes a checkpoint whose records resume at byte `from` (FrontCore::TakeCheckpoint): its
  // builder, or empty when none can be taken now.
  using Take = std::function<Build(uint64_t from)>;

  explicit JournalCheckpoints(uint64_t every_bytes = 0) : every_(every_bytes) {}
  // A state load is on file up to committed (bytes): counting starts again from there.
  void StateOnFile(uint64_t committed);
  // After a commit that left committed bytes on file: the builder of a checkpoint when one is
  // due and take gave one, else empty. *take_ns (when given) is the time the trading thread
  // spent in take.
  Build AfterCommit(const Take& take, uint64_t committed, int64_t* take_ns = nullptr);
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
