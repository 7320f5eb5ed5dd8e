/*
 * Opens, swaps and closes the pair of files a run writes, its log and its journal, and points
 * jotlog's process-wide outputs at them. OpenFiles builds a complete State without attaching it,
 * so Open and Rotate touch the outputs only once both files are open. The log writer thread is
 * stopped before an output it uses is replaced, and started again when the new one is set. The
 * current State owns both files, so the outputs have to be moved off it before it is destroyed.
 */
#include "runtime/process_log.h"

#include <unistd.h>

#include <system_error>

#include "jotlog/jotlog.h"
#include "jotlog/journal_file.h"
#include "journal/journal_writer.h"
#include "jotlog/log_file.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kOwnerFile = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kOwnerDir = fs::perms::owner_all;
// Diagnostic records waiting for the log writer thread; more are dropped and counted.
constexpr size_t kLogQueueBytes = 16u << 20;

bool MakeOwnerDir(const fs::path& dir, std::string* err) {
  std::error_code ec;
  const bool existed = fs::exists(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) {
    if (err) *err = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  // Only a folder made here gets its mode set; one that already existed keeps the mode it had.
  if (!existed) fs::permissions(dir, kOwnerDir, ec);
  return true;
}

}  // namespace

struct ProcessLog::State {
  jotlog::LogFile file;
  jotlog::JournalFile journal{UnitEndLine};
  fs::path day_dir;
  fs::path path;
  fs::path journal_path;
};

ProcessLog::ProcessLog() = default;

ProcessLog::~ProcessLog() { Close(); }

// The folder has to exist before the hold is taken, since the lock file lies inside it.
bool ProcessLog::Hold(const fs::path& log_dir, std::string* err) {
  return MakeOwnerDir(log_dir, err) && hold_.Take(log_dir.string(), (log_dir / kLogFolderLock).string(),
                                                 "the log folder " + log_dir.string(), err);
}

jotlog::JournalFile* ProcessLog::Journal() { return state_ ? &state_->journal : nullptr; }

std::unique_ptr<ProcessLog::State> ProcessLog::OpenFiles(const fs::path& log_dir, int day_folder,
                                                         const std::string& base, bool compress, bool journal_sync,
                                                         std::string* err) {
  auto state = std::make_unique<State>();
  state->day_dir = log_dir / std::to_string(day_folder);
  if (!MakeOwnerDir(log_dir, err) || !MakeOwnerDir(state->day_dir, err)) return nullptr;
  std::error_code ec;
  // Unlike log_dir, the day folder is narrowed even when it existed before, for example from 0755
  // to 0700.
  fs::permissions(state->day_dir, kOwnerDir, ec);
  // Base "20261217100000-4242" gives "20261217100000-4242.log", or ".log.xz" when compressed, and
  // "20261217100000-4242.journal" beside it.
  state->path = state->day_dir / (base + (compress ? ".log.xz" : ".log"));
  state->journal_path = state->day_dir / (base + kJournalExtension);
  if (!state->file.Open(state->path.string(), compress, err)) return nullptr;
  fs::permissions(state->path, kOwnerFile, ec);
  if (!state->journal.Open(state->journal_path.string(), journal_sync, err)) return nullptr;
  return state;
}

fs::path ProcessLog::Open(const fs::path& log_dir, int day_folder, const std::string& stamp, bool compress,
                          bool journal_sync, std::string* err) {
  // The old files go first, so a failed Open leaves nothing attached, whereas a failed Rotate
  // leaves the old files in use.
  Close();
  auto state = OpenFiles(log_dir, day_folder, stamp + "-" + std::to_string(getpid()), compress, journal_sync, err);
  if (!state) return {};
  jotlog::SetOutput(state->file.stream());
  jotlog::SetJournal(&state->journal);
  jotlog::StartWriter(kLogQueueBytes);
  state_ = std::move(state);
  path_ = state_->path;
  journal_path_ = state_->journal_path;
  return state_->day_dir;
}

fs::path ProcessLog::Rotate(const fs::path& log_dir, int day_folder, const std::string& stamp, int run,
                            bool compress, bool journal_sync, std::string* err) {
  if (!state_) return Open(log_dir, day_folder, stamp, compress, journal_sync, err);
  auto state = OpenFiles(log_dir, day_folder, stamp + "-" + std::to_string(getpid()) + "-" + std::to_string(run),
                         compress, journal_sync, err);
  if (!state) return {};
  // What is queued belongs to the old log; the old journal is committed and completed.
  jotlog::StopWriter();
  // Both outputs point at the new files before the old ones are closed, so no logger keeps a
  // stream that is about to go.
  jotlog::SetJournal(&state->journal);
  jotlog::SetOutput(state->file.stream());
  state_->journal.Close();
  state_->file.Close();
  jotlog::StartWriter(kLogQueueBytes);
  state_ = std::move(state);
  path_ = state_->path;
  journal_path_ = state_->journal_path;
  return state_->day_dir;
}

void ProcessLog::Close() {
  // Makes a second call do nothing. The two path members are not cleared, so Path still names the
  // last log after Close.
  if (!state_) return;
  jotlog::StopWriter();
  jotlog::SetJournal(nullptr);
  jotlog::SetOutput(nullptr);
  state_->journal.Close();
  state_->file.Close();
  state_.reset();
}

void ProcessLog::Abandon() {
  if (!state_) return;
  jotlog::StopWriter();
  jotlog::SetJournal(nullptr);
  jotlog::SetOutput(nullptr);
  // Every write now fails, so the Close below cannot put pending records on disk.
  state_->journal.SetWriter([](int, const char*, size_t, off_t) -> ssize_t { return -1; });
  state_->journal.Close();
  state_->file.Close();
  state_.reset();
}

}  // namespace lm
