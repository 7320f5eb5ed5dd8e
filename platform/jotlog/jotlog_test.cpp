#include "jotlog/jotlog.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "jotlog/journal_file.h"
#include "jotlog/log_file.h"

namespace {

// Captures every record written while it lives.
class Capture {
 public:
  Capture() { jotlog::SetOutput(&out_); }
  ~Capture() { jotlog::SetOutput(nullptr); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The line without its trailing "time" field, for exact comparisons.
  std::string Stripped(size_t i) const {
    std::string line = Lines().at(i);
    auto pos = line.rfind(",\"time\":");
    if (pos == std::string::npos) pos = line.rfind("\"time\":");
    return line.substr(0, pos) + "}";
  }

 private:
  std::ostringstream out_;
};

TEST(Logger, FreshLoggerHoldsOpeningBrace) {
  jotlog::Logger log;
  EXPECT_EQ(log.Text(), "{");
  EXPECT_EQ(log.size, 1u);
  EXPECT_EQ(log.capacity, 512u);
  EXPECT_EQ(log.context_length, 1u);
}

TEST(Logger, InfoWritesLevelAndMessageAfterContext) {
  Capture cap;
  jotlog::Logger root;
  root.With("c1", "lm");
  jotlog::Logger log = root.Clone();
  log.With("fun", "Run").Info("start");
  ASSERT_EQ(cap.Lines().size(), 1u);
  EXPECT_EQ(cap.Stripped(0), R"({"c1":"lm","fun":"Run","level":"info","msg":"start"})");
  // The context stays for the next record.
  log.Warning(std::string("again"));
  log.Error("bad");
  EXPECT_EQ(cap.Stripped(1), R"({"c1":"lm","level":"warning","msg":"again"})");
  EXPECT_EQ(cap.Stripped(2), R"({"c1":"lm","level":"error","msg":"bad"})");
}

TEST(Logger, EveryLineIsValidJsonWithTime) {
  Capture cap;
  jotlog::Logger log;
  log.Info("x");
  rapidjson::Document doc;
  doc.Parse(cap.Lines().at(0).c_str());
  ASSERT_FALSE(doc.HasParseError());
  ASSERT_TRUE(doc["time"].IsString());
  std::string t = doc["time"].GetString();
  EXPECT_EQ(t.size(), 35u) << t;  // 2026-12-16T19:10:14.123456789+08:00
  EXPECT_EQ(t.substr(29), "+08:00");
}

TEST(Logger, ValueKindsAndDuplicateKeys) {
  Capture cap;
  jotlog::Logger log;
  std::string key = "dyn";
  std::string raw = R"({"a":[1,2]})";
  log.With("i", 42)
      .With("l", -9000000000L)
      .With("u", 18446744073709551615UL)
      .With("d", 1.5)
      .With("b", true)
      .With("c", 'x')
      .With("p", static_cast<const char*>("ptr"))
      .With(key, std::string("v"))
      .With("raw", jotlog::JsonRawMessage<std::string>(raw))
      .With("msg", "first")
      .Info("second");
  EXPECT_EQ(cap.Stripped(0),
            R"({"i":42,"l":-9000000000,"u":18446744073709551615,"d":1.5,"b":true,"c":"x","p":"ptr",)"
            R"("dyn":"v","raw":{"a":[1,2]},"msg":"first","level":"info","msg":"second"})");
}

TEST(Logger, NonFiniteDoublesStayValidJson) {
  Capture cap;
  jotlog::Logger log;
  log.With("n", std::nan("")).With("i", -1.0 / 0.0).Info("x");
  rapidjson::Document doc;
  doc.Parse(cap.Lines().at(0).c_str());
  ASSERT_FALSE(doc.HasParseError()) << cap.Lines()[0];
  EXPECT_STREQ(doc["n"].GetString(), "NaN");
  EXPECT_STREQ(doc["i"].GetString(), "-Infinity");
}

TEST(Logger, StringsAreEscapedAndStayValidUtf8) {
  struct Case {
    std::string in;
    std::string expect;  // the value as parsed back
  };
  const std::vector<Case> cases = {
      {"quote\" back\\slash", "quote\" back\\slash"},
      {"line\nfeed\ttab\r", "line\nfeed\ttab\r"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"下单失败, 原因:", "下单失败, 原因:"},
      {"bad \xff\xfe bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
      {"cut \xE4\xB8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      // Plain runs are found eight bytes at a time: a byte to escape or replace at the end of
      // a long run, inside a word and right after one.
      {"abcdefghijklmnop\"qrstuvwxyz0123\\4567\x01", "abcdefghijklmnop\"qrstuvwxyz0123\\4567\x01"},
      {"12345678\x7f\x80" "abcdefgh\xE4\xB8\x8B" "12345678",
       "12345678\x7f\xEF\xBF\xBD" "abcdefgh\xE4\xB8\x8B" "12345678"},
  };
  for (const auto& c : cases) {
    Capture cap;
    jotlog::Logger log;
    log.With("v", c.in).Info(c.in);
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(cap.Lines().at(0).c_str());
    ASSERT_FALSE(doc.HasParseError()) << cap.Lines()[0];
    EXPECT_EQ(std::string(doc["v"].GetString(), doc["v"].GetStringLength()), c.expect);
  }
}

TEST(Logger, SecretsAreMasked) {
  Capture cap;
  jotlog::Logger log;
  log.With("db_password", jotlog::Secret("hunter2")).With("none", jotlog::Secret("")).Info("cfg");
  EXPECT_EQ(cap.Stripped(0), R"({"db_password":"***","none":"","level":"info","msg":"cfg"})");
}

TEST(Logger, GrowthKeepsEarlierTextAndDoublesPastRequiredSize) {
  Capture cap;
  jotlog::Logger log;
  log.With("a", "b");
  std::string big(2000, 'z');
  log.With("big", big);
  // 1 + 8 ("a":"b",) then the big field reserved 2 then 12006 + 2 for the escaped string
  EXPECT_GE(log.capacity, 2 * 2000u);
  EXPECT_EQ(log.Text().substr(0, 9), R"({"a":"b",)");
  log.Info("m");
  EXPECT_EQ(cap.Stripped(0), "{\"a\":\"b\",\"big\":\"" + big + "\",\"level\":\"info\",\"msg\":\"m\"}");
}

// Between fields no room stays reserved: the size is the text written, whatever the escapes.
TEST(Logger, SizeIsTheTextWrittenAfterEveryField) {
  jotlog::Logger log;
  for (const std::string& value : {std::string("plain"), std::string("q\"b\\n\n\x01"), std::string("\xe4\xb8\xad\xff"),
                                   std::string(3000, 'x'), std::string()}) {
    log.With("k", value);
    EXPECT_EQ(log.size, log.Text().size());
  }
}

TEST(Logger, CloneMovesPendingFieldsIntoChild) {
  Capture cap;
  jotlog::Logger parent;
  parent.With("c1", "lm");
  jotlog::Logger top = parent.Clone();
  top.With("c2", "future").With("c3", "kdp");
  jotlog::Logger kdp = top.Clone();
  top.With("c2", "future").With("c3", "kdp_main");
  jotlog::Logger kdp_main = top.Clone();
  top.Info("top");
  kdp.Info("a");
  kdp_main.Info("b");
  EXPECT_EQ(cap.Stripped(0), R"({"c1":"lm","level":"info","msg":"top"})");
  EXPECT_EQ(cap.Stripped(1), R"({"c1":"lm","c2":"future","c3":"kdp","level":"info","msg":"a"})");
  EXPECT_EQ(cap.Stripped(2), R"({"c1":"lm","c2":"future","c3":"kdp_main","level":"info","msg":"b"})");
}

TEST(Logger, DestroyedWithPendingFieldsWritesNothing) {
  Capture cap;
  {
    jotlog::Logger log;
    log.With("pending", 1);
  }
  EXPECT_TRUE(cap.Lines().empty());
}

TEST(Logger, LevelThresholdAndNullOutput) {
  Capture cap;
  jotlog::Logger log;
  jotlog::SetLevel(jotlog::kWarning);
  EXPECT_FALSE(jotlog::Enabled(jotlog::kInfo));
  EXPECT_TRUE(jotlog::Enabled(jotlog::kWarning));
  log.With("dropped", 1).Info("x");
  log.Warning("w");
  jotlog::SetLevel(jotlog::kInfo);
  EXPECT_TRUE(jotlog::Enabled(jotlog::kInfo));
  log.Info("i");
  EXPECT_EQ(cap.Lines().size(), 2u);
  EXPECT_EQ(cap.Stripped(0), R"({"level":"warning","msg":"w"})");
  EXPECT_EQ(cap.Stripped(1), R"({"level":"info","msg":"i"})");
  jotlog::SetOutput(nullptr);
  EXPECT_FALSE(jotlog::Enabled(jotlog::kError));
  log.Info("nowhere");  // no output: dropped, no crash
  SUCCEED();
}

TEST(Logger, ThreadsNeverInterleaveWithinALine) {
  Capture cap;
  constexpr int kThreads = 8, kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      jotlog::Logger log;
      log.With("thread", t);
      jotlog::Logger mine = log.Clone();
      for (int i = 0; i < kRecords; ++i) mine.With("i", i).With("pad", std::string(100, 'p')).Info("r");
    });
  }
  for (auto& th : threads) th.join();
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
  for (const auto& line : lines) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    ASSERT_FALSE(doc.HasParseError()) << line;
  }
}

// The text of an xz stream's bytes; an unfinished one (as a kill -9 leaves it) decodes up to
// its last complete block.
std::string DecodeXz(const std::string& packed, bool finished) {
  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_decoder(&strm, UINT64_MAX, 0), LZMA_OK);
  std::string out(1 << 20, '\0');
  strm.next_in = reinterpret_cast<const uint8_t*>(packed.data());
  strm.avail_in = packed.size();
  strm.next_out = reinterpret_cast<uint8_t*>(out.data());
  strm.avail_out = out.size();
  const lzma_ret r = lzma_code(&strm, finished ? LZMA_FINISH : LZMA_RUN);
  if (finished) {
    EXPECT_EQ(r, LZMA_STREAM_END);
  } else {
    EXPECT_TRUE(r == LZMA_OK || r == LZMA_BUF_ERROR) << r;
  }
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadXz(const std::string& path) { return DecodeXz(ReadFile(path), true); }

// Writes 100 records {"i":0..99,...} to a new log file at path.
void WriteRecords(const std::string& path, bool compress) {
  jotlog::LogFile file;
  std::string error;
  ASSERT_TRUE(file.Open(path, compress, &error)) << error;
  jotlog::SetOutput(file.stream());
  jotlog::Logger log;
  for (int i = 0; i < 100; ++i) log.With("i", i).Info("rec");
  jotlog::SetOutput(nullptr);
  file.Close();
}

TEST(LogFile, PlainAndCompressedFilesHoldTheRecords) {
  auto dir = std::filesystem::temp_directory_path() / ("jotlog_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (bool compress : {false, true}) {
    std::string path = (dir / (compress ? "a.log.xz" : "a.log")).string();
    WriteRecords(path, compress);
    std::istringstream lines(compress ? ReadXz(path) : ReadFile(path));
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
      rapidjson::Document doc;
      doc.Parse(line.c_str());
      ASSERT_FALSE(doc.HasParseError());
      EXPECT_EQ(doc["i"].GetInt(), n);
    }
    EXPECT_EQ(n, 100);
  }
  jotlog::LogFile bad;
  std::string error;
  EXPECT_FALSE(bad.Open((dir / "missing" / "x.log").string(), false, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A compressed log is written at xz's preset 2, whose dictionary its blocks name (preset 6, the
// encoder's default, costs several times the CPU per byte). The file still decodes as before.
TEST(LogFile, CompressedLogIsWrittenAtTheFastPreset) {
  auto dir = std::filesystem::temp_directory_path() / ("jotlog_preset_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "a.log.xz").string();
  WriteRecords(path, true);
  const std::string bytes = ReadFile(path);
  ASSERT_GT(bytes.size(), static_cast<size_t>(LZMA_STREAM_HEADER_SIZE + 1));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  lzma_stream_flags flags;
  ASSERT_EQ(lzma_stream_header_decode(&flags, data), LZMA_OK);
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.version = 0;
  block.check = flags.check;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(data[LZMA_STREAM_HEADER_SIZE]);
  ASSERT_LE(LZMA_STREAM_HEADER_SIZE + block.header_size, bytes.size());
  ASSERT_EQ(lzma_block_header_decode(&block, nullptr, data + LZMA_STREAM_HEADER_SIZE), LZMA_OK);
  ASSERT_EQ(filters[0].id, LZMA_FILTER_LZMA2);
  lzma_options_lzma preset;
  ASSERT_FALSE(lzma_lzma_preset(&preset, 2));
  EXPECT_EQ(static_cast<const lzma_options_lzma*>(filters[0].options)->dict_size, preset.dict_size);
  for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) std::free(filters[i].options);
  const std::string text = ReadXz(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100);
  std::filesystem::remove_all(dir);
}

// A file system that takes `budget` more bytes and then refuses (ENOSPC), as a full disk does.
struct FailingDisk {
  size_t budget = 0;
  jotlog::JournalFile::Writer Writer() {
    return [this](int fd, const char* data, size_t n, off_t offset) -> ssize_t {
      if (budget == 0) {
        errno = ENOSPC;
        return -1;
      }
      const size_t take = std::min(n, budget);
      budget -= take;
      return pwrite(fd, data, take, offset);
    };
  }
};

// Closes a unit with its count alone (the journal's own end line is the server's).
std::string CountLine(size_t n) { return "{\"records\":" + std::to_string(n) + "}\n"; }

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(JournalFile, UnitsReachTheFileWholeAndAFailureKeepsThemForTheRetry) {
  auto dir = std::filesystem::temp_directory_path() / ("journal_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "a.journal").string();
  jotlog::JournalFile journal(CountLine);
  std::string error;
  ASSERT_TRUE(journal.Open(path, false, &error)) << error;
  EXPECT_FALSE(journal.Open(path, false, &error)) << "an existing journal is never overwritten";
  ASSERT_TRUE(journal.Open(path + "2", true, &error)) << error;

  // Journal records go to the journal whatever the log level, and through the logger.
  jotlog::SetJournal(&journal);
  jotlog::SetLevel(jotlog::kError);
  jotlog::Logger log;
  int hooks = 0;
  journal.SetPendingHook([&] { ++hooks; });
  log.With("i", 1).Journal("rec");
  log.With("i", 2).Journal("rec");
  EXPECT_EQ(hooks, 1) << "one call when a unit begins";
  EXPECT_TRUE(journal.Commit(&error)) << error;
  EXPECT_TRUE(journal.Commit(&error)) << "nothing pending";
  EXPECT_EQ(FileLines(path + "2").size(), 3u);

  // The disk fills in the middle of the next unit: the commit fails, the unit stays pending,
  // intake is to stop; each retry fails until room is back, then the whole unit is written
  // once, over the part that got out.
  FailingDisk disk{40};
  journal.SetWriter(disk.Writer());
  log.With("i", 3).Journal("rec");
  log.With("i", 4).Journal("rec");
  EXPECT_FALSE(journal.Commit(&error));
  EXPECT_NE(error.find("No space"), std::string::npos) << error;
  EXPECT_TRUE(journal.Failed());
  EXPECT_TRUE(jotlog::JournalFailed());
  log.With("i", 5).Journal("rec");
  EXPECT_FALSE(journal.Commit(&error));
  disk.budget = 1 << 20;
  EXPECT_TRUE(journal.Commit(&error)) << error;
  EXPECT_FALSE(jotlog::JournalFailed());
  jotlog::SetJournal(nullptr);
  jotlog::SetLevel(jotlog::kInfo);
  journal.Close();

  const auto lines = FileLines(path + "2");
  ASSERT_EQ(lines.size(), 7u);
  std::vector<int> records;
  std::vector<int> unit_sizes;
  for (const auto& line : lines) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    ASSERT_FALSE(doc.HasParseError()) << line;
    if (doc.HasMember("i")) records.push_back(doc["i"].GetInt());
    if (doc.HasMember("records")) unit_sizes.push_back(doc["records"].GetInt());
  }
  EXPECT_EQ(records, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(unit_sizes, (std::vector<int>{2, 3}));
  std::filesystem::remove_all(dir);
}

// A large unit (a restart's state, a checkpoint) does not leave its room held after its commit.
TEST(JournalFile, ALargeUnitsRoomIsLetGoOnceCommitted) {
  auto dir = std::filesystem::temp_directory_path() / ("journal_room_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  jotlog::JournalFile journal(CountLine);
  std::string error;
  ASSERT_TRUE(journal.Open((dir / "a.journal").string(), false, &error)) << error;
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "{\"i\":" + std::to_string(i) + ",\"pad\":\"xxxxxxxxxx\"}\n";
  journal.AppendLines(std::move(big), 200000);
  ASSERT_GT(journal.PendingRoom(), 4u << 20);
  ASSERT_TRUE(journal.Commit(&error)) << error;
  EXPECT_LE(journal.PendingRoom(), 1u << 20);
  journal.Close();
  std::filesystem::remove_all(dir);
}

// A journal file in a folder of its own, removed with it.
struct TempJournal {
  explicit TempJournal(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))),
        path((dir / "a.journal").string()) {
    std::filesystem::create_directories(dir);
    journal.SetPendingHook([this] { ++hooks; });
  }
  ~TempJournal() { std::filesystem::remove_all(dir); }
  bool Open(std::string* error) { return journal.Open(path, false, error); }
  std::filesystem::path dir;
  std::string path;
  jotlog::JournalFile journal{CountLine};
  int hooks = 0;  // calls of the pending hook
};

// Lines built elsewhere join the pending unit as records of their own, whether or not a unit
// is pending, and reach the file in it.
TEST(JournalFile, LinesBuiltElsewhereJoinTheUnit) {
  TempJournal temp("journal_lines_test");
  jotlog::JournalFile& journal = temp.journal;
  int& hooks = temp.hooks;
  std::string error;
  ASSERT_TRUE(temp.Open(&error)) << error;
  journal.AppendLines("{\"i\":1}\n{\"i\":2}\n", 2);
  EXPECT_EQ(hooks, 1);
  ASSERT_TRUE(journal.Commit(&error)) << error;
  journal.Append("{\"i\":3}");
  journal.AppendLines("{\"i\":4}\n{\"i\":5}", 2);  // the last line's end is added
  EXPECT_EQ(hooks, 2);
  ASSERT_TRUE(journal.Commit(&error)) << error;
  journal.Close();
  const auto lines = FileLines(temp.path);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "{\"i\":1}");
  EXPECT_EQ(lines[6].find("\"records\":3") != std::string::npos, true) << lines[6];
  EXPECT_EQ(lines[5], "{\"i\":5}");
}

// Pieces: a long stretch of lines (a restart's opening state) is committed by itself in units
// of about the piece size from a buffer that never grows past its room; every line reaches the
// file once, in order. The hook is not called meanwhile, and once after when lines are pending;
// a piece whose write fails stays pending for the owner's commit, which reports it.
TEST(JournalFile, PiecesAreUnitsOfTheirOwnFromABoundedBuffer) {
  TempJournal temp("journal_pieces_test");
  jotlog::JournalFile& journal = temp.journal;
  int& hooks = temp.hooks;
  std::string error;
  ASSERT_TRUE(temp.Open(&error)) << error;
  constexpr size_t kPiece = 4096;
  journal.SetPieceBytes(kPiece);
  const size_t room = journal.PendingRoom();
  constexpr int kLines = 2000;
  for (int i = 0; i < kLines; ++i) {
    journal.Append("{\"i\":" + std::to_string(i) + ",\"pad\":\"xxxxxxxxxxxxxxxxxxxx\"}");
    ASSERT_LT(journal.PendingBytes(), kPiece);
    ASSERT_EQ(journal.PendingRoom(), room) << "the piece buffer never grows";
  }
  EXPECT_EQ(hooks, 0);
  const uint64_t pieces_on_file = journal.CommittedBytes();
  EXPECT_GT(pieces_on_file, 0u);
  // The disk refuses the next piece: it stays pending, nothing more is tried until the commit.
  FailingDisk disk{0};
  journal.SetWriter(disk.Writer());
  while (!journal.Failed()) journal.Append("{\"i\":" + std::to_string(kLines) + "}");
  journal.SetPieceBytes(0);
  EXPECT_EQ(hooks, 1) << "the owner hears of what is pending";
  EXPECT_FALSE(journal.Commit(&error));
  EXPECT_EQ(journal.CommittedBytes(), pieces_on_file);
  disk.budget = 1 << 20;
  ASSERT_TRUE(journal.Commit(&error)) << error;
  EXPECT_LE(journal.PendingRoom(), 1u << 20) << "the pieces' room is let go";
  journal.Close();

  int next = 0;
  size_t units = 0;
  size_t in_unit = 0;
  for (const auto& line : FileLines(temp.path)) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    ASSERT_FALSE(doc.HasParseError()) << line;
    if (doc.HasMember("records")) {
      EXPECT_EQ(static_cast<size_t>(doc["records"].GetInt()), in_unit);
      ++units;
      in_unit = 0;
      continue;
    }
    if (doc["i"].GetInt() < kLines) {
      EXPECT_EQ(doc["i"].GetInt(), next++);
    }
    ++in_unit;
  }
  EXPECT_EQ(next, kLines);
  EXPECT_EQ(in_unit, 0u) << "the file ends with a unit's end";
  EXPECT_GT(units, 10u);
}

TEST(JournalFile, MutedJournalWritesNothingAnywhere) {
  Capture capture;
  auto dir = std::filesystem::temp_directory_path() / ("journal_mute_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  jotlog::JournalFile journal(CountLine);
  std::string error;
  ASSERT_TRUE(journal.Open((dir / "a.journal").string(), false, &error)) << error;
  jotlog::SetJournal(&journal);
  jotlog::Logger log;
  jotlog::MuteJournal(true);
  EXPECT_FALSE(jotlog::JournalEnabled());
  log.Journal("muted");
  jotlog::MuteJournal(false);
  log.Journal("written");
  jotlog::SetJournal(nullptr);
  EXPECT_EQ(capture.Lines().size(), 1u) << "the log copy of the one written record";
  EXPECT_EQ(journal.PendingBytes() > 0, true);
  journal.Close();
  EXPECT_EQ(FileLines((dir / "a.journal").string()).size(), 2u);
  std::filesystem::remove_all(dir);
}

// Behind the writer thread records keep their order and stay whole; at a full queue ordinary
// records are dropped and counted, log copies of journal records never are.
TEST(Writer, BoundedQueueDropsAndCountsDiagnosticsOnly) {
  Capture capture;
  const uint64_t dropped_before = jotlog::DroppedLogRecords();
  jotlog::StartWriter(4096);
  jotlog::Logger log;
  constexpr int kRecords = 2000;
  for (int i = 0; i < kRecords; ++i) {
    log.With("i", i).With("pad", std::string(100, 'x')).Info("diag");
    if (i % 10 == 0) log.With("i", i).Journal("journal");
  }
  jotlog::StopWriter();
  const uint64_t dropped = jotlog::DroppedLogRecords() - dropped_before;
  int diag = 0;
  int journal = 0;
  int last = -1;
  uint64_t reported = 0;
  size_t reports = 0;
  for (const auto& line : capture.Lines()) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    ASSERT_FALSE(doc.HasParseError()) << line;
    if (std::string(doc["msg"].GetString()) == "log records dropped") {
      reported += doc["dropped"].GetUint64();
      ++reports;
      continue;
    }
    const int i = doc["i"].GetInt();
    EXPECT_GE(i, last);
    last = i;
    if (std::string(doc["msg"].GetString()) == "journal") {
      ++journal;
    } else {
      ++diag;
    }
  }
  EXPECT_EQ(journal, kRecords / 10);
  EXPECT_EQ(static_cast<uint64_t>(diag) + dropped, static_cast<uint64_t>(kRecords));
  EXPECT_EQ(reported, dropped) << "the log says how many records it lost";
  // Without the thread a record is written by its caller at once.
  log.Info("direct");
  EXPECT_EQ(capture.Lines().size(), static_cast<size_t>(diag + journal + 1) + reports);
}

// A burst behind a slow output (a compressed log while clients flood the server) drops
// diagnostics, but never the records of a start or a stop; the log then says how many records
// it lost, once a second while it goes on and at the stop.
TEST(Writer, MilestonesSurviveABurstAndTheDropsAreCounted) {
  // Slow, and stalled until the burst has overrun the queue whatever the machine's speed (a
  // writer that kept up would drop nothing).
  class SlowBuf : public std::streambuf {
   public:
    std::string text;
    std::atomic<bool> stalled{true};

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (stalled.load() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      text.append(s, static_cast<size_t>(n));
      return n;
    }
    int overflow(int c) override {
      if (c != traits_type::eof()) text.push_back(static_cast<char>(c));
      return c == traits_type::eof() ? 0 : c;
    }
  };
  SlowBuf buf;
  std::ostream out(&buf);
  jotlog::SetOutput(&out);
  const uint64_t dropped_before = jotlog::DroppedLogRecords();
  jotlog::StartWriter(4096);
  jotlog::Logger log;
  log.With("fun", "Run").Milestone("process start");
  constexpr int kRecords = 5000;
  for (int i = 0; i < kRecords; ++i) {
    log.With("i", i).With("pad", std::string(100, 'x')).Info("diag");
    if (i % 500 == 0) log.With("i", i).Milestone("main_server catch");
    // Far more than the queue and a batch in the writer's hands; before the next milestone,
    // which may wait for room.
    if (i == 250) buf.stalled = false;
  }
  log.With("fun", "CleanUp").Milestone("cleanup finished");
  jotlog::StopWriter();
  jotlog::SetOutput(nullptr);
  const uint64_t dropped = jotlog::DroppedLogRecords() - dropped_before;
  ASSERT_GT(dropped, 0u) << "the burst must overrun the queue";
  std::istringstream lines(buf.text);
  size_t milestones = 0;
  uint64_t reported = 0;
  for (std::string line; std::getline(lines, line);) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    ASSERT_FALSE(doc.HasParseError()) << line;
    const std::string msg = doc["msg"].GetString();
    if (msg == "log records dropped") {
      EXPECT_STREQ(doc["level"].GetString(), "warning");
      reported += doc["dropped"].GetUint64();
      EXPECT_EQ(doc["dropped_total"].GetUint64(), dropped_before + reported);
    }
    milestones += msg == "process start" || msg == "main_server catch" || msg == "cleanup finished";
  }
  EXPECT_EQ(milestones, 2u + kRecords / 500);
  EXPECT_EQ(reported, dropped);
}

// Log copies of journal records are never dropped, but behind a slow output (a compressed log
// under load) their writers wait for the thread rather than queue without end.
TEST(Writer, SlowOutputHoldsJournalCopiesToABoundedQueue) {
  // Takes its time over every write and remembers the largest one (one drain is one write).
  class SlowBuf : public std::streambuf {
   public:
    size_t largest = 0;
    size_t total = 0;

   protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      largest = std::max(largest, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      return n;
    }
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
  };
  SlowBuf buf;
  std::ostream out(&buf);
  jotlog::SetOutput(&out);
  constexpr size_t kLimit = 4096;
  jotlog::StartWriter(kLimit);
  jotlog::Logger log;
  constexpr int kRecords = 3000;
  for (int i = 0; i < kRecords; ++i) {
    log.With("i", i).With("pad", std::string(100, 'x')).Journal("journal");
  }
  jotlog::StopWriter();
  jotlog::SetOutput(nullptr);
  EXPECT_GT(buf.total, kRecords * 100u) << "every copy written";
  EXPECT_LE(buf.largest, 2 * kLimit + 256) << "the queue stayed bounded";
}

// A compressed log as a kill -9 leaves it (never finished): every record flushed before its
// block ended decodes; the cut stream ends the text, it does not lose it.
TEST(LogFile, UnfinishedCompressedLogDecodesUpToItsLastBlock) {
  auto dir = std::filesystem::temp_directory_path() / ("jotlog_xz_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "a.log.xz").string();
  jotlog::LogFile file;
  std::string error;
  ASSERT_TRUE(file.Open(path, true, &error, std::chrono::milliseconds(0))) << error;
  jotlog::SetOutput(file.stream());
  jotlog::Logger log;
  for (int i = 0; i < 50; ++i) log.With("i", i).Info("rec");
  jotlog::SetOutput(nullptr);
  // The bytes on disk now, with the encoder still open.
  const std::string bytes = ReadFile(path);
  const std::string copy = (dir / "copy.xz").string();
  std::ofstream(copy, std::ios::binary) << bytes;
  file.Close();

  std::istringstream lines(DecodeXz(bytes, false));
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    ASSERT_FALSE(doc.HasParseError()) << line;
    EXPECT_EQ(doc["i"].GetInt(), n);
  }
  EXPECT_EQ(n, 50);
  std::filesystem::remove_all(dir);
}

// While the process is idle the log writer flushes its output with nothing new, every few
// milliseconds. Whatever number of such flushes, the output stays good and the file takes every
// record written after them; a compressed one still ends its block once its data is older than
// the block age, so that the unfinished file (as a kill -9 leaves it) decodes up to that data.
TEST(LogFile, IdleFlushesLoseNothing) {
  auto dir = std::filesystem::temp_directory_path() / ("jotlog_idle_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    const std::string path = (dir / (compress ? "a.log.xz" : "a.log")).string();
    jotlog::LogFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, compress, &error, std::chrono::milliseconds(20))) << error;
    std::ostream& out = *file.stream();
    out << "{\"i\":0}\n" << std::flush;
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(out.flush().good()) << "idle flush " << k;
    if (compress) {
      // The record's block ends at a flush once it is 20 ms old, idle flushes before it or not.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (DecodeXz(ReadFile(path), false).empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        out.flush();
      }
      EXPECT_EQ(DecodeXz(ReadFile(path), false), "{\"i\":0}\n") << "the unfinished file decodes up to the record";
    }
    out << "{\"i\":1}\n" << std::flush;
    EXPECT_TRUE(out.good());
    file.Close();
    EXPECT_EQ(compress ? ReadXz(path) : ReadFile(path), "{\"i\":0}\n{\"i\":1}\n");
  }
  std::filesystem::remove_all(dir);
}

// A flush that fails once (a disk full for a moment) while the writer has nothing to write does
// not cost the next record: the output goes on.
TEST(Writer, AFailedIdleFlushDoesNotRefuseTheNextRecord) {
  class FailsOneSync : public std::streambuf {
   public:
    std::string text;
    std::atomic<int> failures{0};

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      text.append(s, static_cast<size_t>(n));
      return n;
    }
    int overflow(int c) override {
      if (c != traits_type::eof()) text.push_back(static_cast<char>(c));
      return c == traits_type::eof() ? 0 : c;
    }
    int sync() override { return failures.fetch_sub(1) > 0 ? -1 : 0; }
  };
  FailsOneSync buf;
  std::ostream out(&buf);
  jotlog::StartWriter(1 << 20);
  // Setting the output again drains the empty queue: an idle flush of out (after the count of
  // records earlier tests dropped, if any).
  jotlog::SetOutput(&out);
  jotlog::SetOutput(&out);
  const uint64_t failed_before = jotlog::FailedLogWrites();
  buf.failures = 1;
  // The failing flush: this one, if the thread's own idle flush did not come first.
  jotlog::SetOutput(&out);
  EXPECT_LE(buf.failures.load(), 0) << "a flush failed";
  jotlog::Logger log;
  log.Info("after the failed flush");
  jotlog::StopWriter();
  jotlog::SetOutput(nullptr);
  EXPECT_NE(buf.text.find("\"msg\":\"after the failed flush\""), std::string::npos) << buf.text;
  EXPECT_EQ(jotlog::FailedLogWrites(), failed_before);
}

}  // namespace
