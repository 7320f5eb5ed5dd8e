// The files of one process start, in <log_file_path>/<yyyymmdd>/:
//  - <yyyymmddHHMMSS>-<pid>.log (".log.xz" when compressed): every logger's records;
//  - <yyyymmddHHMMSS>-<pid>.journal: the journal (front-core inputs, status dumps, run
//    markers) in units, plain whatever the log's compression, written by no one else.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace jotlog {
class JournalFile;
}  // namespace jotlog

namespace lm {

// Extension of a process's journal file.
inline constexpr char kJournalExtension[] = ".journal";

class ProcessLog {
 public:
  ProcessLog();
  // Commits the journal, detaches the loggers and completes the files.
  ~ProcessLog();
  ProcessLog(const ProcessLog&) = delete;
  ProcessLog& operator=(const ProcessLog&) = delete;

  // Creates log_dir and its day folder day_folder (yyyymmdd) owner-only, opens the log file
  // named stamp + "-" + pid + ".log" (".log.xz" with compress) and the journal beside it,
  // both owner-only, makes the log the output of every logger and the journal the process's
  // journal (journal_sync: every commit reaches the disk). Returns the day folder, or an
  // empty path with *err when either file cannot be opened (nothing is attached then).
  std::filesystem::path Open(const std::filesystem::path& log_dir, int day_folder, const std::string& stamp,
                             bool compress, bool journal_sync, std::string* err);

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
  std::unique_ptr<State> state_;
  std::filesystem::path path_;
  std::filesystem::path journal_path_;
};

}  // namespace lm
