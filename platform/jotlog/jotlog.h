// Structured JSON-line logging.
//
// A Logger builds one record at a time in its own buffer: "{", the context fields
// (tags copied in when the logger was cloned), then the pending fields added with
// With(). Info/Warning/Error add "level" and "msg" and emit the record as one line
// of JSON to the process-wide output. Fields keep their insertion order and a key
// given twice is written twice.
//
// Only the value kinds listed at With() can be logged. There is deliberately no
// overload for records or configuration objects: a secret can only reach a log by
// being passed as a string, and Secret() exists to mask such strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

namespace jotlog {

enum LogLevel : int {
  kError = 2,
  kWarning = 3,
  kInfo = 4,
};

// Growable text buffer of one logger.
struct FastBuffer {
  uint64_t size = 0;            // bytes written plus bytes reserved and not yet written
  uint64_t capacity = 0;        // bytes of owned storage
  char* storage = nullptr;
  char* cursor = nullptr;       // storage + bytes written
  uint64_t context_length = 1;  // length of the prefix every record starts with
};

// Scoped reservation of room while one field is written. Unused reserved bytes are
// given back when the guard ends, also when writing throws.
class FastBufferGuard {
 public:
  explicit FastBufferGuard(FastBuffer& buffer) : buffer_(buffer) {}
  ~FastBufferGuard() { buffer_.size -= reserved_; }
  FastBufferGuard(const FastBufferGuard&) = delete;
  FastBufferGuard& operator=(const FastBufferGuard&) = delete;

  // Adds n to the buffer's size; grows the storage to twice the new size when needed.
  void reserve(uint64_t n) {
    if (buffer_.size + n > buffer_.capacity) Grow(buffer_.size + n);
    buffer_.size += n;
    reserved_ += n;
  }
  // Writes one byte into reserved room.
  void put(char c) {
    *buffer_.cursor++ = c;
    --reserved_;
  }

 private:
  // Storage for new_size bytes (twice that is taken).
  void Grow(uint64_t new_size);

  FastBuffer& buffer_;
  uint64_t reserved_ = 0;
};

// Text that is already JSON; written unchanged. Does not own the text.
template <class T>
struct JsonRawMessage {
  explicit JsonRawMessage(const T& t) : text(t) {}
  const T& text;
};

// A secret value (password, key, token): always written as "***" (or "" when empty),
// so a call site that logs one by mistake leaks nothing.
struct SecretValue {
  bool empty;
};
inline SecretValue Secret(std::string_view value) { return SecretValue{value.empty()}; }

// Appends one JSON string of n bytes at p (quotes included, escaped; invalid UTF-8
// becomes U+FFFD so the line stays valid JSON). The flag is unused and kept false.
void StringFmt(FastBuffer& buffer, const char* p, size_t n, bool flag);

class Logger : public FastBuffer {
 public:
  Logger();
  ~Logger();
  Logger(Logger&& other) noexcept;
  Logger& operator=(Logger&& other) noexcept;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Adds the field "key":value to the pending record and returns this logger.
  // Values: string literal, const char*, std::string, std::string_view, char, int,
  // long, unsigned long (and the other integer widths), double, bool,
  // JsonRawMessage<std::string>, SecretValue.
  template <size_t N, class V>
  Logger& With(const char (&key)[N], const V& value) {
    FastBufferGuard guard(*this);
    guard.reserve(2);
    StringFmt(*this, key, N - 1, false);
    guard.put(':');
    WriteValue(value);
    guard.put(',');
    return *this;
  }
  template <class V>
  Logger& With(const std::string& key, const V& value) {
    FastBufferGuard guard(*this);
    guard.reserve(2);
    Append(key);
    guard.put(':');
    WriteValue(value);
    guard.put(',');
    return *this;
  }

  // Adds "level" and "msg" and emits the record (levels 4, 3 and 2).
  template <class M>
  void Info(const M& msg) { Record("info", msg, kInfo); }
  template <class M>
  void Warning(const M& msg) { Record("warning", msg, kWarning); }
  template <class M>
  void Error(const M& msg) { Record("error", msg, kError); }
  // An info record of the process's or a run's start or stop: never dropped at a full log
  // queue (its writer waits for the log writer instead, as for the log copies of journal
  // records), so that a log always tells how its process began and ended.
  template <class M>
  void Milestone(const M& msg) {
    With("level", "info");
    With("msg", msg);
    EmitKept();
  }
  // A journal record: written whole to the process's journal (whatever the level) and copied
  // to the log like an info record.
  template <class M>
  void Journal(const M& msg) {
    With("level", "info");
    With("msg", msg);
    EmitJournal();
  }

  void Append(int v);
  void Append(long v);
  void Append(unsigned long v);
  void Append(long long v) { Append(static_cast<long>(v)); }
  void Append(unsigned long long v) { Append(static_cast<unsigned long>(v)); }
  void Append(unsigned v) { Append(static_cast<unsigned long>(v)); }
  void Append(short v) { Append(static_cast<int>(v)); }
  void Append(unsigned short v) { Append(static_cast<int>(v)); }
  void Append(signed char v) { Append(static_cast<int>(v)); }
  void Append(unsigned char v) { Append(static_cast<int>(v)); }
  void Append(char v);
  void Append(double v);
  void Append(float v) { Append(static_cast<double>(v)); }
  void Append(bool v);
  void Append(const char* v);
  void Append(const std::string& v);
  void Append(std::string_view v);
  void Append(const JsonRawMessage<std::string>& v);
  void Append(SecretValue v);

  // Ends the record: when the level passes, writes it as one line; in every case the
  // pending fields are dropped so the next record starts with the same context.
  void Emit(LogLevel level);

  // Ends a journal record (see Journal()).
  void EmitJournal();
  // Ends a milestone record (see Milestone()).
  void EmitKept();

  // A new logger whose context is this logger's context plus its pending fields.
  // This logger keeps its context and loses its pending fields.
  Logger Clone();

  // The record text as it stands: "{", context, pending fields (each ending in ",").
  std::string_view Text() const {
    return std::string_view(storage, static_cast<size_t>(cursor - storage));
  }

 private:
  template <size_t N>
  void WriteValue(const char (&v)[N]) { StringFmt(*this, v, N - 1, false); }
  template <class V>
  void WriteValue(const V& v) { Append(v); }

  template <size_t N, class M>
  void Record(const char (&word)[N], const M& msg, LogLevel level) {
    With("level", word);
    With("msg", msg);
    Emit(level);
  }
};

class JournalFile;

// Moves the writing of log records to a thread of its own, fed through a queue of at most
// queue_bytes: a record that finds the queue full is dropped and counted (milestones and the
// log copies of journal records never are: past twice queue_bytes their writer waits for the
// thread; the journal itself is written by its owner). The thread writes what is queued in one
// go and flushes the output at least every quarter of a second. Records dropped are themselves
// written, as a warning {"fun":"LogWriter","dropped":N,"dropped_total":T,...,"msg":"log records
// dropped"} after the records that were kept: at most once a second, and at once when the
// output is changed or the thread stops.
void StartWriter(size_t queue_bytes);
// Writes what is queued and ends the thread; records are written by their caller again.
void StopWriter();
// Log records dropped at a full queue.
uint64_t DroppedLogRecords();

// Sets the one output of every logger of the process (null: records are dropped).
void SetOutput(std::ostream* out);
// Log records the output refused (a full or failing disk); the output is cleared and goes on.
uint64_t FailedLogWrites();

// Sets the process's journal (null: journal records go to the log only). Journal records are
// written from one thread at a time (the trading thread).
void SetJournal(JournalFile* journal);
// The process's journal (null when none is set).
JournalFile* CurrentJournal();
// While muted, journal records are dropped whole, journal and log copy alike (a replay
// re-entering journaled inputs writes nothing).
void MuteJournal(bool muted);
// True when a journal record would be written anywhere now.
bool JournalEnabled();
// Writes a journal record that is already a complete line (its newline may be left off) as it
// stands, to the journal and, as its log copy, to the log: a replay copies the record it enters
// again instead of building it anew. Dropped while muted.
void JournalLine(std::string_view line);
// Writes the journal's pending records (JournalFile::Commit); true without a journal.
bool CommitJournal(std::string* error);
// True while the journal's last write failed: intake must stop until a commit succeeds.
bool JournalFailed();
// Sets the process-wide threshold: records whose level number is above it are dropped.
void SetLevel(LogLevel level);
// True when a record of `level` would be written now (an output is set and the level
// passes), so that a caller can skip building a costly field of a dropped record.
bool Enabled(LogLevel level);

}  // namespace jotlog
