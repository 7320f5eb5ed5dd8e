// A journal that fails on a real file: one alert (watchdog notice and a message on every
// administrator's monitor channel) per failure, not per retry; intake stays stopped until a
// commit gets everything out; a backlog past its bound asks for the end of the process.
#include "runtime/journal_commit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db_tables/schema.h"
#include "db_tables/db_test_database.h"
#include "jotlog/journal_file.h"
#include "journal/journal_writer.h"
#include "message/message_core.h"
#include "runtime/io_thread.h"
#include "runtime/watchdog_manager.h"
#include "trade_core/trade_core.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

class JournalCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lm_journal_commit_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("LM_WATCHDOG_FILE", (dir_ / "watchdog.log").c_str(), 1);
    test_db_ = db::testing::TestDb::Open(db::testing::Backend::kSqlite);
    ASSERT_TRUE(test_db_);
    std::string err;
    ASSERT_TRUE(db::InitSchema(test_db_->db(), &err)) << err;
    ASSERT_TRUE(InitUserGroupRoleData(test_db_->handle(), "admin", "Adm1n-pass", logger_, &err)) << err;
    users_ = UserGroupRole::Create(nullptr, test_db_->handle(), logger_, nullptr);
    messages_ = MessageCore::Create(test_db_->handle(), logger_);
    Channel channel;
    channel.title = "账户监控(admin)";
    monitor_ = messages_->CreateChannel(channel, &err);
    ASSERT_TRUE(monitor_) << err;

    ASSERT_TRUE(journal_.Open((dir_ / "a.journal").string(), false, &err)) << err;
    journal_.SetWriter([this](int fd, const char* data, size_t n, off_t offset) -> ssize_t {
      if (broken_) {
        errno = ENOSPC;
        return -1;
      }
      return pwrite(fd, data, n, offset);
    });
    jotlog::SetJournal(&journal_);
  }
  void TearDown() override {
    jotlog::SetJournal(nullptr);
    unsetenv("LM_WATCHDOG_FILE");
    fs::remove_all(dir_);
  }
  void Record(int n) {
    jotlog::Logger record = logger_.With("c2", "front_core").Clone();
    record.With("n", n).With("pad", std::string(200, 'x')).Journal("replay_order");
  }
  std::string File(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t AdminMessages(const std::string& text) {
    size_t n = 0;
    for (const auto& m : messages_->ListMessage(monitor_->id, 0, 1000, nullptr)) n += m.content.text == text;
    return n;
  }

  fs::path dir_;
  jotlog::Logger logger_;
  std::unique_ptr<db::testing::TestDb> test_db_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<MessageCore> messages_;
  std::shared_ptr<Channel> monitor_;
  jotlog::JournalFile journal_{UnitEndLine};
  bool broken_ = false;
};

TEST_F(JournalCommitTest, AFailureAlertsOnceStopsIntakeAndABacklogPastItsBoundEndsTheProcess) {
  IOThread io(1);
  WatchdogSettings settings;
  settings.address = "https://errors.example.test/7";
  WatchdogManager watchdog(&io.GetIOContext(), logger_, settings);
  ASSERT_TRUE(watchdog.Registered());
  JournalCommitter committer(
      logger_, [&](const std::string& text) { RaiseJournalAlert(&watchdog, users_.get(), messages_.get(), text); },
      /*backlog_bytes=*/4096);

  Record(0);
  EXPECT_EQ(committer.Commit(), JournalCommitter::Outcome::kWritten);
  broken_ = true;
  Record(1);
  EXPECT_EQ(committer.Commit(), JournalCommitter::Outcome::kFailed);
  EXPECT_TRUE(jotlog::JournalFailed());
  // Retries fail quietly: one alert per failure.
  Record(2);
  EXPECT_EQ(committer.Commit(), JournalCommitter::Outcome::kFailed);
  const std::string alert = std::string(kJournalFailedReason) + ": journal write failed (" +
                            (dir_ / "a.journal").string() + "): No space left on device";
  EXPECT_EQ(AdminMessages(alert), 1u);
  std::string dog = File("watchdog.log");
  EXPECT_NE(dog.find(kJournalFailedReason), std::string::npos) << dog;
  EXPECT_EQ(dog.find(kJournalFailedReason), dog.rfind(kJournalFailedReason)) << dog;

  // The disk comes back: the held records go out whole, in order, and intake resumes.
  broken_ = false;
  EXPECT_EQ(committer.Commit(), JournalCommitter::Outcome::kWritten);
  EXPECT_FALSE(jotlog::JournalFailed());
  const std::string on_file = File("a.journal");
  EXPECT_LT(on_file.find("\"n\":1"), on_file.find("\"n\":2"));
  EXPECT_NE(on_file.find("\"records\":2"), std::string::npos) << on_file;

  // A second failure alerts again; the backlog grows past the bound and the committer says so
  // (once alerted), however often it is asked.
  broken_ = true;
  Record(3);
  EXPECT_EQ(committer.Commit(), JournalCommitter::Outcome::kFailed);
  EXPECT_EQ(AdminMessages(alert), 2u);
  for (int n = 4; n < 40; ++n) Record(n);
  EXPECT_EQ(committer.Commit(), JournalCommitter::Outcome::kOverBound);
  EXPECT_EQ(committer.Commit(), JournalCommitter::Outcome::kOverBound);
  const std::string over = std::string(kJournalFailedReason) + ": 积压超限, 服务停止";
  EXPECT_EQ(AdminMessages(over), 1u);
  EXPECT_NE(File("watchdog.log").find(over), std::string::npos);
  // Nothing of the backlog reached the file.
  EXPECT_EQ(File("a.journal"), on_file);
  watchdog.CleanUp();
  io.Stop();
}

// The front core's commits held from its other readers are the same backlog, kept in memory.
TEST_F(JournalCommitTest, CommitsHeldPastTheirBoundEndTheProcess) {
  std::vector<std::string> alerts;
  JournalCommitter committer(
      logger_, [&](const std::string& text) { alerts.push_back(text); }, kJournalBacklogBytes,
      /*unpublished_writes=*/100);
  broken_ = true;
  Record(0);
  EXPECT_EQ(committer.Commit(100), JournalCommitter::Outcome::kFailed);
  EXPECT_EQ(committer.Commit(101), JournalCommitter::Outcome::kOverBound);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1], std::string(kJournalFailedReason) + ": 积压超限, 服务停止");
  // Held commits of a journal that writes are published with the unit: no bound applies.
  broken_ = false;
  EXPECT_EQ(committer.Commit(1000), JournalCommitter::Outcome::kWritten);
}

}  // namespace
}  // namespace lm
