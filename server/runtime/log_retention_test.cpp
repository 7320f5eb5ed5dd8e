#include "runtime/log_retention.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "jotlog/jotlog.h"
#include "journal/journal_format.h"
#include "runtime/day_journal.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

class LogRetention : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lm_log_retention_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    jotlog::SetOutput(&out_);
  }
  void TearDown() override {
    jotlog::SetOutput(nullptr);
    fs::remove_all(dir_);
  }
  void Folder(const std::string& name) {
    fs::create_directories(dir_ / name);
    std::ofstream(dir_ / name / "a.log") << "x\n";
  }
  // A day folder holding one process's journal: a run started at start_ns that became ready on
  // trading_day (TRADING), in one complete unit.
  void Journal(const std::string& folder, int64_t start_ns, int trading_day) {
    Folder(folder);
    const std::string marker = std::string(R"({"c1":"lm","c2":")") + kRunMarkerTag + R"(","msg":")";
    std::ofstream(dir_ / folder / "20261101000000-1.journal")
        << marker << kRunStartMessage << R"(","start_ns":)" << start_ns << "}\n"
        << marker << kDayReadyMessage << R"(","trading_day":)" << trading_day << R"(,"status":1})" << "\n"
        << R"({"c2":")" << kUnitEndTag << R"(","msg":")" << kUnitEndMessage << R"(","records":2})"
        << "\n";
  }
  std::set<std::string> Left() {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
  std::ostringstream out_;
  jotlog::Logger logger_;
};

TEST_F(LogRetention, RemovesOnlyDatedFoldersBeyondTheWindow) {
  for (const char* name : {"20261209", "20261208", "20261130", "20261220", "2026121", "2026-12-01",
                           "20261201a", "20261301", "20260230"}) {
    Folder(name);
  }
  std::ofstream(dir_ / "20261101") << "a plain file\n";
  RollLogFolders(dir_.string(), 20261216, 7, 20261216, logger_);
  // 7 days before is kept, 8 days before goes; later days stay; names that are no date stay.
  EXPECT_EQ(Left(), (std::set<std::string>{"20261209", "20261220", "2026121", "2026-12-01", "20261201a",
                                           "20261301", "20260230", "20261101"}));
  const std::string log = out_.str();
  for (const char* name : {"2026121", "2026-12-01", "20261201a", "20261301", "20260230"}) {
    EXPECT_NE(log.find(std::string("\"folder_name\":\"") + name + "\""), std::string::npos) << name;
  }
  EXPECT_NE(log.find("\"msg\":\"folder name not match\""), std::string::npos);
}

TEST_F(LogRetention, NeverRemovesTodaysFolder) {
  // Started in a night session: the process logs into a folder dated before the trading day.
  Folder("20261215");
  Folder("20261214");
  RollLogFolders(dir_.string(), 20261216, 0, 20261215, logger_);
  EXPECT_EQ(Left(), (std::set<std::string>{"20261215"}));
  RollLogFolders(dir_.string(), 20261216, -3, 20261215, logger_);
  EXPECT_EQ(Left(), (std::set<std::string>{"20261215"}));
}

TEST_F(LogRetention, NothingWithoutATradingDayOrDirectory) {
  Folder("20200101");
  RollLogFolders(dir_.string(), 0, 7, 20261216, logger_);
  RollLogFolders(dir_.string(), 20261399, 7, 20261216, logger_);
  EXPECT_EQ(Left(), (std::set<std::string>{"20200101"}));
  RollLogFolders((dir_ / "missing").string(), 20261216, 7, 20261216, logger_);
  EXPECT_NE(out_.str().find("\"func\":\"RollLog\",\"level\":\"error\",\"msg\":\"log path not exists\""),
            std::string::npos);
}

TEST_F(LogRetention, KeepsTheJournalsARestartNeedsWhateverTheirAge) {
  // A process that runs for weeks journals into the folder of the day it started.
  Journal("20261125", 100, 20261216);  // an earlier run on the day: the later one replaces it
  Journal("20261130", 200, 20261216);  // the last run ready on the day: a restart replays it
  Journal("20261127", 300, 20261215);  // the process's own folder, ready on another day
  Folder("20261120");
  RollLogFolders(dir_.string(), 20261216, 7, 20261216, logger_, dir_ / "20261127");
  EXPECT_EQ(Left(), (std::set<std::string>{"20261130", "20261127"}));
  // Cleaned up by another process, the run still needed stays.
  RollLogFolders(dir_.string(), 20261216, 7, 20261216, logger_);
  EXPECT_EQ(Left(), (std::set<std::string>{"20261130"}));
  std::optional<JournalRun> run;
  std::string err;
  ASSERT_TRUE(FindDayJournal(DayJournalFiles(dir_, 0), 20261216, &run, &err)) << err;
  ASSERT_TRUE(run);
  EXPECT_EQ(run->file.parent_path().filename(), "20261130");
  // A day with no ready run keeps nothing beyond the window.
  RollLogFolders(dir_.string(), 20261231, 7, 20261231, logger_);
  EXPECT_TRUE(Left().empty());
}

// A caller that knows where the day's journal lies (its own run is ready on the day, or the day
// is settled and replays none) names it: the journals are not read, so a clean-up at the end of
// every run costs nothing of the day's journal volume.
TEST_F(LogRetention, AFolderTheCallerNamesIsKeptWithoutReadingTheJournals) {
  Journal("20261125", 100, 20261216);  // ready on the day, but not the run a restart replays
  Folder("20261126");                  // where the caller's own run journals
  Folder("20261120");
  RollLogFolders(dir_.string(), 20261216, 7, 20261216, logger_, {}, dir_ / "20261126");
  EXPECT_EQ(Left(), (std::set<std::string>{"20261126"}));
  // A day that replays no journal keeps nothing beyond the window.
  Journal("20261125", 100, 20261216);
  RollLogFolders(dir_.string(), 20261216, 7, 20261216, logger_, {}, fs::path());
  EXPECT_TRUE(Left().empty());
}

TEST_F(LogRetention, LinkedFolderGoesButNotItsTarget) {
  fs::path target = dir_.string() + "_target";
  fs::create_directories(target);
  std::ofstream(target / "keep.log") << "x\n";
  fs::create_directory_symlink(target, dir_ / "20200101");
  RollLogFolders(dir_.string(), 20261216, 7, 20261216, logger_);
  EXPECT_TRUE(Left().empty());
  EXPECT_TRUE(fs::exists(target / "keep.log"));
  fs::remove_all(target);
}

}  // namespace
}  // namespace lm
