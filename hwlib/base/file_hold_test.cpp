// The hold on a lock file: one holder at a time, named to the refused, and ended with its
// holder however that ends.
#include "base/file_hold.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/base_test_child.h"

namespace hwlib {
namespace {

namespace fs = std::filesystem;

class FileHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("file_hold_" + std::to_string(getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(dir_);
    path_ = (dir_ / "x.lock").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(FileHoldTest, OneHolderAtATimeNamedToTheRefused) {
  std::string err;
  {
    FileHold first;
    ASSERT_TRUE(first.Take(path_, "the folder", &err)) << err;
    EXPECT_TRUE(first.Held());
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string named;
    std::ifstream(path_) >> named;
    EXPECT_EQ(named, std::to_string(getpid()));

    // Another open of the file, even in the same process, is refused.
    FileHold second;
    EXPECT_FALSE(second.Take(path_, "the folder", &err));
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(err, "the folder is held by another process (pid " + std::to_string(getpid()) + ")");
  }
  // The first one's end ends its hold.
  FileHold third;
  EXPECT_TRUE(third.Take(path_, "the folder", &err)) << err;

  FileHold nowhere;
  EXPECT_FALSE(nowhere.Take((dir_ / "absent" / "x.lock").string(), "the folder", &err));
  EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
}

TEST_F(FileHoldTest, AKilledHolderLeavesNothingThatBlocks) {
  test::HoldingChild child;
  ASSERT_TRUE(child.Start([this] {
    static FileHold hold;
    std::string err;
    return hold.Take(path_, "the folder", &err);
  }));
  std::string err;
  FileHold hold;
  EXPECT_FALSE(hold.Take(path_, "the folder", &err));
  EXPECT_EQ(err, "the folder is held by another process (pid " + std::to_string(child.Pid()) + ")");
  child.Kill();
  EXPECT_TRUE(hold.Take(path_, "the folder", &err)) << err;
}

// A holder of another user (one we may not signal) runs all the same: it is named.
TEST_F(FileHoldTest, AHolderOfAnotherUserIsNamed) {
  std::string err;
  FileHold hold;
  ASSERT_TRUE(hold.Take(path_, "the folder", &err)) << err;
  if (getuid() != 0) {
    // The file names process 1, which belongs to another user here, or the case is moot.
    if (kill(1, 0) == 0 || errno != EPERM) GTEST_SKIP() << "no process of another user to name";
    std::ofstream(path_, std::ios::trunc) << "1\n";
    FileHold second;
    EXPECT_FALSE(second.Take(path_, "the folder", &err));
    EXPECT_EQ(err, "the folder is held by another process (pid 1)");
    return;
  }
  // As root: the refused one runs as nobody, the holder (this process) is root's.
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(path_, fs::perms::all);
  const std::string text = test::RunAsNobody([this] {
    FileHold second;
    std::string refusal;
    return second.Take(path_, "the folder", &refusal) ? std::string("held") : refusal;
  });
  EXPECT_EQ(text, "the folder is held by another process (pid " + std::to_string(getpid()) + ")");
}

}  // namespace
}  // namespace hwlib
