// The day journal's wiring in the server: which files hold the journals of the trading days,
// how long the logs must be kept for them, and the replay of a found run into the front core.
// The file itself, its writer and its reader are server/journal (journal_format.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal_reader.h"

namespace lm {

class FrontCore;

// The size of the units a restore journals its replayed records in.
inline constexpr size_t kRestorePieceBytes = 4 << 20;

// The retention (days) that log clean-up must use so that it never removes a day folder that may
// hold the journal of trading_day: at least configured, and at least the days from the trading
// day before it (whose evening opens trading_day) to trading_day.
int JournalSafeRetentionDays(int configured, int trading_day, int previous_trading_day);

// The journal files of log_dir's day folders named first_date or later (any order).
std::vector<std::filesystem::path> DayJournalFiles(const std::filesystem::path& log_dir, int first_date);

// Replays the complete units of run into core, streaming its file from run.offset to the next
// run's start. Money transfers are left out: the state loaded first (the run's opening load or
// a checkpoint) says which of the day's stored transfers its accounts hold, and the transfer
// core applies the others from their stored records when it is built after the start-up (see
// FrontCore::TransfersHeld). *records (when given) counts the records replayed. False with
// *err when the file cannot be read, holds nothing to replay, or holds a line that cannot be
// replayed (the replay stops there; *err names the file and the line's byte offset).
// What the replay journals again goes to the current journal in units of about piece_bytes
// (the new run's opening state: it is not used before the run's ready marker is on file); each
// unit on file publishes the core's commits so far to its other readers. stop (may be empty)
// is asked before each record: true ends the replay there, false with *err "replay stopped".
bool ReplayDayJournal(const std::shared_ptr<FrontCore>& core, const JournalRun& run, size_t* records,
                      std::string* err, size_t piece_bytes = kRestorePieceBytes,
                      const std::function<bool()>& stop = {});

}  // namespace lm
