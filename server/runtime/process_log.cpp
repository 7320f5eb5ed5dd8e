#include "runtime/process_log.h"

#include <unistd.h>

#include <system_error>

#include "jotlog/jotlog.h"
#include "jotlog/journal_file.h"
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
  if (!existed) fs::permissions(dir, kOwnerDir, ec);
  return true;
}

}  // namespace

struct ProcessLog::State {
  jotlog::LogFile file;
  jotlog::JournalFile journal;
};

ProcessLog::ProcessLog() = default;

ProcessLog::~ProcessLog() { Close(); }

jotlog::JournalFile* ProcessLog::Journal() { return state_ ? &state_->journal : nullptr; }

fs::path ProcessLog::Open(const fs::path& log_dir, int day_folder, const std::string& stamp, bool compress,
                          bool journal_sync, std::string* err) {
  Close();
  const fs::path day_dir = log_dir / std::to_string(day_folder);
  if (!MakeOwnerDir(log_dir, err) || !MakeOwnerDir(day_dir, err)) return {};
  std::error_code ec;
  fs::permissions(day_dir, kOwnerDir, ec);
  const std::string base = stamp + "-" + std::to_string(getpid());
  const fs::path path = day_dir / (base + (compress ? ".log.xz" : ".log"));
  const fs::path journal_path = day_dir / (base + kJournalExtension);
  auto state = std::make_unique<State>();
  if (!state->file.Open(path.string(), compress, err)) return {};
  fs::permissions(path, kOwnerFile, ec);
  if (!state->journal.Open(journal_path.string(), journal_sync, err)) return {};
  jotlog::SetOutput(state->file.stream());
  jotlog::SetJournal(&state->journal);
  jotlog::StartWriter(kLogQueueBytes);
  state_ = std::move(state);
  path_ = path;
  journal_path_ = journal_path;
  return day_dir;
}

void ProcessLog::Close() {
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
  state_->journal.SetWriter([](int, const char*, size_t, off_t) -> ssize_t { return -1; });
  state_->journal.Close();
  state_->file.Close();
  state_.reset();
}

}  // namespace lm
