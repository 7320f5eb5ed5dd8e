#include "jotlog/jotlog.h"

#include "jotlog/journal_file.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <ostream>
#include <string>
#include <thread>

namespace jotlog {

namespace {

std::mutex g_output_mutex;
std::ostream* g_output = nullptr;
// Whether an output is set, readable without the mutex (which the writer thread holds while
// the output compresses).
std::atomic<bool> g_has_output{false};
std::atomic<int> g_level{kInfo};

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0 when invalid.
size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  size_t len;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

void WriteRaw(FastBuffer& buffer, const char* p, size_t n) {
  {
    // The guard only grows the storage; the bytes are counted below.
    FastBufferGuard room(buffer);
    room.reserve(n);
  }
  if (n > 0) std::memcpy(buffer.cursor, p, n);
  buffer.cursor += n;
  buffer.size += n;
}

}  // namespace

void FastBufferGuard::Grow(uint64_t new_size) {
  FastBuffer& b = buffer_;
  uint64_t new_capacity = new_size * 2;
  char* fresh = static_cast<char*>(std::malloc(new_capacity));
  if (fresh == nullptr) throw std::bad_alloc();
  uint64_t written = static_cast<uint64_t>(b.cursor - b.storage);
  if (written > 0) std::memcpy(fresh, b.storage, written);
  std::free(b.storage);
  b.storage = fresh;
  b.cursor = fresh + written;
  b.capacity = new_capacity;
}

namespace {
// Printable ASCII other than the quote and the backslash: written as it is.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return table;
}();
inline bool PlainByte(unsigned char c) { return kPlainBytes[c]; }

// Whether all eight bytes at p are plain: none from 0x80 up, below 0x20, a quote or a backslash.
inline bool PlainWord(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  const uint64_t quote = x ^ (kOnes * '"');
  const uint64_t backslash = x ^ (kOnes * '\\');
  const uint64_t bad = x | (x - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes);
  // A high bit in bad comes from a byte of 0x80 up, or from the borrow of the lowest byte
  // below 0x20, equal to the quote or to the backslash: a plain word sets none.
  return (bad & kHigh) == 0;
}
}  // namespace

void StringFmt(FastBuffer& buffer, const char* p, size_t n, bool /*flag*/) {
  {
    // Worst case per input byte is 6 output bytes ("\u00XX"): room in one step. The guard
    // only grows the storage; the bytes written are counted below.
    FastBufferGuard room(buffer);
    room.reserve(n * 6 + 2);
  }
  char* out = buffer.cursor;
  *out++ = '"';
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (PlainByte(c)) {
      // A run of bytes that need no escaping is copied in one step, found eight at a time.
      size_t j = i + 1;
      while (n - j >= 8 && PlainWord(p + j)) j += 8;
      while (j < n && PlainByte(s[j])) ++j;
      std::memcpy(out, p + i, j - i);
      out += j - i;
      i = j;
      continue;
    }
    if (c < 0x80) {
      *out++ = '\\';
      switch (c) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '\n': *out++ = 'n'; break;
        case '\r': *out++ = 'r'; break;
        case '\t': *out++ = 't'; break;
        case '\b': *out++ = 'b'; break;
        case '\f': *out++ = 'f'; break;
        default:
          *out++ = 'u';
          *out++ = '0';
          *out++ = '0';
          *out++ = kHex[c >> 4];
          *out++ = kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    size_t len = Utf8SequenceLength(s + i, n - i);
    if (len == 0) {
      // U+FFFD in UTF-8 is 3 bytes: fits in the 6 reserved for this byte.
      *out++ = '\xEF';
      *out++ = '\xBF';
      *out++ = '\xBD';
      ++i;
      continue;
    }
    std::memcpy(out, p + i, len);
    out += len;
    i += len;
  }
  *out++ = '"';
  buffer.size += static_cast<uint64_t>(out - buffer.cursor);
  buffer.cursor = out;
}

Logger::Logger() {
  FastBufferGuard guard(*this);
  guard.reserve(256);
  guard.put('{');
}

Logger::~Logger() { std::free(storage); }

Logger::Logger(Logger&& other) noexcept : FastBuffer(other) {
  other.storage = nullptr;
  other.cursor = nullptr;
  other.size = 0;
  other.capacity = 0;
  other.context_length = 1;
}

Logger& Logger::operator=(Logger&& other) noexcept {
  if (this != &other) {
    std::free(storage);
    static_cast<FastBuffer&>(*this) = other;
    other.storage = nullptr;
    other.cursor = nullptr;
    other.size = 0;
    other.capacity = 0;
    other.context_length = 1;
  }
  return *this;
}

void Logger::Append(int v) { Append(static_cast<long>(v)); }

void Logger::Append(long v) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  WriteRaw(*this, tmp, static_cast<size_t>(r.ptr - tmp));
}

void Logger::Append(unsigned long v) {
  char tmp[24];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  WriteRaw(*this, tmp, static_cast<size_t>(r.ptr - tmp));
}

void Logger::Append(char v) { StringFmt(*this, &v, 1, false); }

void Logger::Append(double v) {
  // JSON has no NaN or Infinity: they are written as strings so the line stays valid.
  if (std::isnan(v)) {
    StringFmt(*this, "NaN", 3, false);
    return;
  }
  if (std::isinf(v)) {
    if (v > 0)
      StringFmt(*this, "Infinity", 8, false);
    else
      StringFmt(*this, "-Infinity", 9, false);
    return;
  }
  char tmp[32];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  WriteRaw(*this, tmp, static_cast<size_t>(r.ptr - tmp));
}

void Logger::Append(bool v) {
  if (v)
    WriteRaw(*this, "true", 4);
  else
    WriteRaw(*this, "false", 5);
}

void Logger::Append(const char* v) {
  if (v == nullptr) {
    StringFmt(*this, "", 0, false);
    return;
  }
  StringFmt(*this, v, std::strlen(v), false);
}

void Logger::Append(const std::string& v) { StringFmt(*this, v.data(), v.size(), false); }

void Logger::Append(std::string_view v) { StringFmt(*this, v.data(), v.size(), false); }

void Logger::Append(const JsonRawMessage<std::string>& v) {
  WriteRaw(*this, v.text.data(), v.text.size());
}

void Logger::Append(SecretValue v) {
  if (v.empty)
    StringFmt(*this, "", 0, false);
  else
    StringFmt(*this, "***", 3, false);
}

namespace {

// Local wall-clock time of the record (UTC+8, the system's zone), nanoseconds included:
// the form the journal replayers read back.
size_t FormatTime(char* out, size_t cap) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  time_t secs = static_cast<time_t>(ns / 1000000000) + 8 * 3600;
  long frac = static_cast<long>(ns % 1000000000);
  // The date and time of day change once a second: formatted then, per thread.
  thread_local time_t cached_secs = -1;
  thread_local char cached[80];
  if (secs != cached_secs) {
    struct tm tm_value;
    gmtime_r(&secs, &tm_value);
    std::snprintf(cached, sizeof cached, "%04d-%02d-%02dT%02d:%02d:%02d.", tm_value.tm_year + 1900,
                  tm_value.tm_mon + 1, tm_value.tm_mday, tm_value.tm_hour, tm_value.tm_min, tm_value.tm_sec);
    cached_secs = secs;
  }
  constexpr size_t kPrefix = 20;  // "YYYY-MM-DDTHH:MM:SS."
  constexpr char kZone[] = "+08:00";
  if (cap < kPrefix + 9 + sizeof kZone) return 0;
  std::memcpy(out, cached, kPrefix);
  for (int i = 8; i >= 0; --i) {
    out[kPrefix + static_cast<size_t>(i)] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  std::memcpy(out + kPrefix + 9, kZone, sizeof kZone - 1);
  return kPrefix + 9 + sizeof kZone - 1;
}

}  // namespace

namespace {

std::atomic<uint64_t> g_failed_log_writes{0};
JournalFile* g_journal = nullptr;
bool g_journal_muted = false;

// Writes one complete record to the log output. Caller holds g_output_mutex.
void WriteToOutput(const char* text, size_t n) {
  if (g_output == nullptr) return;
  g_output->write(text, static_cast<std::streamsize>(n));
  g_output->flush();
  if (!*g_output) {
    g_failed_log_writes.fetch_add(1, std::memory_order_relaxed);
    g_output->clear();
  }
}

// Flushes the log output with nothing new to write. A failed flush leaves the stream's error
// state set, in which it would refuse the next record whole: the state is cleared, so that the
// output goes on. Caller holds g_output_mutex.
void FlushOutput() {
  if (g_output == nullptr) return;
  g_output->flush();
  if (!*g_output) g_output->clear();
}

// Closes the record in the buffer with its time, in place: one line of JSON, viewed until
// the buffer is reset (no copy of the record is made to finish it).
std::string_view FinishLine(FastBuffer& buffer) {
  char time_text[64];
  const size_t time_len = FormatTime(time_text, sizeof time_text);
  // The buffer ends in "," (or is just "{" for a record with no fields).
  constexpr char kOpen[] = "\"time\":\"";
  constexpr char kClose[] = "\"}\n";
  WriteRaw(buffer, kOpen, sizeof kOpen - 1);
  WriteRaw(buffer, time_text, time_len);
  WriteRaw(buffer, kClose, sizeof kClose - 1);
  return std::string_view(buffer.storage, static_cast<size_t>(buffer.cursor - buffer.storage));
}

// The log writer thread and its queue.
struct Writer {
  std::mutex mutex;  // guards queue, dropped and stop; taken after g_output_mutex when both are
  std::condition_variable wake;
  std::condition_variable room;  // the queue was taken by a drain
  std::string queue;
  // What the last drain wrote, emptied: its storage becomes the next queue, so the queue does
  // not grow from nothing (copying itself on every doubling) after each drain. Guarded by
  // g_output_mutex.
  std::string spare;
  size_t limit = 0;
  bool stop = false;
  std::thread thread;
  // Drops already written as a record, and when the last such record was written. Guarded by
  // g_output_mutex.
  uint64_t reported = 0;
  std::chrono::steady_clock::time_point last_report{};
};

std::atomic<Writer*> g_writer{nullptr};
std::atomic<uint64_t> g_dropped{0};
std::mutex g_writer_control;  // StartWriter / StopWriter

constexpr std::chrono::seconds kDropReportPeriod{1};

// Writes the count of records dropped since the last report, after what was kept of them (at
// most once a period unless forced). Caller holds g_output_mutex.
void ReportDrops(Writer& w, bool force) {
  const uint64_t total = g_dropped.load(std::memory_order_relaxed);
  if (total == w.reported || g_output == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - w.last_report < kDropReportPeriod) return;
  const uint64_t dropped = total - w.reported;
  w.reported = total;
  w.last_report = now;
  if (static_cast<int>(kWarning) > g_level.load(std::memory_order_relaxed)) return;
  Logger record;
  record.With("fun", "LogWriter")
      .With("dropped", static_cast<unsigned long>(dropped))
      .With("dropped_total", static_cast<unsigned long>(total))
      .With("level", "warning")
      .With("msg", "log records dropped");
  const std::string_view line = FinishLine(record);
  WriteToOutput(line.data(), line.size());
}

// Writes what is queued (and the count of what was dropped: forced, or when a period has
// passed). Caller holds g_output_mutex, so batches reach the output in order.
void DrainQueue(Writer& w, bool force_report = false) {
  std::string& batch = w.spare;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    batch.swap(w.queue);
  }
  w.room.notify_all();
  if (batch.empty()) {
    ReportDrops(w, force_report);
    FlushOutput();
    return;
  }
  WriteToOutput(batch.data(), batch.size());
  batch.clear();
  ReportDrops(w, force_report);
  // A burst's large buffer is not kept for good.
  constexpr size_t kKeptCapacity = size_t{4} << 20;
  if (batch.capacity() > kKeptCapacity) std::string().swap(batch);
}

void WriterLoop(Writer* w) {
  for (;;) {
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(w->mutex);
      // Woken early only by a queue a quarter full: a record costs its writer no system call.
      w->wake.wait_for(lock, std::chrono::milliseconds(10), [w] { return w->stop || w->queue.size() >= w->limit / 4; });
      stopping = w->stop;
    }
    {
      std::lock_guard<std::mutex> out(g_output_mutex);
      DrainQueue(*w);
    }
    if (stopping) return;
  }
}

// Hands a finished line to the writer thread, or writes it now when there is none.
// newline: the line is followed by one (added here, without a copy of the line when queued).
void Output(std::string_view line, bool keep, bool newline = false) {
  const size_t size = line.size() + (newline ? 1 : 0);
  if (Writer* w = g_writer.load(std::memory_order_acquire)) {
    bool wake = false;
    {
      std::unique_lock<std::mutex> lock(w->mutex);
      if (!keep && w->queue.size() + size > w->limit) {
        g_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      // A record that is never dropped waits for the writer instead: a slow output (a
      // compressed log under load) must not let the queue grow without end.
      if (keep && w->queue.size() + size > 2 * w->limit) {
        w->wake.notify_one();
        w->room.wait(lock, [w, size] {
          return w->stop || w->queue.empty() || w->queue.size() + size <= 2 * w->limit;
        });
      }
      const size_t quarter = w->limit / 4;
      wake = w->queue.size() < quarter && w->queue.size() + size >= quarter;
      w->queue.append(line);
      if (newline) w->queue.push_back('\n');
    }
    if (wake) w->wake.notify_one();
    return;
  }
  std::lock_guard<std::mutex> lock(g_output_mutex);
  if (!newline) {
    WriteToOutput(line.data(), line.size());
    return;
  }
  std::string whole;
  whole.reserve(size);
  whole.append(line).push_back('\n');
  WriteToOutput(whole.data(), whole.size());
}

}  // namespace

void Logger::Emit(LogLevel level) {
  if (static_cast<int>(level) <= g_level.load(std::memory_order_relaxed)) Output(FinishLine(*this), false);
  cursor = storage + context_length;
  size = context_length;
}

void Logger::EmitKept() {
  if (static_cast<int>(kInfo) <= g_level.load(std::memory_order_relaxed)) Output(FinishLine(*this), true);
  cursor = storage + context_length;
  size = context_length;
}

void Logger::EmitJournal() {
  if (!g_journal_muted) {
    const std::string_view line = FinishLine(*this);
    if (g_journal != nullptr) g_journal->Append(line);
    if (static_cast<int>(kInfo) <= g_level.load(std::memory_order_relaxed)) Output(line, true);
  }
  cursor = storage + context_length;
  size = context_length;
}

void StartWriter(size_t queue_bytes) {
  std::lock_guard<std::mutex> control(g_writer_control);
  if (g_writer.load()) return;
  // One writer for the life of the process: a thread that loaded the pointer just before a
  // StopWriter may still append to its queue (which the next start writes out).
  static Writer writer;
  Writer* w = &writer;
  w->limit = queue_bytes;
  w->stop = false;
  w->thread = std::thread(WriterLoop, w);
  g_writer.store(w, std::memory_order_release);
}

void StopWriter() {
  std::lock_guard<std::mutex> control(g_writer_control);
  Writer* w = g_writer.exchange(nullptr);
  if (!w) return;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->stop = true;
  }
  w->wake.notify_one();
  w->thread.join();
  // A record queued between the thread's last drain and the exchange above, and the count of
  // what the queue dropped.
  {
    std::lock_guard<std::mutex> out(g_output_mutex);
    DrainQueue(*w, true);
  }
}

uint64_t DroppedLogRecords() { return g_dropped.load(std::memory_order_relaxed); }

Logger Logger::Clone() {
  Logger child;
  std::string_view text = Text();
  {
    FastBufferGuard guard(child);
    guard.reserve(text.size() - 1);
    for (size_t i = 1; i < text.size(); ++i) guard.put(text[i]);
  }
  child.context_length = child.size;
  cursor = storage + context_length;
  size = context_length;
  return child;
}

void SetOutput(std::ostream* out) {
  std::lock_guard<std::mutex> lock(g_output_mutex);
  // What is queued belongs to the output it was written for, and so does the count of what
  // was dropped meanwhile.
  if (Writer* w = g_writer.load(std::memory_order_acquire)) DrainQueue(*w, true);
  g_output = out;
  g_has_output.store(out != nullptr, std::memory_order_relaxed);
}

void SetLevel(LogLevel level) { g_level.store(static_cast<int>(level), std::memory_order_relaxed); }

uint64_t FailedLogWrites() { return g_failed_log_writes.load(std::memory_order_relaxed); }

void SetJournal(JournalFile* journal) { g_journal = journal; }

JournalFile* CurrentJournal() { return g_journal; }

void MuteJournal(bool muted) { g_journal_muted = muted; }

bool JournalEnabled() { return !g_journal_muted && (g_journal != nullptr || Enabled(kInfo)); }

void JournalLine(std::string_view line) {
  if (g_journal_muted || line.empty()) return;
  if (g_journal != nullptr) g_journal->Append(line);
  if (static_cast<int>(kInfo) > g_level.load(std::memory_order_relaxed)) return;
  Output(line, true, line.back() != '\n');
}

bool CommitJournal(std::string* error) { return g_journal == nullptr || g_journal->Commit(error); }

bool JournalFailed() { return g_journal != nullptr && g_journal->Failed(); }

bool Enabled(LogLevel level) {
  if (static_cast<int>(level) > g_level.load(std::memory_order_relaxed)) return false;
  return g_has_output.load(std::memory_order_relaxed);
}

}  // namespace jotlog
