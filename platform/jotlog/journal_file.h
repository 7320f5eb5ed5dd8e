// An append-only file of units of lines: the journal of a process (its records and their unit
// end line are the journal's own, server/journal/journal_format.h).
//
// Lines are appended to a pending buffer and written by Commit, all of them in one write(2)
// closed by the unit's end line: a reader applies a unit only when its end is on file, so a
// crash in the middle of a write never leaves half of what one turn caused. No other writer
// shares the file, so no text from outside can be taken for one of its lines.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace jotlog {

class JournalFile {
 public:
  // Writes n bytes at offset; returns the bytes written or -1 with errno (pwrite's contract).
  using Writer = std::function<ssize_t(int fd, const char* data, size_t n, off_t offset)>;
  // The line that closes a unit of n lines, its newline included.
  using UnitEnd = std::function<std::string(size_t n)>;

  explicit JournalFile(UnitEnd unit_end);
  ~JournalFile();  // commits what is pending and closes
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Creates path (owner-only; an existing file is an error). With sync every commit also
  // reaches the disk (fdatasync), else the page cache. False with *error when not created.
  bool Open(const std::string& path, bool sync, std::string* error);
  // Replaces pwrite (tests inject failing file systems through it).
  void SetWriter(Writer writer) { writer_ = std::move(writer); }

  // Called when a record arrives while nothing is pending, so that the owner can arrange a
  // commit soon after the work at hand (null: none).
  void SetPendingHook(std::function<void()> hook) { pending_hook_ = std::move(hook); }

  // Pieces: while bytes > 0, the pending unit is committed by itself once it holds that many
  // bytes, each piece a unit of its own, from a buffer of that room kept meanwhile (a restart's
  // opening state, hundreds of MB, written without ever being held whole). Only for what a run
  // writes before its ready marker: a reader never uses a run that has not become ready, so the
  // cut between two pieces is never taken for the end of a turn. The pending hook is not called
  // meanwhile; setting 0 calls it when something is pending, and lets the large room go at the
  // next commit. A piece whose commit fails stays pending (Failed() turns true) and the next
  // Commit reports it.
  void SetPieceBytes(size_t bytes);

  // Adds one complete line to the pending unit.
  void Append(std::string_view line);
  // Adds text, complete lines, as `records` records; taken over without a copy when nothing is
  // pending (a large unit built elsewhere).
  void AppendLines(std::string&& text, size_t records);
  // Writes the pending unit with its end line. True when nothing was pending or all of it is
  // on file. On failure the unit stays pending (the next Commit writes it again at the same
  // place, over any part that got out), Failed() turns true and *error says why.
  bool Commit(std::string* error);
  // Closes without writing the pending unit: the file ends with the last unit written (a part
  // of the unit that got out has no end line, which a reader passes over), as a kill would leave
  // it, and nothing appended later reaches it (Commit fails: not open). For an owner that gives
  // up what it could not write.
  void Abandon();
  // Commits and closes; safe to call more than once.
  void Close();

  bool Failed() const { return failed_; }
  // The path given to Open.
  const std::string& Path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }
  size_t PendingBytes() const { return pending_.size(); }
  // The pending buffer's room (bytes it can take without growing).
  size_t PendingRoom() const { return pending_.capacity(); }
  // Bytes on file in complete units.
  uint64_t CommittedBytes() const { return committed_; }

 private:
  int fd_ = -1;
  bool sync_ = false;
  bool failed_ = false;
  size_t pending_records_ = 0;
  uint64_t committed_ = 0;
  std::string pending_;
  size_t piece_bytes_ = 0;
  // The pending buffer's room kept after a commit; a larger one is let go.
  static constexpr size_t kKeptBufferBytes = 1 << 20;
  std::string path_;
  Writer writer_;
  UnitEnd unit_end_;
  std::function<void()> pending_hook_;

  void Pending();       // a record arrives: the hook, or a piece committed
  void CommitPiece();   // commits a piece that has grown to its size
};

// Writes bytes to fd whole, again after an interrupted write. False when a write fails (errno
// tells why) or writes nothing.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace jotlog
