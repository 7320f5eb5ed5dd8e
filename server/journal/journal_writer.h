// Writing the journal's lines (see journal_format.h): the unit end, the run markers and the
// front core's records of a stored record. The records go through the logger's journal, which
// collects them into the turn's unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

// The line that closes a unit of `records` records, its newline included.
std::string UnitEndLine(size_t records);

// Writes the run-start marker: sequence (what orders the runs, NextRunSequence of the journals
// kept), start_ns (the wall clock, for people), mode (the system mode the run serves, by name),
// the pid and the run's number within the process.
void WriteRunStart(jotlog::Logger& markers, int64_t sequence, int64_t start_ns, const std::string& mode);
// The wall clock now, in ns since the epoch.
int64_t WallClockNs();
// Writes the ready marker of trading_day in status (the CoreStatus number).
void WriteDayReady(jotlog::Logger& markers, int trading_day, int status);

// Journals an input of a stored record: kind (a "replay_..." message), its form and extra
// fields as JSON objects' text (written as the members' values, not escaped), the skip flag.
void WriteRecordInput(jotlog::Logger& logger, const char* kind, const std::string& form, bool is_skip,
                      const std::string& extra);
// Journals a snapshot record of a status load: kind (an "..._snap" message), form, extra.
void WriteRecordSnap(jotlog::Logger& logger, const char* kind, const std::string& form, const std::string& extra);

}  // namespace lm
