// The commit of the journal at the end of a loop turn, and what a failing journal causes.
//
// A failed commit stops intake (the trade core refuses while jotlog::JournalFailed()), raises
// one alert (watchdog and admin channels) and is retried at every later commit; what the turns
// told clients stays held meanwhile, and so do the turns' commits from the front core's other
// readers (the data server's). The records of a failing journal and those held commits stay up
// to a bound: beyond it the process must end (without releasing the held output), so that
// nothing a client was told is missing from the file and the restart rebuilds the day from what
// is on it. The stop's last commit (CommitLast) either puts everything on file, and what was held
// can be told, or gives the unit up: a stop leaves no more on file than a kill would.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "jotlog/jotlog.h"

namespace lm {

class MessageCore;
class UserGroupRole;
class WatchdogManager;

// Records buffered by a failing journal before the process ends.
inline constexpr size_t kJournalBacklogBytes = size_t{64} << 20;
// Writes of the front core kept from its other readers until the journal holds them (each
// record version stays meanwhile) before the process ends: the same backlog in memory.
inline constexpr size_t kUnpublishedWrites = size_t{1} << 21;

// The alert of a failing journal: a failure notice to the watchdog and a transient message on the
// monitor channel of every administrator. Any of the three may be null (not built yet).
void RaiseJournalAlert(WatchdogManager* watchdog, UserGroupRole* users, MessageCore* messages,
                       const std::string& text);

class JournalCommitter {
 public:
  enum class Outcome {
    kWritten,    // everything of the turn is on file (or there is no journal)
    kFailed,     // not on file: hold the output, refuse intake, retry later
    kOverBound,  // not on file and the backlog passed its bound: end the process now
  };
  // alert gets one text per failure (not per retry), and one when the backlog passes its bound.
  JournalCommitter(jotlog::Logger& logger, std::function<void(const std::string&)> alert,
                   size_t backlog_bytes = kJournalBacklogBytes, size_t unpublished_writes = kUnpublishedWrites);

  // unpublished: the front core's writes held from its other readers until this commit.
  Outcome Commit(size_t unpublished = 0);
  // The stop's last commit, made while what the run held can still be answered: as Commit, but
  // when the unit cannot be written the journal is given up (JournalFile::Abandon), so that its
  // close, on a disk that takes writes again, puts nothing on file that no one was told of.
  Outcome CommitLast(size_t unpublished = 0);
  bool Failing() const { return failing_; }

 private:
  jotlog::Logger logger_;
  std::function<void(const std::string&)> alert_;
  size_t backlog_bytes_;
  size_t unpublished_writes_;
  bool failing_ = false;
  bool over_ = false;
};

}  // namespace lm
