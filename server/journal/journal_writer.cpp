/*
 * Builds the texts of the journal's own lines and hands run, day and record entries to the logger.
 * UnitEndLine and TransferIdsJson only return text, while the Write functions chain members onto a
 * logger and finish with Journal, which takes the message.
 */
#include "journal/journal_writer.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "jotlog/jotlog.h"
#include "journal/held_transfers.h"
#include "journal/journal_format.h"

namespace lm {
namespace {

// A form written into the line as the member's value itself: an object, not a string holding
// its text (escaping it cost more than writing it).
using RawJson = jotlog::JsonRawMessage<std::string>;

}  // namespace

std::string UnitEndLine(size_t records) {
  return std::string("{\"") + kWriterMember + "\":\"" + kUnitEndTag + "\",\"" + kKindMember + "\":\"" +
         kUnitEndMessage + "\",\"" + kUnitRecordsMember + "\":" + std::to_string(records) + "}\n";
}

int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The set yields ids in ascending order without duplicates: 7 and 3 give "[3,7]", and an empty set
// gives "[]".
std::string TransferIdsJson(const std::set<int64_t>& ids) {
  std::string text = "[";
  for (const int64_t id : ids) {
    if (text.size() > 1) text.push_back(',');
    text += std::to_string(id);
  }
  text.push_back(']');
  return text;
}

void WriteRunStart(jotlog::Logger& markers, int64_t sequence, int64_t start_ns, const std::string& mode) {
  // Counts from 1 in each process. The counter is not synchronised, so calls must not overlap.
  static int runs = 0;
  markers.With("fun", "RunServer")
      .With(kRunSequenceMember, sequence)
      .With(kStartNsMember, start_ns)
      .With(kRunModeMember, mode)
      .With("pid", static_cast<long>(getpid()))
      .With("run", ++runs)
      .Journal(kRunStartMessage);
}

void WriteDayReady(jotlog::Logger& markers, int trading_day, int status) {
  markers.With("fun", "StartTradingDay").With(kTradingDayMember, trading_day).With(kStatusMember, status).Journal(
      kDayReadyMessage);
}

// The form and extra texts must each be complete JSON, because they enter the line unescaped and a
// malformed one would spoil all of it.
void WriteRecordInput(jotlog::Logger& logger, const char* kind, const std::string& form, bool is_skip,
                      const std::string& extra) {
  logger.With(kInputKey, RawJson(form)).With(kSkipMember, is_skip).With(kJournalExtraKey, RawJson(extra)).Journal(kind);
}

void WriteRecordSnap(jotlog::Logger& logger, const char* kind, const std::string& form, const std::string& extra) {
  logger.With(kSnapKey, RawJson(form)).With(kJournalExtraKey, RawJson(extra)).Journal(kind);
}

}  // namespace lm
