#include "watchdog/watchdog.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using watchdog::MessageLevel;
using watchdog::WatchDog;
using watchdog::WatchDogOptions;

class WatchDogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("watchdog_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "records.jsonl").string();
    setenv("LM_WATCHDOG_FILE", file_.c_str(), 1);
  }
  void TearDown() override {
    WatchDog::Unregister();
    WatchDog::SetAttachmentPath("");
    unsetenv("LM_WATCHDOG_FILE");
    fs::remove_all(dir_);
  }

  static WatchDogOptions ServerOptions() {
    WatchDogOptions o;
    o.name = "LM";
    o.number1 = 15;
    o.number2 = 5;
    o.address = "https://public:s3cret@sentry.example.com:9000/42?token=t0ken";
    o.data_dir = "/nonexistent";
    o.version = "08ff71a";
    o.program_dir = "/opt/lm/bin";
    o.program = "LM";
    o.user = "LM_TEST";
    return o;
  }

  // Every line of the file, parsed; fails the test on a line that is not JSON.
  std::vector<rapidjson::Document> Records(const std::string& path) {
    std::vector<rapidjson::Document> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      records.emplace_back();
      records.back().Parse(line.c_str());
      EXPECT_FALSE(records.back().HasParseError()) << line;
      EXPECT_TRUE(records.back().IsObject()) << line;
    }
    return records;
  }
  std::vector<rapidjson::Document> Records() { return Records(file_); }

  static std::string Str(const rapidjson::Document& d, const char* key) {
    return d.HasMember(key) && d[key].IsString() ? d[key].GetString() : "<missing>";
  }

  std::string ReadAll() {
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(WatchDogTest, CallsBeforeRegisterFailAndWriteNothing) {
  EXPECT_EQ(WatchDog::SendHeartbeat(), watchdog::kNotRegistered);
  EXPECT_EQ(WatchDog::SendMsg("x", MessageLevel::kFailure), watchdog::kNotRegistered);
  EXPECT_EQ(WatchDog::SendAttachment(), watchdog::kNotRegistered);
  EXPECT_EQ(WatchDog::Unregister(), watchdog::kNotRegistered);
  // Naming the attachment is allowed early: the gateway does it before registering.
  EXPECT_EQ(WatchDog::SetAttachmentPath("/logs/a.log"), watchdog::kOk);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(WatchDogTest, LifecycleRecords) {
  ASSERT_TRUE(WatchDog::Register(ServerOptions()));
  EXPECT_FALSE(WatchDog::Register(ServerOptions()));  // already registered
  struct Call {
    const char* what;
    int (*call)();
    int want;
  } calls[] = {
      {"heartbeat", [] { return WatchDog::SendHeartbeat(); }, watchdog::kOk},
      {"success", [] { return WatchDog::SendMsg("结算成功: 交易日 20240102", MessageLevel::kSuccess); },
       watchdog::kOk},
      {"failure", [] { return WatchDog::SendMsg("HWASSERT FAIL x at line 1: \"a\"\n", MessageLevel::kFailure); },
       watchdog::kOk},
      {"attachment without path", [] { return WatchDog::SendAttachment(); }, watchdog::kNoAttachment},
      {"set path", [] { return WatchDog::SetAttachmentPath("/logs/trade.log"); }, watchdog::kOk},
      {"attachment", [] { return WatchDog::SendAttachment(); }, watchdog::kOk},
      {"unregister", [] { return WatchDog::Unregister(); }, watchdog::kOk},
      {"heartbeat after", [] { return WatchDog::SendHeartbeat(); }, watchdog::kNotRegistered},
      {"message after", [] { return WatchDog::SendMsg("late", MessageLevel::kFailure); },
       watchdog::kNotRegistered},
      {"attachment after", [] { return WatchDog::SendAttachment(); }, watchdog::kNotRegistered},
      {"unregister again", [] { return WatchDog::Unregister(); }, watchdog::kNotRegistered},
  };
  for (const Call& c : calls) EXPECT_EQ(c.call(), c.want) << c.what;

  auto records = Records();
  std::vector<std::string> types;
  for (auto& r : records) {
    types.push_back(Str(r, "type"));
    EXPECT_EQ(Str(r, "program"), "LM");
    EXPECT_EQ(Str(r, "name"), "LM");
    EXPECT_EQ(r["pid"].GetInt(), getpid());
    EXPECT_TRUE(r["time"].IsInt64());
  }
  EXPECT_EQ(types, (std::vector<std::string>{"register", "heartbeat", "message", "message",
                                             "attachment", "unregister"}));
  const auto& reg = records.at(0);
  EXPECT_EQ(Str(reg, "address"), "https://sentry.example.com");
  EXPECT_EQ(Str(reg, "version"), "08ff71a");
  EXPECT_EQ(Str(reg, "user"), "LM_TEST");
  EXPECT_EQ(Str(reg, "program_dir"), "/opt/lm/bin");
  EXPECT_EQ(reg["number1"].GetInt(), 15);
  EXPECT_EQ(reg["number2"].GetInt(), 5);
  EXPECT_EQ(reg["number3"].GetInt64(), 1024);
  EXPECT_EQ(reg["number4"].GetInt(), 1000);
  EXPECT_EQ(reg["number5"].GetInt(), 0);
  EXPECT_EQ(records.at(2)["level"].GetInt(), 0);
  EXPECT_EQ(Str(records.at(2), "text"), "结算成功: 交易日 20240102");
  EXPECT_EQ(records.at(3)["level"].GetInt(), 1);
  EXPECT_EQ(Str(records.at(3), "text"), "HWASSERT FAIL x at line 1: \"a\"\n");
  EXPECT_EQ(Str(records.at(4), "path"), "/logs/trade.log");

  // The address's credentials, port and query stay out of the file. The port is looked for with
  // its colon: the records' times and pid are numbers that may hold its digits by chance.
  const std::string all = ReadAll();
  for (const char* secret : {"s3cret", "public", "t0ken", ":9000"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

TEST_F(WatchDogTest, RegisterAgainAfterUnregisterAppends) {
  ASSERT_TRUE(WatchDog::Register(ServerOptions()));
  EXPECT_EQ(WatchDog::Unregister(), watchdog::kOk);
  WatchDogOptions gateway;
  gateway.name = "kdp";
  gateway.program = "trade_kdp";
  ASSERT_TRUE(WatchDog::Register(gateway));
  EXPECT_EQ(WatchDog::SendHeartbeat(), watchdog::kOk);
  auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(Str(records[3], "program"), "trade_kdp");
  EXPECT_EQ(Str(records[2], "address"), "demo_url");  // the default
}

TEST_F(WatchDogTest, DataDirWhenNoEnvironmentFile) {
  unsetenv("LM_WATCHDOG_FILE");
  WatchDogOptions o;
  o.data_dir = dir_.string();
  ASSERT_TRUE(WatchDog::Register(o));
  EXPECT_EQ(WatchDog::SendHeartbeat(), watchdog::kOk);
  auto records = Records((dir_ / "watchdog.log").string());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Str(records[0], "program"), "default");
  EXPECT_EQ(Str(records[0], "data_dir"), dir_.string());
}

TEST_F(WatchDogTest, UnopenableFileRefusesRegistration) {
  setenv("LM_WATCHDOG_FILE", (dir_ / "missing" / "w.log").c_str(), 1);
  EXPECT_FALSE(WatchDog::Register(ServerOptions()));
  EXPECT_EQ(WatchDog::SendHeartbeat(), watchdog::kNotRegistered);
  EXPECT_EQ(WatchDog::Unregister(), watchdog::kNotRegistered);
}

TEST_F(WatchDogTest, TwoThreadsWriteWholeLines) {
  ASSERT_TRUE(WatchDog::Register(ServerOptions()));
  constexpr int kEach = 300;
  std::thread heartbeats([] {
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(WatchDog::SendHeartbeat(), watchdog::kOk);
  });
  std::thread messages([] {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(WatchDog::SendMsg("notice " + std::to_string(i), MessageLevel::kSuccess),
                watchdog::kOk);
    }
  });
  heartbeats.join();
  messages.join();
  EXPECT_EQ(WatchDog::Unregister(), watchdog::kOk);
  auto records = Records();
  EXPECT_EQ(records.size(), 2u + 2 * kEach);
}

TEST(RedactAddress, KeepsSchemeAndHostOnly) {
  struct Case {
    const char* address;
    const char* want;
  } cases[] = {
      {"https://public:secret@sentry.example.com:9000/42", "https://sentry.example.com"},
      {"sentry://key@o1.ingest.example.io/123", "sentry://o1.ingest.example.io"},
      {"http://user@host/path?token=abc", "http://host"},
      {"http://host?token=abc", "http://host"},
      {"https://u:p@[::1]:8080/x", "https://[::1]"},
      {"https://a@b@host/x", "https://host"},
      {"demo_url", "demo_url"},
      {"user:pw@host.example:9000/p", "host.example"},
      {"", ""},
      {"://user:pw@host", "host"},
  };
  for (const Case& c : cases) EXPECT_EQ(watchdog::RedactAddress(c.address), c.want) << c.address;
}

}  // namespace
