// Trading-day start-up: decides, once per run and before the trade core and the client front
// end exist, the trading day and status the front core starts in and fills it from the stored
// snapshot and the day's journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/server_modes.h"
#include "jotlog/jotlog.h"

namespace lm {

class DBAccess;
class DBFrontCore;
class FrontCore;
class RoutineJob;

struct TradingDayStartup {
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<DBFrontCore> store;  // over db
  std::shared_ptr<FrontCore> front_core;
  std::shared_ptr<RoutineJob> routine_job;
  SystemMode system_mode = SystemMode::LM;  // LM runs the day cases; any other keeps the stored day
  int today = 0;                          // trading day of now (evening from 20:30 belongs to the next)
  int prev = 0;                           // trading day before today
  int next = 0;                           // trading day after today (a day switched to after the close)
  std::filesystem::path log_dir;          // where the journals of earlier runs lie
  int journal_first_date = 0;             // day folders from this date on may hold today's journal
  // The day the previous run of this process switched to, and where its switch was journaled
  // (the file, and the first byte of the switch's unit): that day is restored from there without
  // a search through the journals. 0 / empty: none.
  int switched_day = 0;
  std::filesystem::path switched_journal;
  uint64_t switched_from = 0;
  std::function<void(const std::string&)> alert;  // operator alert (watchdog); may be empty
  // True once the process is to stop: a replay under way ends at its next record (kStopped).
  // May be empty.
  std::function<bool()> stop_requested;
  size_t* journal_records = nullptr;      // when given: the journal records replayed
  size_t journal_piece_bytes = 0;         // the restore's journal units (0: kRestorePieceBytes)
};

// What the start-up did.
enum class StartupOutcome {
  kNewDay,         // no stored status: today opened TRADING
  kRestored,       // the stored day restored (snapshot, plus the journal while trading)
  kNotInited,      // the front core stays NOT_INITED (status unreadable, day not settled, day ahead)
  kStoredDay,      // relay mode, no journal to replay (or only a run of the older kind, see
                   // journal_format.h): the stored day and status only, whose records the
                   // simulated path loads from the database
  kStopped,        // a stop came during the replay: the front core stays NOT_INITED, no alert
};

// Runs the start-up on s.front_core. Relay mode (any mode but LM) keeps the stored day and
// status; while TRADING it replays the day's last ready run like LM, else it returns kStoredDay.
// Never opens a day with no records when records may exist:
// a failed status read, a day left unsettled, or a stored day after today (other than the next
// trading day opened by the day-end switch) leave the front core NOT_INITED with an error record
// and an operator alert. So does a journal that cannot be replayed whole (the alert names the
// file and the line's offset): what was replayed before the line is dropped again. So does a
// day whose newest ready run served another system mode (the alert names the run's mode and
// file): a start in that mode restores it.
StartupOutcome StartTradingDay(const TradingDayStartup& s, jotlog::Logger& logger);

}  // namespace lm
