// Finding and replaying the journal of a trading day across the log files of earlier runs.
//
// Every run writes two markers on its run-marker logger: "run start" when it begins and
// "trading day ready" (with the trading day and status) once the front core holds the day.
// A run that reached "trading day ready" journaled, from its start, the whole state it began
// with (the status load dumps the snapshot) and every input after it, so its records alone
// restore the day. A run that crashed before its ready marker accepted no client input and
// is passed over. The day is therefore restored from the last run that became ready on it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCore;

// Messages of the run markers (records tagged "c2":"run_marker").
inline constexpr char kRunStartMessage[] = "run start";
inline constexpr char kDayReadyMessage[] = "trading day ready";
inline constexpr char kRunMarkerTag[] = "run_marker";

// Writes the run-start marker.
void WriteRunStart(jotlog::Logger& markers);
// Writes the ready marker of trading_day in status (the CoreStatus number).
void WriteDayReady(jotlog::Logger& markers, int trading_day, int status);

// The retention (days) that log clean-up must use so that it never removes a day folder that may
// hold the journal of trading_day: at least configured, and at least the days from the trading
// day before it (whose evening opens trading_day) to trading_day.
int JournalSafeRetentionDays(int configured, int trading_day, int previous_trading_day);

// The log files of log_dir's day folders named first_date or later, oldest first (file names
// start with their start time). A compressed log whose plain journal side file exists is
// represented by the side file.
std::vector<std::filesystem::path> DayLogFiles(const std::filesystem::path& log_dir, int first_date);

// The lines of the last run, in files (oldest first), that became ready on trading_day with
// status TRADING. Empty when no run did. False with *err when a file cannot be read; a cut
// tail of an xz file ends that file's lines without failing.
bool FindDayJournal(const std::vector<std::filesystem::path>& files, int trading_day,
                    std::vector<std::string>* lines, std::string* err);

// Replays lines into core through a scratch file (owner-only, removed afterwards) in
// scratch_dir. Money transfers are left out: the transfer core re-applies the day's stored
// transfer records when it is built after the start-up. False with *err when nothing could be
// replayed.
bool ReplayDayJournal(const std::shared_ptr<FrontCore>& core, const std::vector<std::string>& lines,
                      const std::filesystem::path& scratch_dir, std::string* err);

}  // namespace lm
