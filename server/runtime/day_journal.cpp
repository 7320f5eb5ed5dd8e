#include "runtime/day_journal.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <rapidjson/document.h>

#include <cstring>
#include <fstream>
#include <system_error>

#include "db_tables/snapshot_tables.h"
#include "front_core/front_core.h"
#include "front_core/front_core_json.h"
#include "front_core/front_core_log_replayer.h"
#include "jotlog/jotlog.h"
#include "jotlog/journal_file.h"
#include "runtime/process_log.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

// The tag of the front core's records.
constexpr char kFrontCoreTag[] = "front_core";


bool IsEightDigits(const std::string& name) {
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a journal line is, by its top-level members.
enum class LineKind { kRecord, kRunStart, kDayReady, kUnitEnd, kStateLoad, kCheckpoint };

struct LineFacts {
  LineKind kind = LineKind::kRecord;
  int64_t start_ns = 0;
  int64_t trading_day = 0;
  int64_t status = -1;
  bool trading = false;  // a state load of a TRADING day
  int64_t from = -1;     // of a checkpoint: where the records after its state begin
};

bool StringIs(const rapidjson::Document& doc, const char* key, const char* value) {
  auto it = doc.FindMember(key);
  return it != doc.MemberEnd() && it->value.IsString() && std::strcmp(it->value.GetString(), value) == 0;
}

int64_t IntOf(const rapidjson::Document& doc, const char* key) {
  auto it = doc.FindMember(key);
  return it != doc.MemberEnd() && it->value.IsInt64() ? it->value.GetInt64() : -1;
}

LineFacts Classify(const std::string& line) {
  LineFacts facts;
  // Every marker holds its tag as a member; a line without that text is an ordinary record, and
  // a line with it is decided on its parsed top-level members.
  static const std::string run_marker = std::string("\"c2\":\"") + kRunMarkerTag + "\"";
  static const std::string unit_end = std::string("\"c2\":\"") + jotlog::kUnitEndTag + "\"";
  static const std::string state_load = std::string("\"") + kStatusLoadMessage + "\"";
  if (line.find(run_marker) == std::string::npos && line.find(unit_end) == std::string::npos &&
      line.find(state_load) == std::string::npos) {
    return facts;
  }
  rapidjson::Document doc;
  doc.Parse(line.data(), line.size());
  if (doc.HasParseError() || !doc.IsObject()) return facts;
  if (StringIs(doc, "c2", jotlog::kUnitEndTag) && StringIs(doc, "msg", jotlog::kUnitEndMessage)) {
    facts.kind = LineKind::kUnitEnd;
  } else if (StringIs(doc, "c2", kRunMarkerTag) && StringIs(doc, "msg", kRunStartMessage)) {
    facts.kind = LineKind::kRunStart;
    facts.start_ns = IntOf(doc, "start_ns");
  } else if (StringIs(doc, "c2", kRunMarkerTag) && StringIs(doc, "msg", kDayReadyMessage)) {
    facts.kind = LineKind::kDayReady;
    facts.trading_day = IntOf(doc, "trading_day");
    facts.status = IntOf(doc, "status");
  } else if (StringIs(doc, "c2", kFrontCoreTag) && StringIs(doc, "msg", kStatusLoadMessage)) {
    auto mark = doc.FindMember(kCheckpointMember);
    const bool checkpoint = mark != doc.MemberEnd() && mark->value.IsBool() && mark->value.GetBool();
    facts.kind = checkpoint ? LineKind::kCheckpoint : LineKind::kStateLoad;
    facts.from = IntOf(doc, kCheckpointFromMember);
    facts.trading_day = IntOf(doc, "trading_day");
    facts.trading = StringIs(doc, "status", JournalWord(CoreStatus::TRADING).c_str());
  }
  return facts;
}

// Reads path's lines one by one with the byte offset of each; a last line without its end is
// not complete and is not passed on. fn returns false to stop.
template <typename Fn>
bool ForEachLine(const fs::path& path, uint64_t from, uint64_t to, std::string* err, Fn fn) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err) *err = "cannot open " + path.string();
    return false;
  }
  if (from > 0) in.seekg(static_cast<std::streamoff>(from));
  uint64_t offset = from;
  std::string line;
  while (offset < to && std::getline(in, line)) {
    if (in.eof()) break;
    const uint64_t next = offset + line.size() + 1;
    if (!fn(line, offset, next)) break;
    offset = next;
  }
  if (in.bad()) {
    if (err) *err = "cannot read " + path.string();
    return false;
  }
  return true;
}

// The start time of the file's first run, or -1 when its first line is no run start.
int64_t FirstRunStart(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || in.eof()) return -1;
  const LineFacts facts = Classify(line);
  return facts.kind == LineKind::kRunStart ? facts.start_ns : -1;
}

}  // namespace

void WriteRunStart(jotlog::Logger& markers) {
  static int runs = 0;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  markers.With("fun", "RunServer")
      .With("start_ns", now)
      .With("pid", static_cast<long>(getpid()))
      .With("run", ++runs)
      .Journal(kRunStartMessage);
}

void WriteDayReady(jotlog::Logger& markers, int trading_day, int status) {
  markers.With("fun", "StartTradingDay").With("trading_day", trading_day).With("status", status).Journal(
      kDayReadyMessage);
}

int JournalSafeRetentionDays(int configured, int trading_day, int previous_trading_day) {
  using namespace std::chrono;
  auto days = [](int yyyymmdd) {
    const year_month_day ymd{year{yyyymmdd / 10000}, month{static_cast<unsigned>(yyyymmdd / 100 % 100)},
                             day{static_cast<unsigned>(yyyymmdd % 100)}};
    return ymd.ok() ? sys_days(ymd).time_since_epoch().count() : 0L;
  };
  const long span = days(trading_day) - days(previous_trading_day);
  return span > configured && span < 366 ? static_cast<int>(span) : configured;
}

std::vector<fs::path> DayJournalFiles(const fs::path& log_dir, int first_date) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(log_dir, ec)) {
    const std::string name = folder.path().filename().string();
    if (!folder.is_directory(ec) || !IsEightDigits(name) || std::stoi(name) < first_date) continue;
    std::error_code inner;
    for (const auto& entry : fs::directory_iterator(folder.path(), inner)) {
      if (entry.is_regular_file(inner) && entry.path().extension() == kJournalExtension) files.push_back(entry.path());
    }
  }
  return files;
}

namespace {

// Where a scan of one journal file begins: at the file's start, or inside a run that is ready
// already (at the state load of a day that run switched to).
struct ScanStart {
  uint64_t offset = 0;
  bool in_ready_run = false;
};

// The last run of the file, from start.offset on, that became ready on trading_day with status
// TRADING. False with *err when the file cannot be read.
bool ScanJournal(const fs::path& file, ScanStart start, int trading_day, std::optional<JournalRun>* found,
                 std::string* err) {
  found->reset();
  const int trading = static_cast<int>(CoreStatus::TRADING);
  JournalRun current;
  bool in_run = false;
  bool ready_pending = false;  // a ready marker whose unit has not ended yet
  bool ready = false;
  bool any_ready = false;      // the run became ready on some day before this line
  uint64_t day_from = 0;       // where the day of the last state load begins
  uint64_t ready_from = 0;     // where the wanted day begins
  if (start.in_ready_run) {
    current = JournalRun{file, start.offset, 0, start.offset};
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
    if (!in_run || !ready) return;
    *found = current;
    (*found)->offset = ready_from;
    // Only a checkpoint of the wanted day's records: taken after its load, written after that.
    if (checkpoint && checkpoint->from >= ready_from && checkpoint->from <= checkpoint->at) {
      (*found)->offset = checkpoint->at;
      (*found)->checkpoint_end = checkpoint->end;
      (*found)->resume = checkpoint->from;
    }
  };
  const bool ok =
      ForEachLine(file, start.offset, UINT64_MAX, err, [&](const std::string& line, uint64_t at, uint64_t next) {
        const LineFacts facts = Classify(line);
        switch (facts.kind) {
          case LineKind::kRunStart:
            close_run();
            current = JournalRun{file, at, facts.start_ns, at};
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

}  // namespace

bool FindDayJournal(const std::vector<fs::path>& files, int trading_day, std::optional<JournalRun>* run,
                    std::string* err) {
  run->reset();
  // Newest first by the start of each file's first run; a process's later runs follow its
  // first one and precede any later process.
  std::vector<std::pair<int64_t, fs::path>> order;
  for (const auto& file : files) {
    const int64_t start = FirstRunStart(file);
    if (start >= 0) order.emplace_back(start, file);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& entry : order) {
    std::optional<JournalRun> found;
    if (!ScanJournal(entry.second, ScanStart{}, trading_day, &found, err)) return false;
    if (found) {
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
    const LineFacts facts = std::getline(in, line) ? Classify(line) : LineFacts{};
    if (facts.kind != LineKind::kStateLoad || facts.trading_day != trading_day || !facts.trading) found.reset();
  }
  *run = found;
  return true;
}

bool ReplayDayJournal(const std::shared_ptr<FrontCore>& core, const JournalRun& run, size_t* records,
                      std::string* err) {
  // Transfers come back from their stored rows (the transfer core applies those the loaded
  // state does not hold when it is built); replaying them here would count them twice.
  FrontCoreLogReplayer replayer(core, false);
  size_t replayed = 0;
  std::string fault;  // a line that cannot be replayed stops the replay: the day is not whole
  // Replays [from, to); a run start other than the run's own (at the run's offset) ends it.
  auto replay = [&](uint64_t from, uint64_t to) {
    const bool read = ForEachLine(run.file, from, to, err, [&](std::string& line, uint64_t at, uint64_t) {
      const LineKind kind = Classify(line).kind;
      if (kind == LineKind::kRunStart && at != run.offset) return false;
      const bool front_core_record =
          kind == LineKind::kRecord || kind == LineKind::kStateLoad || kind == LineKind::kCheckpoint;
      if (!front_core_record) return true;
      std::string why;
      if (replayer.ReplayLine(line, &why)) {
        ++replayed;
      } else if (!why.empty()) {
        fault = run.file.string() + " at byte " + std::to_string(at) + ": cannot be replayed: " + why;
        return false;
      }
      return true;
    });
    if (read && !fault.empty() && err) *err = fault;
    return read && fault.empty();
  };
  bool ok = true;
  if (run.checkpoint_end > run.offset) {
    // The checkpoint's state, then the records after the moment it was taken: those written
    // while it was built, and those after its unit.
    ok = replay(run.offset, run.checkpoint_end) && replay(run.resume, run.offset) &&
         replay(run.checkpoint_end, run.end);
  } else {
    ok = replay(run.offset, run.end);
  }
  if (!ok) return false;
  if (records) *records = replayed;
  if (replayed == 0) {
    if (err) *err = "no journal record in " + run.file.string();
    return false;
  }
  return true;
}

void JournalCheckpoints::StateOnFile(uint64_t committed) {
  last_ = committed;
  last_size_ = 0;
  state_ = State::kIdle;
}

JournalCheckpoints::Build JournalCheckpoints::AfterCommit(FrontCore& core, uint64_t committed, int64_t* take_ns) {
  if (state_ == State::kAppended) {
    // The checkpoint's unit is on file now.
    last_size_ = committed - appended_at_;
    state_ = State::kIdle;
    return {};
  }
  // The records since the last state, less the last checkpoint's own unit.
  const uint64_t since = committed - last_ - std::min(committed - last_, last_size_);
  if (state_ != State::kIdle || every_ == 0 || since < std::max(every_, last_size_) ||
      core.GetStatus() != CoreStatus::TRADING) {
    return {};
  }
  const auto begin = std::chrono::steady_clock::now();
  Build build = core.TakeCheckpoint(committed);
  if (take_ns) {
    *take_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
  }
  if (!build) return {};
  last_ = committed;
  state_ = State::kBuilding;
  return build;
}

void JournalCheckpoints::Append(jotlog::JournalFile& journal, std::string text) {
  appended_at_ = journal.CommittedBytes();
  // Every line is a record; the count only fills the unit's end line.
  const size_t records = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  journal.AppendLines(std::move(text), records);
  state_ = State::kAppended;
}

}  // namespace lm
