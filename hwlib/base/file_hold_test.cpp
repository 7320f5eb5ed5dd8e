// The hold on a file or a folder: one holder at a time whatever name it is taken by, named to
// the refused, untouched by what is done to its lock file, and ended with its holder however
// that ends.
#include "base/file_hold.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/base_test_child.h"

namespace hwlib {
namespace {

namespace fs = std::filesystem;

class FileHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("file_hold_" + std::to_string(getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "file.db") << "data";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string Text(const fs::path& path) {
    std::string text;
    std::ifstream(path) >> text;
    return text;
  }
  static std::string HeldBy(pid_t pid) {
    return "the thing is held by another process (pid " + std::to_string(pid) + ")";
  }
  // What is held, by the name the tests take it by, and its lock file.
  struct Target {
    const char* what;
    fs::path path;
    fs::path note;
  };
  std::vector<Target> Targets() const {
    return {{"a folder", dir_ / "folder", dir_ / "folder" / "x.lock"}, {"a file", dir_ / "file.db", dir_ / "file.db.lock"}};
  }
  fs::path dir_;
};

TEST_F(FileHoldTest, OneHolderAtATimeNamedToTheRefused) {
  for (const Target& t : Targets()) {
    SCOPED_TRACE(t.what);
    std::string err;
    {
      FileHold first;
      ASSERT_TRUE(first.Take(t.path, t.note, "the thing", &err)) << err;
      EXPECT_TRUE(first.Held());
      struct stat st {};
      ASSERT_EQ(stat(t.note.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(Text(t.note), std::to_string(getpid()));

      // Another open of it, even in the same process, is refused; so is one of its lock file
      // alone.
      FileHold second;
      EXPECT_FALSE(second.Take(t.path, t.note, "the thing", &err));
      EXPECT_FALSE(second.Held());
      EXPECT_EQ(err, HeldBy(getpid()));
      EXPECT_FALSE(second.Take("", t.note, "the thing", &err));
      EXPECT_EQ(err, HeldBy(getpid()));
    }
    // The first one's end ends its hold.
    FileHold third;
    EXPECT_TRUE(third.Take(t.path, t.note, "the thing", &err)) << err;
  }

  std::string err;
  FileHold nowhere;
  EXPECT_FALSE(nowhere.Take(dir_ / "absent", dir_ / "absent.lock", "the thing", &err));
  EXPECT_NE(err.find("cannot open " + (dir_ / "absent").string()), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir_ / "absent.lock"));
  EXPECT_FALSE(nowhere.Take(dir_ / "folder", dir_ / "absent" / "x.lock", "the thing", &err));
  EXPECT_NE(err.find("cannot open " + (dir_ / "absent" / "x.lock").string()), std::string::npos) << err;
  // What the failed take had locked is free again.
  FileHold folder;
  EXPECT_TRUE(folder.Take(dir_ / "folder", dir_ / "folder" / "x.lock", "the thing", &err)) << err;
}

TEST_F(FileHoldTest, AKilledHolderLeavesNothingThatBlocks) {
  for (const Target& t : Targets()) {
    SCOPED_TRACE(t.what);
    test::HoldingChild child;
    ASSERT_TRUE(child.Start([&t] {
      static FileHold hold;
      std::string err;
      return hold.Take(t.path, t.note, "the thing", &err);
    }));
    std::string err;
    FileHold hold;
    EXPECT_FALSE(hold.Take(t.path, t.note, "the thing", &err));
    EXPECT_EQ(err, HeldBy(child.Pid()));
    child.Kill();
    EXPECT_TRUE(hold.Take(t.path, t.note, "the thing", &err)) << err;
  }
}

// Every name of the held file or folder meets the hold, each name with a lock file of its own
// beside it (which the refused take does not create), and a folder renamed while held is held
// under its new name.
TEST_F(FileHoldTest, EveryNameOfItMeetsOneHold) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_hard_link(dir_ / "file.db", dir_ / "elsewhere" / "linked.db");
  fs::create_symlink(dir_ / "file.db", dir_ / "elsewhere" / "symlink.db");
  fs::create_directory_symlink(dir_ / "folder", dir_ / "elsewhere" / "folder_link");
  struct Case {
    const char* what;
    fs::path name;
    fs::path other;  // another name of it
  };
  const std::vector<Case> cases = {
      {"a hard link in another folder", dir_ / "file.db", dir_ / "elsewhere" / "linked.db"},
      {"a symlink to the file", dir_ / "file.db", dir_ / "elsewhere" / "symlink.db"},
      {"a symlink to the folder", dir_ / "folder", dir_ / "elsewhere" / "folder_link"},
  };
  auto note = [](const fs::path& name) { return fs::path(name.string() + ".lock"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [first_name, second_name] : {std::pair{c.name, c.other}, std::pair{c.other, c.name}}) {
      SCOPED_TRACE(first_name);
      std::error_code ec;
      fs::remove(note(second_name), ec);
      std::string err;
      FileHold first;
      ASSERT_TRUE(first.Take(first_name, note(first_name), "the thing", &err)) << err;
      FileHold second;
      EXPECT_FALSE(second.Take(second_name, note(second_name), "the thing", &err));
      EXPECT_EQ(err, HeldBy(getpid()));
      EXPECT_FALSE(fs::exists(note(second_name)));
    }
  }

  std::string err;
  FileHold first;
  ASSERT_TRUE(first.Take(dir_ / "folder", dir_ / "folder" / "x.lock", "the thing", &err)) << err;
  fs::rename(dir_ / "folder", dir_ / "renamed");
  FileHold second;
  EXPECT_FALSE(second.Take(dir_ / "renamed", dir_ / "renamed" / "x.lock", "the thing", &err));
  EXPECT_EQ(err, HeldBy(getpid()));
}

// An operator who removes, replaces or renames the lock file of a running holder lets no second
// one in, and the refusal still names the holder (the kernel's word over what the file says).
TEST_F(FileHoldTest, WhatIsDoneToTheLockFileLetsNoSecondHolderIn) {
  const fs::path note = dir_ / "folder" / "x.lock";
  struct Case {
    const char* what;
    std::function<void()> done;
  };
  const std::vector<Case> cases = {
      {"removed", [&] { fs::remove(note); }},
      {"replaced by one naming another process", [&] {
         fs::remove(note);
         std::ofstream(note) << "1\n";
       }},
      {"replaced by an empty one", [&] {
         fs::remove(note);
         std::ofstream{note};
       }},
      {"renamed away", [&] { fs::rename(note, dir_ / "old.lock"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::HoldingChild child;
    ASSERT_TRUE(child.Start([&] {
      static FileHold hold;
      std::string err;
      return hold.Take(dir_ / "folder", note, "the thing", &err);
    }));
    c.done();
    const bool existed = fs::exists(note);
    std::string err;
    FileHold second;
    EXPECT_FALSE(second.Take(dir_ / "folder", note, "the thing", &err));
    EXPECT_EQ(err, HeldBy(child.Pid()));
    EXPECT_EQ(fs::exists(note), existed);
    child.Kill();
    EXPECT_TRUE(second.Take(dir_ / "folder", note, "the thing", &err)) << err;
    EXPECT_EQ(Text(note), std::to_string(getpid()));
  }
}

// A holder of another user (one we may not signal) runs all the same: it is named.
TEST_F(FileHoldTest, AHolderOfAnotherUserIsNamed) {
  const fs::path folder = dir_ / "folder";
  const fs::path note = folder / "x.lock";
  std::string err;
  FileHold hold;
  ASSERT_TRUE(hold.Take(folder, note, "the thing", &err)) << err;
  if (getuid() != 0) {
    // No process of another user can hold here: the lock file names process 1 (of another user)
    // while this process holds, and the holder is named all the same.
    std::ofstream(note, std::ios::trunc) << "1\n";
    FileHold second;
    EXPECT_FALSE(second.Take(folder, note, "the thing", &err));
    EXPECT_EQ(err, HeldBy(getpid()));
    return;
  }
  // As root: the refused one runs as nobody, the holder (this process) is root's.
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(folder, fs::perms::all);
  fs::permissions(note, fs::perms::all);
  const std::string text = test::RunAsNobody([&] {
    FileHold second;
    std::string refusal;
    return second.Take(folder, note, "the thing", &refusal) ? std::string("held") : refusal;
  });
  EXPECT_EQ(text, HeldBy(getpid()));
}

}  // namespace
}  // namespace hwlib
