// The spine of lm_server: one run opens the database, builds every component in a fixed order,
// decides the trading day the front core starts in, arms the 10 ms tick and the stop signals and
// runs the main event loop until a signal asks to exit, or the run restarts: once the day-end
// switch to the next trading day is on file, or when a backend account's trading day changes.
// A restart ends the run (clients are told and closed) and builds every component anew, as a
// fresh start of the process would. Everything here runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class MainServer {
 public:
  // What ended a run: keep running, run again (restart), or stop.
  enum RunState : int { kRun = 0, kRestart = 1, kExit = 2 };

  // The one instance, created on the first call from logger (later calls ignore it).
  static MainServer& Instance(jotlog::Logger& logger);
  // Destroys the instance (stopping and joining the IO thread first); the next Instance call
  // creates a new one. Called by main before it returns.
  static void Destroy();

  ~MainServer();
  MainServer(const MainServer&) = delete;
  MainServer& operator=(const MainServer&) = delete;

  // Before every run after the first (a restart inside the process), open(run, day, err) opens
  // that run's log and journal in place of the previous run's, in the folder of day: the trading
  // day the run is to serve (the one the previous run ended on, a switch's new day), 0 when none
  // is known. False (with *err) keeps the open ones.
  void SetRunFiles(std::function<bool(int run, int day, std::string* err)> open);

  // Runs the server until it stops: runs again after each restart request (a new trading day
  // switched to, a backend account's new trading day), cleans up after each run that asked to
  // exit or restart.
  void Run();
  // The process's exit status after Run: 1 when a run could not start (its journal, its
  // database, its schema, the stored rows its day needs, its admin API), its journal outgrew
  // the held-write bound or its database hold was lost to another process, else 0.
  int ExitCode() const;

  // Takes the process's exclusive hold on the data the configuration names, kept until
  // Destroy: its data folder (app_data_path, whose relation logs are rows on their way to the
  // database) and its database (the file SQLite opens, whatever its name; on PostgreSQL, taken
  // again by every session when it was lost). Called once, before the database is first
  // opened. Prints what holds it (or why it cannot be held) and returns false when it is not
  // taken.
  bool HoldDb();

  // Opens the database the configuration names; prints "连接数据库失败, 原因:..." and returns
  // false when it cannot.
  bool OpenDb();

  // Creates the whole schema anew and seeds the default roles, the root group, the administrator,
  // the root group's trade mode and the administration channel. Reports on standard output;
  // true when everything succeeded. The password is never printed or logged.
  bool InitDb(const std::string& admin_name, const std::string& admin_password);

  // Stops what a run started (data server, trading client, watchdog, timer, io_contexts, IO
  // thread) and removes old log folders. Safe to call more than once.
  void CleanUp();

 private:
  explicit MainServer(jotlog::Logger& logger);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lm
