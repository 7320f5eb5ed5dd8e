// The files of one run of the server, in <log_file_path>/<yyyymmdd>/ (the process's first run:
// the calendar date it starts on; a later run: the trading day it serves):
//  - <yyyymmddHHMMSS>-<pid>.log (".log.xz" when compressed): every logger's records;
//  - <yyyymmddHHMMSS>-<pid>.journal: the journal (front-core inputs, status dumps, run
//    markers) in units, plain whatever the log's compression, written by no one else.
// The process's first run writes the files main opened; every later run (a restart inside the
// process) gets files of its own, named with "-<run>" after the process id.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/file_hold.h"

namespace jotlog {
class JournalFile;
}  // namespace jotlog

namespace lm {

// Extension of a process's journal file.
inline constexpr char kJournalExtension[] = ".journal";
// The lock file of the log folder (in log_file_path itself): it names the process that holds
// the folder.
inline constexpr char kLogFolderLock[] = "lm_server.lock";

class ProcessLog {
 public:
  ProcessLog();
  // Commits the journal, detaches the loggers and completes the files.
  ~ProcessLog();
  ProcessLog(const ProcessLog&) = delete;
  ProcessLog& operator=(const ProcessLog&) = delete;

  // Creates log_dir owner-only when missing and takes this process's exclusive hold on it (on
  // the folder itself, and on kLogFolderLock), kept until the ProcessLog goes; nothing else in
  // the folder is read or written. False with *err when another process holds it ("the log folder <log_dir> is held
  // by another process (pid N)") or it cannot be held.
  bool Hold(const std::filesystem::path& log_dir, std::string* err);

  // Creates log_dir and its day folder day_folder (yyyymmdd) owner-only, opens the log file
  // named stamp + "-" + pid + ".log" (".log.xz" with compress) and the journal beside it,
  // both owner-only, makes the log the output of every logger and the journal the process's
  // journal (journal_sync: every commit reaches the disk). Returns the day folder, or an
  // empty path with *err when either file cannot be opened (nothing is attached then).
  std::filesystem::path Open(const std::filesystem::path& log_dir, int day_folder, const std::string& stamp,
                             bool compress, bool journal_sync, std::string* err);
  // Opens the files of run number run (2 and later) the same way and puts them in place of the
  // open ones, which are then completed and closed. Returns the day folder; on failure an empty
  // path with *err, and the open files stay in use.
  std::filesystem::path Rotate(const std::filesystem::path& log_dir, int day_folder, const std::string& stamp,
                               int run, bool compress, bool journal_sync, std::string* err);

  // The path of the open log file and of the journal (empty before Open).
  const std::filesystem::path& Path() const { return path_; }
  const std::filesystem::path& JournalPath() const { return journal_path_; }
  // The open journal (null before Open).
  jotlog::JournalFile* Journal();

  // Commits the journal, detaches the loggers and closes the files; safe to call more than once.
  void Close();
  // Detaches and closes without committing what is pending: the files as a kill -9 leaves them
  // (for tests).
  void Abandon();

 private:
  struct State;
  // Creates the day folder and opens the two files named base in it, without attaching them.
  static std::unique_ptr<State> OpenFiles(const std::filesystem::path& log_dir, int day_folder,
                                          const std::string& base, bool compress, bool journal_sync,
                                          std::string* err);
  hwlib::FileHold hold_;
  std::unique_ptr<State> state_;
  std::filesystem::path path_;
  std::filesystem::path journal_path_;
};

}  // namespace lm
