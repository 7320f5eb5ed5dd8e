/*
 * Turns a front core state into lines of JSON text and keeps that text in checkpoint files beside
 * the journal, each named by the journal byte its records resume at. AfterCommit decides when a
 * state is due and takes it on the calling thread; a background thread then builds the text and
 * hands it to WriteCheckpointFile, so the caller waits for neither. At most one such thread runs
 * at a time, which busy_ ensures, and its result waits under mutex_ until Finished collects it.
 */
#include "journal/journal_checkpoint.h"

#include "jotlog/journal_file.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "journal/journal_format.h"
#include "journal/journal_writer.h"

namespace lm {

// The two lines added to records are the head and the end line; 256 bytes a line is an estimate,
// and longer text just grows the string.
CheckpointWriter::CheckpointWriter(int trading_day, const std::string& status, const HeldTransfers& transfers,
                                   uint64_t from, size_t records) {
  text_.reserve(256 * (records + 2));
  // Read as a status load: the replay collects the records and loads them with SetStatus,
  // which rebuilds what the views derive.
  rapidjson::StringBuffer head;
  rapidjson::Writer<rapidjson::StringBuffer> w(head);
  w.StartObject();
  w.Key(kWriterMember);
  w.String(kFrontCoreTag);
  w.Key(kKindMember);
  w.String(kStatusLoadMessage);
  w.Key(kTradingDayMember);
  w.Int(trading_day);
  w.Key(kStatusMember);
  w.String(status.data(), static_cast<rapidjson::SizeType>(status.size()));
  w.Key(kTransferIdsMember);
  const std::string ids = TransferIdsJson(transfers.ids);
  // The ids are JSON text already: written raw they stay an array, where String would make one
  // quoted string of them.
  w.RawValue(ids.data(), ids.size(), rapidjson::kArrayType);
  // Zero is written too: it says that none of the rows is held, while -1 leaves the member out.
  if (transfers.older_count >= 0) {
    w.Key(kTransfersHeldMember);
    w.Int64(transfers.older_count);
  }
  w.Key(kCheckpointMember);
  w.Bool(true);
  w.Key(kCheckpointFromMember);
  w.Uint64(from);
  w.EndObject();
  text_.append(head.GetString(), head.GetSize()).push_back('\n');
}

// The form and extra must be JSON on one line, since WriteCheckpointFile counts newlines as
// records. The text in more follows the form directly, so it is either empty or starts with a
// comma.
void CheckpointWriter::Record(const char* kind, const char* key, const std::string& form, const char* more,
                              const std::string& extra) {
  // The forms are objects' text already: appended as they are, nothing to escape.
  text_.append("{\"").append(kWriterMember).append("\":\"").append(kFrontCoreTag).append("\",\"");
  text_.append(kKindMember).append("\":\"").append(kind).append("\",\"").append(key).append("\":");
  text_.append(form).append(more);
  text_.append(",\"").append(kJournalExtraKey).append("\":").append(extra.empty() ? "{}" : extra).append("}\n");
}

void CheckpointWriter::Snap(const char* kind, const std::string& form, const std::string& extra) {
  Record(kind, kSnapKey, form, "", extra);
}

void CheckpointWriter::EndState() {
  text_.append("{\"").append(kWriterMember).append("\":\"").append(kFrontCoreTag).append("\",\"");
  text_.append(kKindMember).append("\":\"").append(kStatusEndMessage).append("\"}\n");
}

void CheckpointWriter::WaitingTrade(const std::string& form, const std::string& extra) {
  const std::string more = std::string(",\"") + kSkipMember + "\":false";
  Record(kTradeInputMessage, kInputKey, form, more.c_str(), extra);
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kCheckpointExtension[] = ".checkpoint";
// The largest uint64_t, 18446744073709551615, has 20 digits, so every offset fits.
constexpr size_t kFromDigits = 20;

int64_t NsSince(Clock::time_point begin) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count();
}

// Reads errno, so nothing that may change it can come between the failed call and this one.
bool Fail(std::string* err, const std::string& what, const fs::path& path) {
  if (err) *err = what + " " + path.string() + ": " + std::strerror(errno);
  return false;
}

// The checkpoint files of journal, by the byte their records resume at.
std::vector<std::pair<uint64_t, fs::path>> FilesOf(const fs::path& journal) {
  std::vector<std::pair<uint64_t, fs::path>> files;
  const std::string prefix = journal.stem().string() + ".";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(journal.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // The exact length keeps out unfinished ".tmp" files and makes the substr below valid. For
    // day.journal it is 4 + 20 + 11 = 35 characters; the temporary name has 39.
    if (name.size() != prefix.size() + kFromDigits + std::strlen(kCheckpointExtension) ||
        name.compare(0, prefix.size(), prefix) != 0 || entry.path().extension() != kCheckpointExtension) {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), kFromDigits);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    files.emplace_back(std::stoull(digits), entry.path());
  }
  return files;
}

}  // namespace

fs::path CheckpointFilePath(const fs::path& journal, uint64_t from) {
  char digits[kFromDigits + 1];
  // Offset 4096 of day.journal gives day.00000000000000004096.checkpoint.
  std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(from));
  return journal.parent_path() / (journal.stem().string() + "." + digits + kCheckpointExtension);
}

std::vector<fs::path> CheckpointFiles(const fs::path& journal) {
  auto files = FilesOf(journal);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  for (auto& [from, path] : files) paths.push_back(std::move(path));
  return paths;
}

// The text goes to a temporary file that is renamed only once complete and synced, so a
// half-written file never bears the final name. Failing to sync the folder or to remove older
// files does not fail the write.
bool WriteCheckpointFile(const fs::path& journal, uint64_t from, const std::string& text, fs::path* file,
                         std::string* err) {
  const fs::path path = CheckpointFilePath(journal, from);
  const fs::path temporary = path.string() + ".tmp";
  const size_t records = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  // The end line says how much precedes it: a file cut anywhere, or grown, does not match it.
  std::string end = UnitEndLine(records);
  // Goes in before the closing "}\n", the end line's last two characters. The size counts the text
  // alone, without the end line.
  end.insert(end.size() - 2, std::string(",\"") + kCheckpointBytesMember + "\":" + std::to_string(text.size()));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(err, "cannot create", temporary);
  const bool written = jotlog::WriteAll(fd, text) && jotlog::WriteAll(fd, end) &&
                       ::fdatasync(fd) == 0;
  // close and unlink may overwrite errno, which Fail still has to report.
  const int saved = errno;
  ::close(fd);
  if (!written) {
    errno = saved;
    Fail(err, "cannot write", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    Fail(err, "cannot rename", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename on disk too, so that a crash never leaves the folder without the file.
  const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY |
                         O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // Kept: this one and the newest before it.
  auto files = FilesOf(journal);
  // With files at 100, 200 and 300 and from = 300, before becomes 200 and only 100 is removed.
  // Without an older file it stays 0 and nothing is removed.
  uint64_t before = 0;
  for (const auto& [at, other] : files) {
    if (at < from) before = std::max(before, at);
  }
  std::error_code ec;
  for (const auto& [at, other] : files) {
    if (at < before) fs::remove(other, ec);
  }
  if (file) *file = path;
  return true;
}

// The thread uses this object's members, and destroying a joinable std::thread ends the process.
JournalCheckpoints::~JournalCheckpoints() { Wait(); }

// With the size back at 0, the next checkpoint is due after every_ bytes alone.
void JournalCheckpoints::StateOnFile(uint64_t committed) {
  last_ = committed;
  last_size_ = 0;
}

bool JournalCheckpoints::AfterCommit(const Take& take, const fs::path& journal, uint64_t committed) {
  // The records since the last state.
  const uint64_t since = committed - std::min(committed, last_);
  // With every_ 1000 and a last checkpoint of 5000 bytes, the next is due after 5000 more journal
  // bytes, so a large state is not rewritten for little growth.
  if (busy_ || every_ == 0 || since < std::max(every_, last_size_.load())) return false;
  const auto begin = Clock::now();
  Build build = take(committed);
  const int64_t take_ns = NsSince(begin);
  // Nothing was taken: last_ stays, so the next commit tries again.
  if (!build) return false;
  // Moves on even if the write fails later; the next attempt then waits for a full interval.
  last_ = committed;
  if (writer_.joinable()) writer_.join();  // done already: it cleared busy_ as its last step
  // Set before the thread starts, or a quick thread could clear it first and leave it set for
  // good.
  busy_ = true;
  writer_ = std::thread([this, build = std::move(build), journal, committed, take_ns]() mutable {
    CheckpointWritten done;
    done.from = committed;
    done.take_ns = take_ns;
    done.writer = std::this_thread::get_id();
    {
      auto begin = Clock::now();
      const std::string text = build();
      done.build_ns = NsSince(begin);
      begin = Clock::now();
      if (WriteCheckpointFile(journal, committed, text, &done.file, &done.error)) {
        done.bytes = text.size();
        last_size_ = text.size();
      }
      done.write_ns = NsSince(begin);
      // Freed here, not in the join of the next checkpoint's take on the trading thread.
      build = nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Replaces a result nobody collected.
      finished_ = std::move(done);
    }
    busy_ = false;
  });
  return true;
}

void JournalCheckpoints::Wait() {
  if (writer_.joinable()) writer_.join();
}

std::optional<CheckpointWritten> JournalCheckpoints::Finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<CheckpointWritten> done = std::move(finished_);
  // A moved-from optional still holds a value, so without the reset the next call would return an
  // emptied result.
  finished_.reset();
  return done;
}

}  // namespace lm
