/*
 * Buffers journal lines in memory and writes them to a newly created file in units, each closed by
 * whatever unit_end_ returns for its record count. Appends only fill the buffer; Commit writes it
 * at the committed_ offset and moves that offset on only after full success. With a piece size
 * set, appends commit by themselves once the buffer reaches it; otherwise a hook signals that
 * records are waiting.
 */
#include "jotlog/journal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace jotlog {

JournalFile::JournalFile(UnitEnd unit_end)
    : writer_([](int fd, const char* data, size_t n, off_t offset) { return pwrite(fd, data, n, offset); }),
      unit_end_(std::move(unit_end)) {}

JournalFile::~JournalFile() { Close(); }

bool JournalFile::Open(const std::string& path, bool sync, std::string* error) {
  // Commits and closes a previous journal first, even if the new path then fails to open. O_EXCL
  // makes an existing file an error.
  Close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = "cannot create journal " + path + ": " + std::strerror(errno);
    return false;
  }
  fd_ = fd;
  sync_ = sync;
  failed_ = false;
  committed_ = 0;
  pending_.clear();
  pending_records_ = 0;
  path_ = path;
  return true;
}

void JournalFile::SetPieceBytes(size_t bytes) {
  piece_bytes_ = bytes;
  if (bytes > 0) {
    // Room for a piece and the line that passes its size, so that it never grows by doubling.
    pending_.reserve(bytes + (bytes >> 2));
  } else if (pending_records_ > 0 && pending_hook_) {
    // Pending() stayed silent while pieces were on, so records already waiting are announced here.
    pending_hook_();
  }
}

void JournalFile::Pending() {
  if (pending_records_ == 0 && pending_hook_ && piece_bytes_ == 0) pending_hook_();
}

void JournalFile::CommitPiece() {
  // After a failure, appends stop retrying; an explicit Commit that succeeds clears failed_.
  if (piece_bytes_ == 0 || pending_.size() < piece_bytes_ || failed_ || fd_ < 0) return;
  std::string ignored;  // stays pending: the owner's Commit reports it
  Commit(&ignored);
}

void JournalFile::Append(std::string_view line) {
  Pending();
  pending_.append(line);
  if (pending_.empty() || pending_.back() != '\n') pending_.push_back('\n');
  ++pending_records_;
  CommitPiece();
}

void JournalFile::AppendLines(std::string&& text, size_t records) {
  if (text.empty()) return;
  Pending();
  if (text.back() != '\n') text.push_back('\n');
  // An empty buffer takes over a large text without copying it. With a piece size of 0, this holds
  // for text of any length.
  if (pending_.empty() && text.size() >= piece_bytes_) {
    pending_.swap(text);
  } else {
    pending_.append(text);
  }
  pending_records_ += records;
  CommitPiece();
}

bool JournalFile::Commit(std::string* error) {
  if (pending_records_ == 0) return true;
  if (fd_ < 0) {
    failed_ = true;
    if (error) *error = "journal not open";
    return false;
  }
  const std::string end = unit_end_(pending_records_);
  const size_t body = pending_.size();
  pending_.append(end);
  size_t done = 0;
  // With committed_ at 100 and 60 bytes pending, a short write of 20 continues at offset 120. If
  // that fails, committed_ is still 100, so a retry overwrites the partial unit.
  while (done < pending_.size()) {
    const ssize_t n = writer_(fd_, pending_.data() + done, pending_.size() - done,
                              static_cast<off_t>(committed_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write returning 0 sets no errno, so it is reported as a full disk.
      const int code = n < 0 ? errno : ENOSPC;
      // Strips the unit end but keeps the records; the next Commit builds a new end for the count
      // it then has.
      pending_.resize(body);
      failed_ = true;
      if (error) *error = "journal write failed (" + path_ + "): " + std::strerror(code);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (sync_ && fdatasync(fd_) != 0) {
    const int code = errno;
    pending_.resize(body);
    failed_ = true;
    if (error) *error = "journal sync failed (" + path_ + "): " + std::strerror(code);
    return false;
  }
  committed_ += pending_.size();
  // A large unit (a restart's state, a checkpoint) would leave its room held all day: a
  // turn's unit needs far less. Pieces keep theirs while they last.
  if (pending_.capacity() > kKeptBufferBytes && piece_bytes_ == 0) {
    std::string().swap(pending_);
  } else {
    pending_.clear();
  }
  pending_records_ = 0;
  failed_ = false;
  return true;
}

// Unlike Close, drops the waiting records unwritten.
void JournalFile::Abandon() {
  std::string().swap(pending_);
  pending_records_ = 0;
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void JournalFile::Close() {
  if (fd_ < 0) return;
  std::string ignored;
  Commit(&ignored);
  ::close(fd_);
  fd_ = -1;
}

// On false, part of the bytes may already be written.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace jotlog
