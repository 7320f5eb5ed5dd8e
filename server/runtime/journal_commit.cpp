/*
 * Turns the result of a journal commit into an outcome for the caller and reports changes of
 * state, not each retry: failing_ marks a failure already alerted and is cleared by the next
 * commit that succeeds, over_ does the same for the passed bound. The alert goes out through a
 * callback, for which RaiseJournalAlert can serve.
 */
#include "runtime/journal_commit.h"

#include "jotlog/journal_file.h"
#include "runtime/admin_alert.h"
#include "runtime/watchdog_manager.h"
#include "trade_core/trade_core.h"

namespace lm {

void RaiseJournalAlert(WatchdogManager* watchdog, UserGroupRole* users, MessageCore* messages,
                       const std::string& text) {
  if (watchdog) watchdog->SendMessage(text, false);
  if (users && messages) SendAdminAlert(*users, *messages, text, true);
}

JournalCommitter::JournalCommitter(jotlog::Logger& logger, std::function<void(const std::string&)> alert,
                                   size_t backlog_bytes, size_t unpublished_writes)
    : logger_(logger.Clone()),
      alert_(std::move(alert)),
      backlog_bytes_(backlog_bytes),
      unpublished_writes_(unpublished_writes) {}

JournalCommitter::Outcome JournalCommitter::Commit(size_t unpublished) {
  std::string err;
  if (jotlog::CommitJournal(&err)) {
    if (failing_) {
      failing_ = false;
      logger_.With("fun", "CommitTurn").Warning("journal written again, intake resumes");
    }
    return Outcome::kWritten;
  }
  if (!failing_) {
    // Set before the alert, so later failed commits stay quiet until one is written.
    failing_ = true;
    logger_.With("fun", "CommitTurn").With("error", err).Error("journal write failed, intake stopped");
    if (alert_) alert_(std::string(kJournalFailedReason) + ": " + err);
  }
  const jotlog::JournalFile* journal = jotlog::CurrentJournal();
  const size_t pending = journal ? journal->PendingBytes() : 0;
  // Reached only after a failed commit, and both bounds are exclusive: with a bound of 100 writes,
  // 100 held gives kFailed and 101 gives kOverBound.
  if (pending > backlog_bytes_ || unpublished > unpublished_writes_) {
    if (!over_) {
      over_ = true;
      logger_.With("fun", "CommitTurn")
          .With("pending_bytes", pending)
          .With("unpublished_writes", unpublished)
          .With("error", err)
          .Error("journal backlog over its bound, server stops");
      if (alert_) alert_(std::string(kJournalFailedReason) + ": 积压超限, 服务停止");
    }
    return Outcome::kOverBound;
  }
  return Outcome::kFailed;
}

JournalCommitter::Outcome JournalCommitter::CommitLast(size_t unpublished) {
  const Outcome outcome = Commit(unpublished);
  jotlog::JournalFile* journal = jotlog::CurrentJournal();
  // kOverBound is given up just like kFailed. The outcome is returned unchanged, so the caller
  // still learns that the unit was not written.
  if (outcome != Outcome::kWritten && journal) {
    logger_.With("fun", "CommitLast")
        .With("pending_bytes", journal->PendingBytes())
        .Warning("journal unit not written at the stop, given up");
    journal->Abandon();
  }
  return outcome;
}

}  // namespace lm
