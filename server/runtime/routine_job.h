// The server's day cycle. Every pass (15 s) looks at the front core: while TRADING it runs the
// automatic day-end settlement once the trading day's date has reached settle_time and every
// held instrument but options has a settlement price; once SETTLED it switches to the next
// trading day when every broker statement that can arrive is reconciled. It keeps the front
// core complete (every trader has an account record) and raises operator alerts (quote server
// lost, a failed database statement, a settlement or switch outcome, a switch held back).
//
// The switch waits only for accounts whose statements can arrive (live backend traders logged in
// on a seat other than the simulated broker's) and for statements found UNMATCHED; while it
// waits it alerts every 10 minutes with the names. Once the calendar's trading day (from 20:30
// on the next one) has passed the front core's, it switches anyway with an alert. The target is
// the next trading day, or the calendar's current one when that is later.
//
// In system mode KDP settlement also drops positions in delisted instruments, carries the
// traders that are not loaded in the front core through settlement and the switch in the
// database alone, and writes one JSON file per loaded account into settlement_file_dir.
//
// Main io_context thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_fwd.h"
#include "foundation/server_modes.h"
#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace lm {

class DBFrontCore;
class FrontCore;
class MdService;
class MessageCore;
class RateService;
class SettlementManager;
class UserGroupRole;
class WatchdogManager;
struct FrontCoreSnap;
struct Trader;

struct RoutineJobOptions {
  std::chrono::milliseconds pass_period{15000};
  // How often a held-back switch is alerted.
  std::chrono::nanoseconds wait_alert_period{std::chrono::minutes(10)};
  // Without the scheduler (tests drive the passes; the start-up alone uses the job).
  bool schedule = true;
  // Receives every alert instead of the watchdog and the administrators' channels (tests).
  std::function<void(const std::string& text, bool success, bool to_admins)> alert;
  SystemMode system_mode = SystemMode::LM;
  // The automatic settlement: from this time of the trading day's date (HHMMSS, UTC+8), at
  // this price.
  int settle_time = 153000;
  SettlePriceType settle_price_type = SettlePriceType::SETTLE;
  // KDP mode: where the settlement writes one file per account (created owner-only).
  std::string settlement_file_dir;
  // True while the database is known not to answer (the process's hold on it unconfirmed): a
  // pass then leaves its database steps to the next pass rather than hold the thread up on
  // statements that cannot succeed. Absent: never.
  std::function<bool()> database_unconfirmed;
};

class RoutineJob : public std::enable_shared_from_this<RoutineJob> {
 public:
  // io may be null (no timer). settlement, messages and watchdog may be null. Registers the
  // quote-status listener and, on PostgreSQL, the database error listener; call Start to run
  // the first pass and arm the scheduler.
  RoutineJob(boost::asio::io_context* io, std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front_core,
             std::shared_ptr<UserGroupRole> users, std::shared_ptr<MdService> md, std::shared_ptr<RateService> rates,
             std::shared_ptr<SettlementManager> settlement, jotlog::Logger& logger,
             std::shared_ptr<MessageCore> messages, std::shared_ptr<WatchdogManager> watchdog,
             RoutineJobOptions options = {});
  ~RoutineJob();
  RoutineJob(const RoutineJob&) = delete;
  RoutineJob& operator=(const RoutineJob&) = delete;

  // Runs the first pass and arms the next ones (unless options.schedule is off or io is null).
  void Start();

  // Gives every trader without a front-core account an empty account (user key and investor id
  // the trader's name, currency "CNY", lm_account_id the trader's id). With front_only, backend
  // traders are left out. A null trader, or one without a name, raises a soft assertion.
  void EnsureEveryTraderHasSnap(bool front_only);

  // Inserts or replaces the trading-day change listener of that name; listeners run in name
  // order after each successful switch.
  void SetTradingDayChangeListener(const std::string& name, std::function<void()> listener);
  // Sets what the settlement calls first to get the history rows still pending written (false
  // with the reason: the settlement fails and is tried again), so that the day-end rows of
  // every order come after them.
  void SetHistoryFlush(std::function<bool(std::string* err)> flush) { history_flush_ = std::move(flush); }

  // One scheduler pass: TRADING settles when due, SETTLED switches when ready; nothing while
  // the database is known not to answer (options.database_unconfirmed).
  void ScheduledOperations();

  // The steps of a pass; each false with the reason in *reason.
  bool Settlement(const SettlePriceType& type, std::string* reason);
  bool InitTradingDay(int trading_day, std::string* reason);

 private:
  void ArmPass();
  void TrySettlement();
  void TryInitTradingDay();
  // Whether every held instrument but options has a settlement price; an instrument the
  // market data does not know holds settlement back (alerted once a day).
  bool SettlementPricesReady();
  // Names of the traders whose statements hold the switch back.
  std::vector<std::string> StatementsPending();
  // The settlement (the next day's opening) of the traders not loaded, from their stored rows:
  // false, nothing stored, when those rows cannot be read.
  bool SettlementUnloadedAccount(const SettlePriceType& type, std::string* reason);
  bool InitUnloadedAccount(int trading_day, std::string* reason);
  std::vector<std::shared_ptr<Trader>> GetUnloadedTraders();
  bool SaveSnap(std::string* reason);
  void RemoveDelistedInstrument(const std::shared_ptr<FrontCoreSnap>& snap);
  // Operator alert: the watchdog (success flag) and, when asked, the administrators' channels.
  void Alert(const std::string& text, bool success, bool to_admins);
  bool KdpMode() const;

  boost::asio::io_context* io_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<FrontCore> front_core_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<RateService> rates_;
  std::shared_ptr<SettlementManager> settlement_;
  jotlog::Logger logger_;
  std::shared_ptr<MessageCore> messages_;
  std::shared_ptr<WatchdogManager> watchdog_;
  RoutineJobOptions options_;
  std::unique_ptr<DBFrontCore> store_;
  struct PassTimer;  // the pending wait, replaced at every pass
  std::unique_ptr<PassTimer> timer_;
  std::map<std::string, std::function<void()>> day_listeners_;
  std::function<bool(std::string* err)> history_flush_;
  int64_t last_wait_alert_ns_ = 0;
  int unknown_alert_day_ = 0;  // the day an unknown instrument was last alerted
  bool passes_held_ = false;   // the last pass left its steps for the database (logged once)
};

}  // namespace lm
