#include "jotlog/jotlog.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

std::string ReadXz(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_decoder(&strm, UINT64_MAX, 0), LZMA_OK);
  std::string out(1 << 20, '\0');
  strm.next_in = reinterpret_cast<const uint8_t*>(packed.data());
  strm.avail_in = packed.size();
  strm.next_out = reinterpret_cast<uint8_t*>(out.data());
  strm.avail_out = out.size();
  lzma_ret r = lzma_code(&strm, LZMA_FINISH);
  EXPECT_EQ(r, LZMA_STREAM_END);
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

TEST(LogFile, PlainAndCompressedFilesHoldTheRecords) {
  auto dir = std::filesystem::temp_directory_path() / ("jotlog_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (bool compress : {false, true}) {
    std::string path = (dir / (compress ? "a.log.xz" : "a.log")).string();
    jotlog::LogFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, compress, &error)) << error;
    jotlog::SetOutput(file.stream());
    jotlog::Logger log;
    for (int i = 0; i < 100; ++i) log.With("i", i).Info("rec");
    jotlog::SetOutput(nullptr);
    file.Close();
    std::string text;
    if (compress) {
      text = ReadXz(path);
    } else {
      std::ifstream in(path);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::istringstream lines(text);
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

}  // namespace
