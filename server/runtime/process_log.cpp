#include "runtime/process_log.h"

#include <unistd.h>

#include <fstream>
#include <ostream>
#include <streambuf>
#include <system_error>

#include "jotlog/jotlog.h"
#include "jotlog/log_file.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kOwnerFile = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kOwnerDir = fs::perms::owner_all;

// Passes every byte to the log stream and copies each complete journal line to the side file,
// flushed at once, so that the journal survives a kill -9 whatever the log stream buffers.
class JournalTee : public std::streambuf {
 public:
  JournalTee(std::ostream* log, std::ofstream* side) : log_(log), side_(side) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    Put(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) Put(s[i]);
    return n;
  }
  int sync() override {
    log_->flush();
    return 0;
  }

 private:
  void Put(char c) {
    line_.push_back(c);
    if (c != '\n') return;
    log_->write(line_.data(), static_cast<std::streamsize>(line_.size()));
    if (IsJournalLine(line_)) {
      side_->write(line_.data(), static_cast<std::streamsize>(line_.size()));
      side_->flush();
    }
    line_.clear();
  }

  std::ostream* log_;
  std::ofstream* side_;
  std::string line_;
};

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

bool IsJournalLine(const std::string& line) {
  return line.find("\"c2\":\"front_core\"") != std::string::npos ||
         line.find("\"c2\":\"run_marker\"") != std::string::npos;
}

struct ProcessLog::State {
  jotlog::LogFile file;
  std::ofstream side;
  std::unique_ptr<JournalTee> tee;
  std::unique_ptr<std::ostream> tee_stream;
};

ProcessLog::ProcessLog() = default;

ProcessLog::~ProcessLog() { Close(); }

fs::path ProcessLog::Open(const fs::path& log_dir, int day_folder, const std::string& stamp, bool compress,
                          std::string* err) {
  Close();
  const fs::path day_dir = log_dir / std::to_string(day_folder);
  if (!MakeOwnerDir(log_dir, err) || !MakeOwnerDir(day_dir, err)) return {};
  std::error_code ec;
  fs::permissions(day_dir, kOwnerDir, ec);
  std::string name = stamp + "-" + std::to_string(getpid()) + ".log";
  if (compress) name += ".xz";
  const fs::path path = day_dir / name;
  auto state = std::make_unique<State>();
  if (!state->file.Open(path.string(), compress, err)) return {};
  fs::permissions(path, kOwnerFile, ec);
  std::ostream* out = state->file.stream();
  if (compress) {
    const fs::path side = day_dir / (name + kJournalSideExtension);
    state->side.open(side, std::ios::binary | std::ios::trunc);
    fs::permissions(side, kOwnerFile, ec);
    if (!state->side) {
      if (err) *err = "cannot open " + side.string();
      return {};
    }
    state->tee = std::make_unique<JournalTee>(out, &state->side);
    state->tee_stream = std::make_unique<std::ostream>(state->tee.get());
    out = state->tee_stream.get();
  }
  jotlog::SetOutput(out);
  state_ = std::move(state);
  path_ = path;
  return day_dir;
}

void ProcessLog::Close() {
  if (!state_) return;
  jotlog::SetOutput(nullptr);
  if (state_->tee_stream) state_->tee_stream->flush();
  state_->file.Close();
  state_->side.close();
  state_.reset();
}

}  // namespace lm
