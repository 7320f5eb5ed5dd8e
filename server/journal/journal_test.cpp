#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "jotlog/journal_file.h"
#include "journal/journal_checkpoint.h"
#include "journal/journal_format.h"
#include "journal/journal_reader.h"
#include "journal/journal_reader_json.h"
#include "journal/journal_writer.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

class JournalDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("journal_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  fs::path dir_;
};

// The checkpoint's lines in their order, byte for byte: the head (its status word escaped by
// the JSON writer), the state's records, the status end, the waiting trades as inputs.
TEST(CheckpointWriter, LinesInTheirOrder) {
  CheckpointWriter w(20250102, "\"kTrading\"", HeldTransfers{{3, 5, 8}, -1}, 4096, 2);
  w.Snap(kOrderSnapMessage, R"({"order_id":"o1"})", R"({"index":1})");
  w.Snap(kNoticeSnapMessage, R"({"notice_id":""})", "");
  w.EndState();
  w.WaitingTrade(R"({"trade_id":"t7"})", R"({"index":2})");
  EXPECT_EQ(w.Take(),
            R"({"c2":"front_core","msg":"start_set_status_log_replay","trading_day":20250102,"status":"\"kTrading\"",)"
            R"("transfer_ids":[3,5,8],"checkpoint":true,"from":4096})"
            "\n"
            R"({"c2":"front_core","msg":"order_snap","snap_log":{"order_id":"o1"},"extra":{"index":1}})"
            "\n"
            R"({"c2":"front_core","msg":"notice_snap","snap_log":{"notice_id":""},"extra":{}})"
            "\n"
            R"({"c2":"front_core","msg":"end_set_status_log_replay"})"
            "\n"
            R"({"c2":"front_core","msg":"replay_trade","input_content":{"trade_id":"t7"},"is_skip":false,)"
            R"("extra":{"index":2}})"
            "\n");
}

// Lines are told apart by their parsed top-level members: marker text inside a record's values
// never makes a marker.
TEST(ClassifyLine, ByTopLevelMembersOnly) {
  struct Case {
    const char* line;
    LineKind kind;
  };
  const std::vector<Case> cases = {
      {R"({"c2":"journal","msg":"unit end","records":2})", LineKind::kUnitEnd},
      {R"({"c2":"run_marker","start_ns":7,"msg":"run start"})", LineKind::kRunStart},
      {R"({"c2":"run_marker","trading_day":20250102,"status":1,"msg":"trading day ready"})", LineKind::kDayReady},
      {R"({"c2":"front_core","trading_day":20250102,"status":"\"kTrading\"","msg":"start_set_status_log_replay"})",
       LineKind::kStateLoad},
      {R"({"c2":"front_core","msg":"start_set_status_log_replay","checkpoint":true,"from":9})", LineKind::kCheckpoint},
      {R"({"c2":"front_core","input_content":{"c2":"run_marker","msg":"run start"},"msg":"replay_notice"})",
       LineKind::kRecord},
      {R"({"c2":"front_core","input_content":"{\"c2\":\"journal\",\"msg\":\"unit end\"}","msg":"replay_order"})",
       LineKind::kRecord},
      {R"({"c2":"run_marker","msg":"run start")", LineKind::kRecord},  // cut
      // Of a name given twice the first member counts, whether or not it names the front core.
      {R"({"c2":"front_core","c2":"run_marker","msg":"run start"})", LineKind::kRecord},
      {R"({"c2":"front_core","c2":"journal","msg":"unit end"})", LineKind::kRecord},
      {R"({"c2":"run_marker","c2":"front_core","msg":"run start"})", LineKind::kRunStart},
      {R"({"c2":"front_core","c2":"journal","msg":"start_set_status_log_replay"})", LineKind::kStateLoad},
      {R"({"msg":"unit end","c2":"journal"})", LineKind::kUnitEnd},
      {R"({ "c2":"front_core","msg":"start_set_status_log_replay"})", LineKind::kStateLoad},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyLine(c.line).kind, c.kind) << c.line;
  const LineFacts load = ClassifyLine(cases[3].line);
  EXPECT_TRUE(load.trading);
  EXPECT_EQ(load.trading_day, 20250102);
  EXPECT_EQ(ClassifyLine(cases[4].line).from, 9);
  EXPECT_EQ(ClassifyLine(cases[1].line).start_ns, 7);
}

// What a run's unit-end line closes counts; a unit cut by a crash (its records on file, its end
// not) and a last line without its newline are left out whole.
TEST_F(JournalDir, AHalfWrittenUnitIsLeftOut) {
  const std::string start1 = R"({"c2":"run_marker","start_ns":1,"msg":"run start"})" "\n";
  const std::string ready = R"({"c2":"run_marker","trading_day":20250102,"status":1,"msg":"trading day ready"})" "\n";
  const std::string record = R"({"c2":"front_core","msg":"replay_notice"})" "\n";
  const std::string start2 = R"({"c2":"run_marker","start_ns":2,"msg":"run start"})" "\n";
  const std::string whole = start1 + ready + UnitEndLine(2) + record + UnitEndLine(1);
  const fs::path path = Write("a.journal", whole + start2 + ready + record + R"({"c2":"journal","msg":"unit end")");
  std::optional<JournalRun> run;
  std::string err;
  ASSERT_TRUE(FindDayJournal({path}, 20250102, &run, &err)) << err;
  ASSERT_TRUE(run);
  EXPECT_EQ(run->start_ns, 1) << "the second run never became ready: its ready marker's unit was cut";
  EXPECT_EQ(run->offset, 0u);
  EXPECT_EQ(run->end, whole.size());
  EXPECT_EQ(run->checkpoint_end, 0u);
  ASSERT_TRUE(FindDayJournal({path}, 20250103, &run, &err)) << err;
  EXPECT_FALSE(run);

  std::vector<uint64_t> offsets;
  ASSERT_TRUE(ForEachJournalLine(path, 0, UINT64_MAX, &err, [&](std::string&, uint64_t at, uint64_t) {
    offsets.push_back(at);
    return true;
  }));
  EXPECT_EQ(offsets.size(), 8u) << "the cut last line is no line";
}

// Runs are ordered by their sequence, which only grows: a newer run whose wall-clock start is
// earlier (the clock was set back between the two) is still the newer one. An older journal's
// run, without a sequence, is older than any run with one; among such runs the start time orders.
TEST_F(JournalDir, RunsAreOrderedByTheirSequenceNotByTheWallClock) {
  const std::string ready = R"({"c2":"run_marker","trading_day":20250102,"status":1,"msg":"trading day ready"})" "\n";
  auto journal = [&](const std::string& name, const std::string& start) {
    return Write(name, R"({"c2":"run_marker",)" + start + R"(,"msg":"run start"})" "\n" + ready + UnitEndLine(2));
  };
  const fs::path older = journal("z-older.journal", R"("start_ns":500)");
  const fs::path old = journal("y-old.journal", R"("start_ns":900)");
  const fs::path first = journal("x-first.journal", R"("run_seq":1,"start_ns":100)");
  const fs::path second = journal("w-second.journal", R"("run_seq":2,"start_ns":50)");
  struct Case {
    std::vector<fs::path> files;
    fs::path newest;
    int64_t next;
  };
  const std::vector<Case> cases = {
      {{older, old, first, second}, second, 3},
      {{second, first, old, older}, second, 3},
      {{older, old, first}, first, 2},
      {{older, old}, old, 1},
  };
  for (const auto& c : cases) {
    std::optional<JournalRun> run;
    std::string err;
    ASSERT_TRUE(FindDayJournal(c.files, 20250102, &run, &err)) << err;
    ASSERT_TRUE(run);
    EXPECT_EQ(run->file, c.newest);
    EXPECT_EQ(NextRunSequence(c.files), c.next);
  }
  EXPECT_EQ(NextRunSequence({}), 1);
}

// What a status load says its state holds: the rows' ids, and an older journal's count of the
// day's first rows (also beside ids, in a state built on such a one). Ids that are no list of
// integers do not read.
TEST(ReadHeldTransfers, IdsAndAnOlderJournalsCount) {
  struct Case {
    const char* members;
    bool read;
    HeldTransfers held;
  };
  const std::vector<Case> cases = {
      {R"("transfer_ids":[4,2])", true, {{2, 4}, -1}},
      {R"("transfer_ids":[])", true, {{}, -1}},
      {R"("transfers":3)", true, {{}, 3}},
      {R"("transfers":3,"transfer_ids":[9])", true, {{9}, 3}},
      {R"("trading_day":20250102)", true, {{}, -1}},
      {R"("transfer_ids":"[1]")", false, {}},
      {R"("transfer_ids":[1.5])", false, {}},
      {R"("transfer_ids":{"1":1})", false, {}},
  };
  for (const auto& c : cases) {
    rapidjson::Document doc;
    doc.Parse((std::string("{") + c.members + "}").c_str());
    HeldTransfers held;
    EXPECT_EQ(ReadHeldTransfers(doc, &held), c.read) << c.members;
    if (c.read) {
      EXPECT_EQ(held, c.held) << c.members;
    }
  }
}

// Lines read in blocks of any size are the file's lines, whole, at their offsets (a line cut by
// a block's end joined with its rest), from `from` up to `to`; a cut last line is no line.
TEST_F(JournalDir, LinesAreReadWholeWhateverTheBlockSize) {
  const std::vector<std::string> lines = {"{}", "", std::string(40, 'x'), std::string("a\0b", 3), "{\"k\":1}"};
  std::string text;
  std::vector<uint64_t> starts;
  for (const auto& line : lines) {
    starts.push_back(text.size());
    text += line + "\n";
  }
  const fs::path path = Write("blocks.journal", text + "cut");
  for (const size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{41}, size_t{42}, size_t{4096}}) {
    SCOPED_TRACE(block);
    for (const auto& [from, to, first, count] : std::vector<std::tuple<uint64_t, uint64_t, size_t, size_t>>{
             {0, UINT64_MAX, 0, 5}, {starts[2], UINT64_MAX, 2, 3}, {0, starts[3], 0, 3}, {starts[1], starts[1] + 1, 1, 1}}) {
      std::vector<std::string> read;
      std::string err;
      ASSERT_TRUE(ForEachJournalLine(
          path, from, to, &err,
          [&](std::string& line, uint64_t at, uint64_t next) {
            EXPECT_EQ(at, starts[first + read.size()]);
            EXPECT_EQ(next, at + line.size() + 1);
            read.push_back(line);
            return true;
          },
          block));
      EXPECT_EQ(read, std::vector<std::string>(lines.begin() + first, lines.begin() + first + count));
    }
  }
}

// A restart's order from a checkpoint: its state, then the records from where the state was
// taken (written while it was built), then those after its unit; markers and unit ends left out.
TEST_F(JournalDir, ARunFromACheckpointStreamsItsStateThenTheRecordsAfterIt) {
  const std::string start = R"({"c2":"run_marker","start_ns":1,"msg":"run start"})" "\n";
  const std::string ready = R"({"c2":"run_marker","trading_day":20250102,"status":1,"msg":"trading day ready"})" "\n";
  auto record = [](const char* name) { return std::string(R"({"c2":"front_core","msg":")") + name + "\"}\n"; };
  std::string text = start + ready + UnitEndLine(2) + record("r1") + UnitEndLine(1);
  const uint64_t resume = text.size();
  text += record("r2") + UnitEndLine(1);
  const uint64_t at = text.size();
  CheckpointWriter w(20250102, kTradingStatusWord, HeldTransfers{}, resume, 1);
  w.Snap(kOrderSnapMessage, "{}", "");
  w.EndState();
  text += w.Take() + UnitEndLine(3) + record("r3") + UnitEndLine(1);
  // A checkpoint cut by a crash is passed over for the one before it.
  CheckpointWriter cut(20250102, kTradingStatusWord, HeldTransfers{}, text.size(), 0);
  text += cut.Take();
  const fs::path path = Write("c.journal", text);

  std::optional<JournalRun> run;
  std::string err;
  ASSERT_TRUE(FindDayJournal({path}, 20250102, &run, &err)) << err;
  ASSERT_TRUE(run);
  EXPECT_EQ(run->offset, at);
  EXPECT_EQ(run->resume, resume);
  std::vector<std::string> kinds;
  ASSERT_TRUE(ForEachRunRecord(*run, &err, [&](std::string& line, uint64_t, uint64_t) {
    rapidjson::Document doc;
    std::string fault;
    EXPECT_TRUE(ParseJournalLine(line, &doc, &fault)) << fault;
    kinds.emplace_back(KindOf(doc));
    return true;
  })) << err;
  EXPECT_EQ(kinds, (std::vector<std::string>{kStatusLoadMessage, kOrderSnapMessage, kStatusEndMessage, "r2", "r3"}));

  kinds.clear();
  EXPECT_TRUE(ForEachRunRecord(*run, &err, [&](std::string&, uint64_t, uint64_t) {
    kinds.emplace_back("x");
    return false;
  }));
  EXPECT_EQ(kinds.size(), 1u) << "a stop asked for ends the whole stream";
}

// The unit's end line as files hold it, written by the journal file at each commit.
TEST_F(JournalDir, TheJournalFileClosesEachUnitWithItsEndLine) {
  EXPECT_EQ(UnitEndLine(3), "{\"c2\":\"journal\",\"msg\":\"unit end\",\"records\":3}\n");
  {
    jotlog::JournalFile file(UnitEndLine);
    std::string err;
    ASSERT_TRUE(file.Open((dir_ / "b.journal").string(), false, &err)) << err;
    file.Append(R"({"i":1})");
    ASSERT_TRUE(file.Commit(&err)) << err;
  }
  std::ifstream in(dir_ / "b.journal", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"i\":1}\n" + UnitEndLine(1));
}

// The forms a line is still read in: a byte order mark before it, a record's form and its extra
// fields as a string holding their text; a blank line is no record, other text is a fault.
TEST(ParseJournalLine, OlderFormsAndFaults) {
  rapidjson::Document doc;
  std::string fault;
  std::string line = "\xEF\xBB\xBF" R"({"msg":"replay_order","input_content":"{\"order_id\":\"o1\"}","extra":{"index":1}})";
  ASSERT_TRUE(ParseJournalLine(line, &doc, &fault)) << fault;
  EXPECT_EQ(KindOf(doc), kOrderInputMessage);
  const RecordForm form = FindRecordForm(doc, kInputKey);
  ASSERT_NE(form.text, nullptr);
  EXPECT_EQ(form.object, nullptr);
  EXPECT_STREQ(form.text, R"({"order_id":"o1"})");
  EXPECT_NE(FindRecordForm(doc, kJournalExtraKey).object, nullptr);
  EXPECT_EQ(FindRecordForm(doc, kSnapKey).object, nullptr);
  EXPECT_EQ(FindRecordForm(doc, kSnapKey).text, nullptr);

  line = " \t\r";
  EXPECT_FALSE(ParseJournalLine(line, &doc, &fault));
  EXPECT_TRUE(fault.empty());
  for (std::string bad : {std::string("[1,2]"), std::string("{\"msg\":"), std::string(100000, '[')}) {
    EXPECT_FALSE(ParseJournalLine(bad, &doc, &fault));
    EXPECT_FALSE(fault.empty()) << bad.substr(0, 20);
  }
}

}  // namespace
}  // namespace lm
