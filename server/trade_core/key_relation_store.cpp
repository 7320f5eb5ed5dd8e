/*
 * Stores relation rows in two independent places: a text file appended to synchronously by the
 * caller, and a database written by a background thread. RelationWriter takes closures from Queue
 * under mu_, and Run executes them strictly in queue order, keeping a row at the front until its
 * write succeeds. One condition variable serves new work, shutdown and WaitIdle alike. RelationLog
 * turns fields into escaped, tab-separated lines and back, opening its descriptor at the first
 * Append and again after a Reset.
 */
#include "trade_core/key_relation_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "db_tables/db_open.h"

namespace lm {
namespace {

constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kLastRetry{5000};

// Tabs and line ends would break the line format; '%' starts an escape.
void AppendEscaped(const std::string& text, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

// Reverses AppendEscaped: a tab is written as "%09" and read back as 0 * 16 + 9. Only upper-case
// hex digits are accepted, as only those are written. On false, out may already hold the part
// before the bad escape.
bool Unescape(const std::string& text, std::string* out) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // An escape needs two characters after the '%': "%4" has size 2, so 0 + 2 >= 2 refuses it,
    // while "%41" passes.
    if (i + 2 >= text.size()) return false;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

}  // namespace

// ---- RelationWriter ---------------------------------------------------------------------------

RelationWriter::RelationWriter(OpenDb open_db, jotlog::Logger& logger)
    : open_db_(std::move(open_db)), logger_(logger.With("c3", "relation_writer").Clone()) {
  // Started in the body, once every member Run uses has been constructed.
  thread_ = std::thread([this] { Run(); });
}

RelationWriter::~RelationWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RelationWriter::Queue(Write write) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(write));
  }
  cv_.notify_all();
}

bool RelationWriter::WaitIdle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // busy_ covers the write in progress outside the lock. A row that keeps failing stays queued, so
  // the wait then lasts until the timeout.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return queue_.empty() && !busy_; });
}

void RelationWriter::Run() {
  std::shared_ptr<DBAccess> db;
  std::chrono::milliseconds pause{0};
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (pause.count() > 0) {
      // During a pause only stopping_ ends the wait early; newly queued rows do not shorten it,
      // since they must stay behind the failed one.
      cv_.wait_for(lock, pause, [this] { return stopping_; });
    } else {
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    }
    if (queue_.empty()) {
      if (stopping_) return;
      continue;
    }
    // Copied, not popped: a failed row must keep its place. Queue only appends at the back, so the
    // pop_front after success removes exactly this row.
    Write write = queue_.front();
    busy_ = true;
    // The write runs unlocked, so Queue never waits on the database.
    lock.unlock();
    std::string err;
    // Opened on first need and again after a failure has dropped the connection.
    if (!db && open_db_) db = open_db_();
    const bool ok = db && write(*db, &err);
    if (!db) err = "no connection";
    lock.lock();
    busy_ = false;
    if (ok) {
      queue_.pop_front();
      pause = std::chrono::milliseconds(0);
      cv_.notify_all();
      continue;
    }
    logger_.With("fun", "Run").With("queued", queue_.size()).With("error", err)
        .Error("key relation row not stored, will retry");
    // Checked only after a failure: while stopping, rows continue to be written until the queue is
    // empty or one fails.
    if (stopping_) {
      // The rows left are in the write-ahead file: the next start stores them.
      logger_.With("fun", "Run").With("queued", queue_.size()).Warning("stopping with rows left to the next start");
      return;
    }
    // The pauses run 100, 200, 400, 800, 1600, 3200 and then 5000 ms, as 6400 is capped; one
    // success sets the pause back to zero.
    pause = pause.count() == 0 ? kFirstRetry : std::min(pause * 2, kLastRetry);
    db.reset();  // a broken connection is opened again
  }
}

RelationWriter::OpenDb RelationWriter::Opening(const db::DbSettings& settings, jotlog::Logger& logger) {
  // The returned function runs later on the writer's thread, so it owns a clone of the logger and
  // a copy of the settings instead of references to the arguments.
  auto owned = std::make_shared<jotlog::Logger>(logger.Clone());
  return [owned, settings] {
    std::string err;
    return db::OpenDatabase(settings, *owned, true, &err);
  };
}

// ---- RelationLog ------------------------------------------------------------------------------

RelationLog::~RelationLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool RelationLog::Open(std::string* err) {
  if (fd_ >= 0) return true;
  std::error_code ec;
  // The outcome in ec is not examined: if the folder is still missing, the open below fails and
  // its error is reported.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    *err = path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool RelationLog::Append(const std::vector<std::string>& fields, std::string* err) {
  if (!Open(err)) return false;
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line.push_back('\t');
    AppendEscaped(fields[i], &line);
  }
  line.push_back('\n');
  // O_APPEND and one write: the line lands whole, in the kernel, before the command leaves.
  const ssize_t n = ::write(fd_, line.data(), line.size());
  if (n != static_cast<ssize_t>(line.size())) {
    *err = path_ + ": " + (n < 0 ? std::string(std::strerror(errno)) : std::string("short write"));
    return false;
  }
  return true;
}

std::vector<std::vector<std::string>> RelationLog::ReadAll() const {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path_, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  // Only text ended by a line feed is taken as a line; escaping guarantees that a raw line feed or
  // tab is always a separator.
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    std::vector<std::string> fields;
    bool ok = true;
    size_t from = start;
    for (;;) {
      const size_t tab = text.find('\t', from);
      // A tab beyond end belongs to a later line, so the field stops at the line end. "a", tab,
      // line end gives two fields, "a" and an empty one.
      const size_t stop = tab == std::string::npos || tab > end ? end : tab;
      std::string field;
      ok = ok && Unescape(text.substr(from, stop - from), &field);
      fields.push_back(std::move(field));
      if (stop == end) break;
      from = stop + 1;
    }
    // A line with a bad escape is dropped whole; the lines after it are still read.
    if (ok) rows.push_back(std::move(fields));
  }
  return rows;
}

bool RelationLog::Reset(std::string* err) {
  if (fd_ >= 0) {
    ::close(fd_);
    // Marks the file as closed, so that the next Append opens it again.
    fd_ = -1;
  }
  // A file that was never created counts as already empty.
  if (::truncate(path_.c_str(), 0) != 0 && errno != ENOENT) {
    *err = path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string RelationLogPath(const std::string& app_data_path, const char* table) {
  return (std::filesystem::path(app_data_path) / "relations" / (std::string(table) + ".wal")).string();
}

}  // namespace lm
