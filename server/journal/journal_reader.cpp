#include "journal/journal_reader.h"

#include <rapidjson/document.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/iostreams/device/file.hpp>
#include <boost/iostreams/filter/lzma.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <tuple>
#include <vector>

#include "journal/journal_checkpoint.h"
#include "journal/journal_format.h"
#include "journal/journal_reader_json.h"
#include "serialize/json_guard.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

bool StringIs(const rapidjson::Document& doc, const char* key, const char* value) {
  auto it = doc.FindMember(key);
  return it != doc.MemberEnd() && it->value.IsString() && std::strcmp(it->value.GetString(), value) == 0;
}

int64_t IntOf(const rapidjson::Document& doc, const char* key) {
  auto it = doc.FindMember(key);
  return it != doc.MemberEnd() && it->value.IsInt64() ? it->value.GetInt64() : -1;
}

}  // namespace

LineFacts ClassifyLine(const std::string& line) {
  LineFacts facts;
  // Every marker holds its tag as a member; a line without that text is an ordinary record, and
  // a line with it is decided on its parsed top-level members.
  static const std::string run_marker = std::string("\"") + kWriterMember + "\":\"" + kRunMarkerTag + "\"";
  static const std::string unit_end = std::string("\"") + kWriterMember + "\":\"" + kUnitEndTag + "\"";
  static const std::string state_load = std::string("\"") + kStatusLoadMessage + "\"";
  // memmem: a line is full of quotes, on which std::string::find would stop at every one.
  auto holds = [&line](const std::string& text) {
    return ::memmem(line.data(), line.size(), text.data(), text.size()) != nullptr;
  };
  // A line whose first member names the front core as its writer is none of the markers (the
  // first of two members of one name is the one read): only a state load is looked for.
  static const std::string front_core = std::string("{\"") + kWriterMember + "\":\"" + kFrontCoreTag + "\",";
  const bool front_core_first = line.compare(0, front_core.size(), front_core) == 0;
  if (front_core_first ? !holds(state_load) : !holds(run_marker) && !holds(unit_end) && !holds(state_load)) {
    return facts;
  }
  rapidjson::Document doc;
  doc.Parse(line.data(), line.size());
  if (doc.HasParseError() || !doc.IsObject()) return facts;
  if (StringIs(doc, kWriterMember, kUnitEndTag) && StringIs(doc, kKindMember, kUnitEndMessage)) {
    facts.kind = LineKind::kUnitEnd;
  } else if (StringIs(doc, kWriterMember, kRunMarkerTag) && StringIs(doc, kKindMember, kRunStartMessage)) {
    facts.kind = LineKind::kRunStart;
    facts.sequence = IntOf(doc, kRunSequenceMember);
    facts.start_ns = IntOf(doc, kStartNsMember);
    facts.mode = StringMember(doc, kRunModeMember);
  } else if (StringIs(doc, kWriterMember, kRunMarkerTag) && StringIs(doc, kKindMember, kDayReadyMessage)) {
    facts.kind = LineKind::kDayReady;
    facts.trading_day = IntOf(doc, kTradingDayMember);
    facts.status = IntOf(doc, kStatusMember);
  } else if (StringIs(doc, kWriterMember, kFrontCoreTag) && StringIs(doc, kKindMember, kStatusLoadMessage)) {
    facts.kind = IsCheckpoint(doc) ? LineKind::kCheckpoint : LineKind::kStateLoad;
    facts.from = IntOf(doc, kCheckpointFromMember);
    facts.trading_day = IntOf(doc, kTradingDayMember);
    facts.trading = StringIs(doc, kStatusMember, kTradingStatusWord);
  }
  return facts;
}

bool ForEachJournalLine(const fs::path& path, uint64_t from, uint64_t to, std::string* err, const JournalLineFn& fn,
                        size_t block_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = "cannot open " + path.string();
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Read in large blocks: a restart reads whole journals, where a stream's small reads and
  // line extraction cost more than the lines themselves.
  std::vector<char> block(std::max<size_t>(block_bytes, 1));
  std::string line;
  bool partial = false;      // line holds the start of a line that the last block cut
  uint64_t offset = from;    // where the next line begins
  uint64_t read_at = from;   // where the next block begins
  while (offset < to) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(read_at));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (err) *err = "cannot read " + path.string();
      return false;
    }
    if (n == 0) break;  // a last line without its end is not complete
    read_at += static_cast<uint64_t>(n);
    const char* p = block.data();
    const char* const end = p + n;
    while (p < end) {
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const size_t length = static_cast<size_t>((nl != nullptr ? nl : end) - p);
      if (partial) {
        line.append(p, length);
      } else {
        line.assign(p, length);
      }
      if (nl == nullptr) {
        partial = true;
        break;
      }
      partial = false;
      p = nl + 1;
      const uint64_t next = offset + line.size() + 1;
      if (!fn(line, offset, next)) return true;
      offset = next;
      if (offset >= to) return true;
    }
  }
  return true;
}

namespace {

// The facts of the file's first run start; none when its first line is no complete run start.
std::optional<LineFacts> FirstRunStart(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || in.eof()) return std::nullopt;
  const LineFacts facts = ClassifyLine(line);
  if (facts.kind != LineKind::kRunStart) return std::nullopt;
  return facts;
}

// Where a scan of one journal file begins: at the file's start, or inside a run that is ready
// already (at the state load of a day that run switched to).
struct ScanStart {
  uint64_t offset = 0;
  bool in_ready_run = false;
};

JournalRun RunAt(const fs::path& file, uint64_t at, const LineFacts& start) {
  JournalRun run;
  run.file = file;
  run.offset = at;
  run.sequence = start.sequence;
  run.start_ns = start.start_ns;
  run.mode = start.mode;
  run.end = at;
  return run;
}

// The last run of the file, from start.offset on, that became ready on trading_day with status
// TRADING. False with *err when the file cannot be read.
bool ScanJournal(const fs::path& file, ScanStart start, int trading_day, std::optional<JournalRun>* found,
                 std::string* err) {
  found->reset();
  const int trading = kTradingStatusCode;
  JournalRun current;
  bool in_run = false;
  bool ready_pending = false;  // a ready marker whose unit has not ended yet
  bool ready = false;
  bool any_ready = false;      // the run became ready on some day before this line
  uint64_t day_from = 0;       // where the day of the last state load begins
  uint64_t ready_from = 0;     // where the wanted day begins
  if (start.in_ready_run) {
    current = RunAt(file, start.offset, FirstRunStart(file).value_or(LineFacts{}));
    in_run = any_ready = true;
    day_from = ready_from = start.offset;
  }
  // The wanted day's newest checkpoint whose unit is on file, and one whose unit has not
  // ended yet (a cut one never counts).
  struct Checkpoint {
    uint64_t at = 0;
    uint64_t from = 0;
    uint64_t end = 0;
  };
  std::optional<Checkpoint> checkpoint;
  std::optional<Checkpoint> checkpoint_pending;
  auto close_run = [&]() {
    // Never a run before its ready marker's unit is on file: what comes before the marker (a
    // restart's opening state) may be written in many units, and a run killed between two of
    // them holds only part of its state. Restores rely on this to journal in pieces.
    if (!in_run || !ready) return;
    *found = current;
    (*found)->offset = ready_from;
    (*found)->day_from = ready_from;
    // Only a checkpoint of the wanted day's records: taken after its load, written after that.
    if (checkpoint && checkpoint->from >= ready_from && checkpoint->from <= checkpoint->at) {
      (*found)->offset = checkpoint->at;
      (*found)->checkpoint_end = checkpoint->end;
      (*found)->resume = checkpoint->from;
    }
  };
  const bool ok =
      ForEachJournalLine(file, start.offset, UINT64_MAX, err, [&](const std::string& line, uint64_t at, uint64_t next) {
        const LineFacts facts = ClassifyLine(line);
        switch (facts.kind) {
          case LineKind::kRunStart:
            close_run();
            current = RunAt(file, at, facts);
            in_run = true;
            ready = ready_pending = any_ready = false;
            day_from = ready_from = at;
            checkpoint.reset();
            checkpoint_pending.reset();
            break;
          case LineKind::kDayReady:
            if (facts.trading_day == trading_day && facts.status == trading) {
              ready_pending = true;
              ready_from = day_from;
            }
            any_ready = true;
            break;
          case LineKind::kUnitEnd:
            if (ready_pending) ready = true;
            ready_pending = false;
            if (checkpoint_pending) {
              checkpoint = checkpoint_pending;
              checkpoint->end = next;
            }
            checkpoint_pending.reset();
            if (in_run) current.end = next;
            break;
          case LineKind::kStateLoad:
            // A day switched to inside the run begins with its state load; a checkpoint of the
            // wanted day from before the switch still holds that day.
            if (any_ready) day_from = at;
            break;
          case LineKind::kCheckpoint:
            // Written only after the run's ready marker, so it follows the day's state load.
            if (in_run && any_ready && facts.trading_day == trading_day && facts.trading && facts.from >= 0) {
              checkpoint_pending = Checkpoint{at, static_cast<uint64_t>(facts.from), 0};
            }
            break;
          case LineKind::kRecord:
            break;
        }
        return true;
      });
  if (!ok) return false;
  close_run();
  return true;
}

// True when file is a whole checkpoint of run's day whose records resume inside the run, later
// than where the run's replay would begin without it.
bool UsableCheckpoint(const fs::path& file, const JournalRun& run, int trading_day) {
  std::ifstream in(file, std::ios::binary);
  std::string head;
  if (!std::getline(in, head) || in.eof()) return false;
  const LineFacts facts = ClassifyLine(head);
  if (facts.kind != LineKind::kCheckpoint || facts.trading_day != trading_day || !facts.trading || facts.from < 0) {
    return false;
  }
  const uint64_t from = static_cast<uint64_t>(facts.from);
  const uint64_t without = run.checkpoint_end > run.offset ? run.resume : run.day_from;
  if (from <= without || from > run.end) return false;
  // Whole: its last line is the end line, and says how many bytes precede it.
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  if (ec || size < 2) return false;
  const uint64_t tail = std::min<uint64_t>(size, 4096);
  std::string end(tail, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(size - tail));
  if (!in.read(end.data(), static_cast<std::streamsize>(tail)) || end.back() != '\n') return false;
  end.pop_back();
  const size_t start = end.rfind('\n');
  if (start == std::string::npos) return false;
  end.erase(0, start + 1);
  rapidjson::Document doc;
  doc.Parse(end.data(), end.size());
  if (doc.HasParseError() || !doc.IsObject() || !StringIs(doc, kWriterMember, kUnitEndTag) ||
      !StringIs(doc, kKindMember, kUnitEndMessage) || IntOf(doc, kCheckpointBytesMember) < 0 ||
      static_cast<uint64_t>(IntOf(doc, kCheckpointBytesMember)) + end.size() + 1 != size) {
    return false;
  }
  // Its records resume where a unit of the journal ended: at a line's start.
  std::ifstream journal(run.file, std::ios::binary);
  char before = 0;
  journal.seekg(static_cast<std::streamoff>(from - 1));
  return journal.get(before) && before == '\n';
}

// Sets run's checkpoint file: the newest usable one beside its journal.
void AttachCheckpointFile(int trading_day, JournalRun* run) {
  for (const auto& file : CheckpointFiles(run->file)) {
    if (!UsableCheckpoint(file, *run, trading_day)) continue;
    std::ifstream in(file, std::ios::binary);
    std::string head;
    std::getline(in, head);
    run->checkpoint_file = file;
    run->resume = static_cast<uint64_t>(ClassifyLine(head).from);
    run->checkpoint_end = 0;
    return;
  }
}

}  // namespace

int64_t NextRunSequence(const std::vector<fs::path>& files) {
  int64_t highest = 0;
  for (const auto& file : files) {
    if (const auto start = FirstRunStart(file)) highest = std::max(highest, start->sequence);
  }
  return highest + 1;
}

bool FindDayJournal(const std::vector<fs::path>& files, int trading_day, std::optional<JournalRun>* run,
                    std::string* err) {
  run->reset();
  // Newest first by each file's first run: its sequence, and among older journals without one
  // (all older than any with one) its start time. A file of an older journal holding a
  // process's later runs follows that process's first one and precedes any later process.
  struct Ordered {
    int64_t sequence;
    int64_t start_ns;
    fs::path file;
  };
  std::vector<Ordered> order;
  for (const auto& file : files) {
    if (const auto start = FirstRunStart(file)) order.push_back({start->sequence, start->start_ns, file});
  }
  std::sort(order.begin(), order.end(), [](const Ordered& a, const Ordered& b) {
    return std::tie(a.sequence, a.start_ns) > std::tie(b.sequence, b.start_ns);
  });
  for (const auto& entry : order) {
    std::optional<JournalRun> found;
    if (!ScanJournal(entry.file, ScanStart{}, trading_day, &found, err)) return false;
    if (found) {
      AttachCheckpointFile(trading_day, &*found);
      *run = found;
      return true;
    }
  }
  return true;
}

bool FindSwitchedDayJournal(const fs::path& file, uint64_t from, int trading_day, std::optional<JournalRun>* run,
                            std::string* err) {
  run->reset();
  std::optional<JournalRun> found;
  if (!ScanJournal(file, ScanStart{from, true}, trading_day, &found, err)) return false;
  // The day must begin with the switch's own state load: without one after from, the state
  // lies elsewhere and only a full search finds it.
  if (found) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(found->offset));
    std::string line;
    const LineFacts facts = std::getline(in, line) ? ClassifyLine(line) : LineFacts{};
    if (facts.kind != LineKind::kStateLoad || facts.trading_day != trading_day || !facts.trading) found.reset();
  }
  if (found) AttachCheckpointFile(trading_day, &*found);
  *run = found;
  return true;
}


bool ForEachRunRecord(const JournalRun& run, std::string* err, const JournalLineFn& fn) {
  bool stopped = false;
  // Streams [from, to).
  auto stretch = [&](uint64_t from, uint64_t to) {
    return ForEachJournalLine(run.file, from, to, err, [&](std::string& line, uint64_t at, uint64_t next) {
      const LineKind kind = ClassifyLine(line).kind;
      if (kind == LineKind::kRunStart && at != run.offset) return false;
      const bool front_core_record =
          kind == LineKind::kRecord || kind == LineKind::kStateLoad || kind == LineKind::kCheckpoint;
      if (!front_core_record) return true;
      stopped = !fn(line, at, next);
      return !stopped;
    }) && !stopped;
  };
  bool read = true;
  if (!run.checkpoint_file.empty()) {
    // The file's lines, its end line left out, then the journal from where its state was taken.
    read = ForEachJournalLine(run.checkpoint_file, 0, UINT64_MAX, err, [&](std::string& line, uint64_t at, uint64_t next) {
             if (ClassifyLine(line).kind == LineKind::kUnitEnd) return true;
             stopped = !fn(line, at, next);
             return !stopped;
           }) && !stopped && stretch(run.resume, run.end);
  } else if (run.checkpoint_end > run.offset) {
    read = stretch(run.offset, run.checkpoint_end) && stretch(run.resume, run.offset) &&
           stretch(run.checkpoint_end, run.end);
  } else {
    read = stretch(run.offset, run.end);
  }
  // A stop asked for by fn is no read error.
  return read || stopped;
}

namespace {

bool IsXz(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[6] = {};
  in.read(magic, sizeof magic);
  return in.gcount() == 6 && std::memcmp(magic, "\xFD" "7zXZ\0", 6) == 0;
}

}  // namespace

bool ForEachLogLine(const std::string& path, std::string* err, const LogLineFn& fn) {
  auto fail = [err](const std::string& why) {
    if (err) *err = why;
    return false;
  };
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return fail("cannot open " + path);
  probe.close();
  boost::iostreams::filtering_istream in;
  if (IsXz(path)) in.push(boost::iostreams::lzma_decompressor());
  in.push(boost::iostreams::file_source(path, std::ios::binary));
  try {
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
      // A last line without its end was cut while being written.
      if (!fn(line, number, in.eof())) return true;
    }
    if (in.bad()) return fail("cannot read " + path + ": read error");
  } catch (const std::exception& e) {
    return fail(std::string("cannot read ") + path + ": " + e.what());
  }
  return true;
}

// ---- The parsed form of a line --------------------------------------------------------------

bool ParseJournalLine(std::string& line, rapidjson::Document* doc, std::string* fault) {
  fault->clear();
  if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) line.erase(0, 3);
  if (line.find_first_not_of(" \t\r") == std::string::npos) return false;
  // A line is read like any outside text: a corrupt or planted one must not exhaust the stack.
  if (!brisk_serialize::ParseGuardedInsitu<rapidjson::kParseNanAndInfFlag>(line.data(), doc, fault)) {
    *fault = "not a JSON record: " + *fault;
    return false;
  }
  if (!doc->IsObject()) {
    *fault = "not a JSON object";
    return false;
  }
  return true;
}

RecordForm FindRecordForm(const rapidjson::Value& doc, const char* key) {
  RecordForm form;
  auto it = doc.FindMember(key);
  if (it == doc.MemberEnd()) return form;
  if (it->value.IsObject()) {
    form.object = &it->value;
  } else if (it->value.IsString()) {
    // Parsed in place from the line: zero-terminated, and the line is not read again.
    form.text = const_cast<char*>(it->value.GetString());
  }
  return form;
}

std::string_view KindOf(const rapidjson::Value& doc) {
  auto it = doc.FindMember(kKindMember);
  if (it == doc.MemberEnd() || !it->value.IsString()) return {};
  return std::string_view(it->value.GetString(), it->value.GetStringLength());
}

bool IsCheckpoint(const rapidjson::Value& doc) { return BoolMember(doc, kCheckpointMember); }

std::string StringMember(const rapidjson::Value& doc, const char* key) {
  auto it = doc.FindMember(key);
  if (it == doc.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

int64_t IntMember(const rapidjson::Value& doc, const char* key) {
  auto it = doc.FindMember(key);
  if (it == doc.MemberEnd()) return 0;
  if (it->value.IsInt64()) return it->value.GetInt64();
  if (it->value.IsNumber()) return static_cast<int64_t>(it->value.GetDouble());
  return 0;
}

bool BoolMember(const rapidjson::Value& doc, const char* key) {
  auto it = doc.FindMember(key);
  return it != doc.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

bool ReadHeldTransfers(const rapidjson::Value& status_load, HeldTransfers* held) {
  *held = HeldTransfers{};
  if (status_load.HasMember(kTransfersHeldMember)) held->older_count = IntMember(status_load, kTransfersHeldMember);
  auto it = status_load.FindMember(kTransferIdsMember);
  if (it == status_load.MemberEnd()) return true;
  if (!it->value.IsArray()) return false;
  for (const auto& id : it->value.GetArray()) {
    if (!id.IsInt64()) return false;
    held->ids.insert(id.GetInt64());
  }
  return true;
}

}  // namespace lm
