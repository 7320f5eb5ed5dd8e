/*
 * Checks the texts built for a failed check, the records one failure leaves in the watchdog's
 * file, and the return code and path InitDumpHelper leaves behind. Both fixtures work in a
 * directory of their own. The watchdog settings, the environment variable and the dump path belong
 * to the whole process, so the tests set them before use.
 */
#include "base/hwassert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dump_helper.h"
#include "watchdog/watchdog.h"

namespace {

namespace fs = std::filesystem;

// Serves two suites through the aliases below, which give their tests separate suite names.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hwassert_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run with the same pid would add old records and dumps to what
    // the test counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A missing file gives no lines, since getline fails at once on a stream that did not open.
  std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
};

TEST(HwAssert, TextsOfTheReport) {
  struct Case {
    const char* file;
    int line;
    const char* expression;
    std::string dump, report;
  } cases[] = {
      {"trade_main", 260, "false", "trade_main_260.dmp", "HWASSERT FAIL trade_main at line 260: false"},
      {"node_db", 0, "nullptr != ret", "node_db_0.dmp", "HWASSERT FAIL node_db at line 0: nullptr != ret"},
      {"x", -7, "", "x_-7.dmp", "HWASSERT FAIL x at line -7: "},
      {nullptr, 1, nullptr, "_1.dmp", "HWASSERT FAIL  at line 1: "},
  };
  // Null texts add nothing: the last case keeps both spaces around the absent file name, and its
  // dump name starts at the underscore.
  for (const Case& c : cases) {
    EXPECT_EQ(hwlib::AssertionDumpFileName(c.file, c.line), c.dump);
    EXPECT_EQ(hwlib::AssertionReportText(c.file, c.line, c.expression), c.report);
  }
  EXPECT_EQ(hwlib::DumpHelper::CreateMinidump("x_1.dmp"), -3);
}

using SendAssertionFailureTest = TempDir;

TEST_F(SendAssertionFailureTest, ReportsMessageAndAttachmentThenReturns) {
  const fs::path records = dir_ / "watchdog.jsonl";
  // Set before the first report, so that the absent file shows nothing was written rather than
  // written elsewhere.
  setenv("LM_WATCHDOG_FILE", records.c_str(), 1);
  // Not registered: the report goes nowhere and the caller goes on.
  SendAssertionFailure("trade_main", 320, "false");
  EXPECT_FALSE(fs::exists(records));

  ASSERT_TRUE(watchdog::WatchDog::Register(watchdog::WatchDogOptions()));
  watchdog::WatchDog::SetAttachmentPath((dir_ / "trade.log").string());
  // This also creates the dump folder; fs::is_empty at the end would throw if it did not exist.
  ASSERT_EQ(hwlib::DumpHelper::InitDumpHelper(dir_.string()), 0);
  SendAssertionFailure("node_db", 0, "nullptr != ret");
  watchdog::WatchDog::Unregister();
  watchdog::WatchDog::SetAttachmentPath("");
  unsetenv("LM_WATCHDOG_FILE");

  std::vector<std::string> lines = Lines(records);
  // Fatal on a mismatch because lines[1] and lines[2] are indexed below. The message and the
  // attachment have one record before them and one after.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find(R"("type":"message")"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(R"("level":1,"text":"HWASSERT FAIL node_db at line 0: nullptr != ret")"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(R"("type":"attachment")"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("trade.log"), std::string::npos) << lines[2];
  // No dump is written.
  EXPECT_TRUE(fs::is_empty(dir_ / "dump"));
}

using DumpHelperTest = TempDir;

TEST_F(DumpHelperTest, InitDumpHelper) {
  fs::create_directories(dir_ / "ready" / "dump");
  fs::create_directories(dir_ / "fresh");
  std::ofstream(dir_ / "plain_file") << "x";
  // A 300-byte name exceeds the 255-byte limit of common Linux file systems; the table expects -3
  // for it, not the -1 of a missing directory.
  const std::string too_long = (dir_ / std::string(300, 'n')).string();
  struct Case {
    std::string directory;
    int want;
    std::string path_after;  // s_dump_file_path afterwards
  } cases[] = {
      {(dir_ / "ready").string(), 0, (dir_ / "ready").string() + "/dump/"},
      {(dir_ / "fresh").string(), 0, (dir_ / "fresh").string() + "/dump/"},
      {(dir_ / "missing").string(), -1, "previous"},  // left as it was
      {"", -1, "previous"},
      {(dir_ / "plain_file").string(), -2, ""},
      {too_long, -3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    // Seeded again for each case, so a call that leaves the path alone (-1) can be told from one
    // that clears it (-2, -3).
    hwlib::DumpHelper::s_dump_file_path = "previous";
    EXPECT_EQ(hwlib::DumpHelper::InitDumpHelper(c.directory), c.want);
    EXPECT_EQ(hwlib::DumpHelper::s_dump_file_path, c.path_after);
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "fresh" / "dump"));
  EXPECT_TRUE(fs::is_empty(dir_ / "ready" / "dump"));
  // A missing base directory is refused, not created; just the dump folder under an existing one
  // is.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  hwlib::DumpHelper::s_dump_file_path.clear();
}

}  // namespace
