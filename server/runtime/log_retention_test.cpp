#include "runtime/log_retention.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "jotlog/jotlog.h"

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
