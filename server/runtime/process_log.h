// The log file of one process start: <log_file_path>/<yyyymmdd>/<yyyymmddHHMMSS>-<pid>.log
// (".log.xz" when compressed), written by every logger of the process. With compression the
// front core's journal and the run markers are also written, line by line, to a plain side file
// (".journal" beside the ".log.xz"): an xz stream cut by kill -9 loses its tail, the side file
// keeps every record that recovery needs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace lm {

// Extension of the plain side file that holds the journal of a compressed log.
inline constexpr char kJournalSideExtension[] = ".journal";

// True for a log line that the recovery of a trading day needs: front-core records and the
// run markers of the server runtime.
bool IsJournalLine(const std::string& line);

class ProcessLog {
 public:
  ProcessLog();
  // Detaches the loggers and completes the file (an xz stream gets its end).
  ~ProcessLog();
  ProcessLog(const ProcessLog&) = delete;
  ProcessLog& operator=(const ProcessLog&) = delete;

  // Creates log_dir and its day folder day_folder (yyyymmdd) owner-only, opens the file
  // named stamp + "-" + pid + ".log" (".log.xz" with compress) owner-only and makes it the
  // output of every logger. Returns the day folder, or an empty path with *err on failure
  // (records are then dropped).
  std::filesystem::path Open(const std::filesystem::path& log_dir, int day_folder, const std::string& stamp,
                             bool compress, std::string* err);

  // The path of the open log file (empty before Open).
  const std::filesystem::path& Path() const { return path_; }

  // Detaches the loggers and closes the file; safe to call more than once.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::filesystem::path path_;
};

}  // namespace lm
