// A journal that fails on a real file: one alert (watchdog notice and a message on every
// administrator's monitor channel) per failure, not per retry; intake stays stopped until a
// commit gets everything out; a backlog past its bound asks for the end of the process.
#include "runtime/journal_commit.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/schema.h"
#include "db_tables/db_test_database.h"
#include "db_tables/snapshot_tables.h"
#include "front_views/front_views.h"
#include "front_views/view_util.h"
#include "front_views/views_test_fakes.h"
#include "base/base_test_wait.h"
#include "history/data_server.h"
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

// The stop's last commit: a unit that cannot be written is given up, so that the journal's close,
// on a disk that takes writes again by then, does not put on file what no one was told of (an
// operator who got no answer and sends the call again must not find it done twice); the file
// ends as a kill would leave it. One that can be written goes out as at any commit.
TEST_F(JournalCommitTest, TheStopsLastCommitGivesUpAUnitItCannotWrite) {
  JournalCommitter committer(logger_, nullptr);
  Record(0);
  EXPECT_EQ(committer.CommitLast(), JournalCommitter::Outcome::kWritten);
  const std::string written = File("a.journal");
  EXPECT_NE(written.find("\"n\":0"), std::string::npos) << written;
  broken_ = true;
  Record(1);
  EXPECT_EQ(committer.Commit(), JournalCommitter::Outcome::kFailed);
  EXPECT_EQ(committer.CommitLast(), JournalCommitter::Outcome::kFailed);
  broken_ = false;
  Record(2);  // written after the stop gave up
  journal_.Close();
  EXPECT_EQ(File("a.journal"), written);
}

// A paused server with a live feed and many positions: the quotes' writes into the holders'
// positions and accounts carry no journal record; were they made while the journal fails, each
// turn's would be held from the data server, one by one, toward the bound that ends the process.
// The server outlasts many more turns than the bound holds, and once the journal takes writes
// again every holder is priced at the newest quote, which is what the data server stores.
TEST_F(JournalCommitTest, APausedServerWithALiveFeedOutlastsTheHeldWritesBound) {
  constexpr int kHolders = 50;
  constexpr size_t kBound = 1000;  // ten turns that price every holder's position and account
  constexpr int kPausedTurns = 200;
  const std::string symbol = "DCE.m2405";
  auto md = std::make_shared<testing::ViewsMdService>();
  auto rates = std::make_shared<testing::ViewsRateService>();
  md->AddFuture(symbol, 10, 4000);
  rates->SetMargin(symbol, 0.1, 0);
  rates->SetCommission(symbol, 0, 1);
  auto core = CreateFrontCoreWithViews(nullptr, test_db_->handle(), md, rates, users_, logger_);
  core->GetDb()->HoldPublication();
  core->SetStatus(20261217, CoreStatus::TRADING, nullptr);
  std::vector<std::string> holders;
  for (int i = 0; i < kHolders; ++i) {
    holders.push_back("u" + std::to_string(i));
    const std::string& user = holders.back();
    hwlib::future::TransferMoney deposit(user);
    deposit.amount = 1e7;
    deposit.is_deposit = true;
    core->InputTransfer(deposit, 1);
    core->InputPosition(front_views_detail::PositionKey(user, symbol),
                        [&](std::shared_ptr<LmPosition> p) {
                          p->user_key = user;
                          p->investor_id = user;
                          p->exchange_id = "DCE";
                          p->instrument_id = "m2405";
                          auto lot = std::make_shared<hwlib::future::PositionDetail>();
                          lot->open_trading_day = 20261217;
                          lot->open_price = 4000;
                          lot->open_exchange_trade_id = "t" + user;
                          lot->volume = 1;
                          auto& s = p->subpos_long_spec;
                          s.volume_today = 1;
                          s.today_position_details.push_back(std::move(lot));
                          s.open_price = 4000;
                          s.position_price = 4000;
                          p->comb_long_spec.count = 1;
                        },
                        false);
  }
  IOThread data_thread(1);
  boost::asio::io_context main_io;
  DataServerOptions options;
  std::vector<std::vector<std::string>> files;
  std::string err;
  ASSERT_TRUE(test_db_->Exec("PRAGMA database_list", &files, &err)) << err;
  options.db.db_driver = "SQLite";
  options.db.db_name = files.at(0).at(2);
  options.snap_refresh_interval = 0;
  auto history = DataServer::Create(&data_thread.GetIOContext(), &main_io, core, logger_, users_, options);
  ASSERT_TRUE(history->Active());
  JournalCommitter committer(logger_, nullptr, kJournalBacklogBytes, kBound);
  // A turn of the main loop: the quotes priced, the commit, and once its unit is written the
  // publication to the data server.
  auto turn = [&] {
    core->FlushQuotes();
    const JournalCommitter::Outcome outcome = committer.Commit(core->GetDb()->UnpublishedActionCount());
    if (outcome == JournalCommitter::Outcome::kWritten) {
      core->GetDb()->PublishCommits();
      history->Published();
    }
    return outcome;
  };
  ASSERT_EQ(turn(), JournalCommitter::Outcome::kWritten);

  broken_ = true;
  Record(0);  // the first record that cannot go
  for (int i = 0; i < kPausedTurns; ++i) {
    md->SetLast(symbol, 4001 + i % 100);
    ASSERT_EQ(turn(), JournalCommitter::Outcome::kFailed) << "paused turn " << i;
  }
  broken_ = false;
  md->SetLast(symbol, 4321);
  EXPECT_EQ(turn(), JournalCommitter::Outcome::kWritten);
  EXPECT_EQ(turn(), JournalCommitter::Outcome::kWritten);
  for (const auto& user : holders) {
    auto node = core->GetDb()->GetReader(0)->GetNode<LmPosition>(front_views_detail::PositionKey(user, symbol));
    ASSERT_TRUE(node && node->content) << user;
    EXPECT_DOUBLE_EQ(node->content->last_price, 4321) << user;
  }

  // The in-day snapshot of the priced state: every holder's position and account at 4321.
  auto newest = [&](const auto& rows, auto profit_of) {
    std::map<std::string, std::pair<long, double>> by_user;  // timestamp, position profit
    for (const auto& row : rows) {
      auto& seen = by_user[std::string(row.user_key)];
      const std::optional<double> profit = profit_of(row);
      if (row.snap_type == SnapClass::INDAY && profit && row.timestamp >= seen.first) seen = {row.timestamp, *profit};
    }
    return by_user;
  };
  const double profit = (4321 - 4000) * 10;
  auto stored = [&](std::string* why) {
    std::string error;
    const auto positions = newest(test_db_->handle()->Select<DbPositionSnap>(Where(), &error),
                                  [](const DbPositionSnap& r) {
                                    // A row per side: the held one.
                                    return r.volume_today > 0 ? std::optional<double>(r.position_profit) : std::nullopt;
                                  });
    const auto accounts = newest(test_db_->handle()->Select<DbAccountSnap>(Where(), &error),
                                 [](const DbAccountSnap& r) { return std::optional<double>(r.position_profit); });
    for (const auto& user : holders) {
      for (const auto* table : {&positions, &accounts}) {
        auto it = table->find(user);
        if (it == table->end() || it->second.second != profit) {
          *why = user + ": " + (it == table->end() ? "none" : std::to_string(it->second.second)) + " " + error;
          return false;
        }
      }
    }
    return true;
  };
  std::string why;
  EXPECT_TRUE(hwlib::test::WaitUntil([&] { return stored(&why); })) << why;
  history->CleanUp();
  data_thread.Stop();
}

}  // namespace
}  // namespace lm
