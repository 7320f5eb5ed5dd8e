/*
 * Runs the upload store against real directories under the system's temporary path and checks
 * modes, contents and results. Each test starts without root_ and removes it afterwards; the
 * process id in its name keeps parallel runs apart.
 */
#include "admin_api/upload_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lm {
namespace {

namespace fs = std::filesystem;

class UploadStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lm_upload_store_" + std::to_string(::getpid()));
    // Clears leftovers but does not create root_, so EnsureUploadDir has to make the parents too.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static unsigned Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
};

TEST_F(UploadStoreTest, DirectoryAndFileAreOwnerOnly) {
  const fs::path dir = root_ / "a" / "upload";
  std::string err;
  ASSERT_TRUE(EnsureUploadDir(dir.string(), &err)) << err;
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(root_ / "a"), 0700u);
  // Widens the mode to 0744, so the next call has something to narrow.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(EnsureUploadDir(dir.string(), &err)) << err;
  EXPECT_EQ(Mode(dir), 0700u) << "an existing directory is narrowed";

  // The length is given because the bytes contain a zero, where a plain C string would end after
  // "PK".
  const std::string bytes("PK\0\1zip", 7);
  ASSERT_EQ(StoreFile(dir.string(), "x.zip", bytes, &err), StoreResult::kStored) << err;
  EXPECT_EQ(Read(dir / "x.zip"), bytes);
  EXPECT_EQ(Mode(dir / "x.zip"), 0600u);

  EXPECT_EQ(StoreFile(dir.string(), "x.zip", "other", &err), StoreResult::kExists);
  EXPECT_EQ(Read(dir / "x.zip"), bytes) << "a stored name is never replaced";
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST_F(UploadStoreTest, UnsafeNamesAndUnwritableDirectoryFail) {
  const fs::path dir = root_ / "upload";
  std::string err;
  ASSERT_TRUE(EnsureUploadDir(dir.string(), &err)) << err;
  for (const char* name : {"", ".", "..", "../x.zip", "a/b.zip", "a\\b.zip", "a..zip"}) {
    EXPECT_EQ(StoreFile(dir.string(), name, "x", &err), StoreResult::kFailed) << name;
  }
  // This is where "../x.zip" would have landed.
  EXPECT_FALSE(fs::exists(root_ / "x.zip"));
  // The temporary file cannot be created in a directory that does not exist.
  EXPECT_EQ(StoreFile((root_ / "missing").string(), "x.zip", "x", &err), StoreResult::kFailed);
  EXPECT_FALSE(err.empty());
  // The path exists, so no mkdir is tried and the directory test must refuse it.
  std::ofstream(root_ / "plain") << "x";
  EXPECT_FALSE(EnsureUploadDir((root_ / "plain").string(), &err));
}

}  // namespace
}  // namespace lm
