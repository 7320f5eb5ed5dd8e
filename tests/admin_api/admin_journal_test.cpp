// The admin routes against the journal of a real lm_server: what an administrator was told
// survives kill -9 exactly once (the transfers a restart applies, with and without a checkpoint
// in the newest run, a trader deleted in between), and while the journal cannot be written every
// route that changes the front core is refused and changes nothing.
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "admin_api/admin_routes.h"
#include "admin_client.h"
#include "admin_server.h"
#include "base/base_test_wait.h"
#include "server_process.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kRefused[] = "日志写入失败, 暂停交易";

// The largest byte a checkpoint of journal resumes at (its files: <stem>.<20 digits>.checkpoint), -1 when none.
int64_t NewestCheckpoint(const fs::path& journal) {
  int64_t newest = -1;
  std::error_code ec;
  const std::string stem = journal.stem().string() + ".";
  for (const auto& e : fs::directory_iterator(journal.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".checkpoint" || name.rfind(stem, 0) != 0) continue;
    newest = std::max<int64_t>(newest, std::atoll(name.substr(stem.size(), 20).c_str()));
  }
  return newest;
}

// A server with the SIM group "模拟组" and the admin's token; restarts keep its data.
class AdminJournal : public ::testing::Test, protected ServerUnderTest {
 protected:
  void SetUp() override {
    values_ = {{"md_always_open", "true"}, {"md_quote_file", Quoted(WriteQuotes(kRb2301Quotes))}};
  }
  void TearDown() override {
    if (server_) Stop();
  }

  void Launch() {
    Init(values_);
    ASSERT_EQ(init_.exit_code, 0) << init_.out;
    ASSERT_TRUE(ServerUnderTest::Start()) << server_->Output();
    admin_ = std::make_unique<AdminClient>(admin_socket_);
    token_ = admin_->Login("admin", kAdminPassword);
    ASSERT_FALSE(token_.empty());
    AdminReply group = Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"模拟组","trade_mode":"SIM"})");
    ASSERT_EQ(group.status, 201) << group.body;
    gid_ = std::to_string(group.DataInt("id"));
  }
  // kill -9 and a start on the same data, with checkpoints every `checkpoint_bytes`.
  void KillAndRestart(const std::string& checkpoint_bytes) {
    server_->Signal(SIGKILL);
    server_->Wait();
    server_.reset();
    ConfigValues values = values_;
    values["journal_checkpoint_bytes"] = checkpoint_bytes;
    values["admin_unix_socket_path"] = Quoted(admin_socket_);
    values["trade_unix_socket_path"] = Quoted(trade_socket_);
    config_ = WriteConfig(dir_.Path(), values);
    ASSERT_TRUE(ServerUnderTest::Start()) << server_->Output();
  }

  AdminReply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    return admin_->Call(method, target, body, token_);
  }
  std::string Account(const std::string& name) {
    AdminReply r = Call("POST", "/v1/accounts",
                        R"({"account_name":")" + name + R"(","password":"Front123","account_type":"FRONT","group_id":)" +
                            gid_ + "}");
    EXPECT_EQ(r.status, 201) << r.body;
    return std::to_string(r.DataInt("id"));
  }
  void Transfer(const std::string& id, const char* type, int amount) {
    AdminReply r = Call("POST", "/v1/accounts/" + id + "/transfer",
                        std::string(R"({"amount":)") + std::to_string(amount) + R"(,"type":")" + type + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
  }
  // What the account's own login shows of its funds: deposit/withdraw.
  std::string Funds(const std::string& name) {
    WsClient client;
    std::string told;
    if (!client.Open(trade_socket_) || !client.LogIn("模拟组", name, "Front123", &told)) return "no login: " + told;
    if (!client.PeekUntil({"\"deposit\":"}, &told)) return "no funds: " + told;
    std::ostringstream funds;
    funds << std::stod(LastNumber(told, "deposit")) << "/" << std::stod(LastNumber(told, "withdraw"));
    return funds.str();
  }

  ConfigValues values_;
  std::unique_ptr<AdminClient> admin_;
  std::string token_;
  std::string gid_;
};

// ---- transfers after a restart: those told, once ----

// Parameter: whether the newest run holds the checkpoint the restart starts from (else the
// restart before it opened that run from one, and the run took none).
class TransfersAfterARestart : public AdminJournal, public ::testing::WithParamInterface<bool> {};

TEST_P(TransfersAfterARestart, AreTheOnesToldWhateverTradersWereDeleted) {
  const bool checkpoint_in_newest_run = GetParam();
  values_["journal_checkpoint_bytes"] = "1";
  ASSERT_NO_FATAL_FAILURE(Launch());
  const std::string u1 = Account("u1");
  const std::string u2 = Account("u2");
  Transfer(u2, "DEPOSIT", 1000);
  Transfer(u1, "DEPOSIT", 500);
  Transfer(u2, "WITHDRAW", 1000);
  // Each answer came once its records were on file: a checkpoint from here on holds all three.
  const fs::path journal = NewestJournal(dir_.Path());
  const auto told = static_cast<int64_t>(fs::file_size(journal));
  for (int pad = 0; pad < 40 && NewestCheckpoint(journal) < told; ++pad) {
    Account("pad" + std::to_string(pad));
    for (int i = 0; i < 20 && NewestCheckpoint(journal) < told; ++i) std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(NewestCheckpoint(journal), told);
  if (!checkpoint_in_newest_run) {
    ASSERT_NO_FATAL_FAILURE(KillAndRestart("0"));
  }

  // The emptied account may go; the next deposit is told.
  AdminReply gone = Call("DELETE", "/v1/accounts/" + u2);
  ASSERT_EQ(gone.status, 204) << gone.body;
  Transfer(u1, "DEPOSIT", 300);
  EXPECT_EQ(Funds("u1"), "800/0");
  ASSERT_NO_FATAL_FAILURE(KillAndRestart("0"));
  EXPECT_EQ(Funds("u1"), "800/0");
  // And again from a run that restored them.
  ASSERT_NO_FATAL_FAILURE(KillAndRestart("0"));
  EXPECT_EQ(Funds("u1"), "800/0");
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, TransfersAfterARestart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "InTheNewestRun" : "InTheRunBefore");
                         });

// ---- a failing journal ----

// The rows of the tables an admin change of the front core writes (the tables a client's order
// writes behind the server's work, messages and logins left out).
std::string Rows(const fs::path& db_file) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "cannot open";
  for (const char* table : {"TransferRecord", "Trader", "User", "Group", "RateConfig", "TradeModeConfig", "AccountSnap",
                            "PositionSnap", "PositionDetailInfo", "PositionDeliveryDetail", "CloseLog", "DeliveryLog",
                            "AbnormalTradeLog", "AbnormalExerciseStatement", "ExerciseStatement", "Settlement",
                            "FrontCoreStatus", "SysConfig"}) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = std::string("SELECT * FROM [") + table + "] ORDER BY id";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      out += std::string(table) + ": " + sqlite3_errmsg(db) + "\n";
      continue;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out += table;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        out += "|" + std::string(text ? reinterpret_cast<const char*>(text) : "null");
      }
      out += "\n";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// With the journal failing (the disk under it full), each route that changes the front core is
// refused with the journal's reason before it changes anything; the database's rows and the
// core (what the account's login shows, after the disk takes writes again and after kill -9)
// stay as they were. The table names every route the route table marks as journaled.
TEST_F(AdminJournal, RoutesThatChangeTheCoreAreRefusedWhileTheJournalFails) {
  // A write past the limit fails with EFBIG instead of ending the process (the server inherits
  // the ignored signal).
  signal(SIGXFSZ, SIG_IGN);
  Launch();
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(HasFatalFailure());
  const std::string u1 = Account("u1");
  Transfer(u1, "DEPOSIT", 1000000);
  AdminReply rest = Call("POST", "/v1/accounts/" + u1 + "/orders",
                         R"({"exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN",)"
                         R"("volume":1,"price_type":"LIMIT","limit_price":3100})");
  ASSERT_EQ(rest.status, 201) << rest.body;
  std::string order_id = rest.json["data"]["order_id"].GetString();
  for (size_t at; (at = order_id.find('|')) != std::string::npos;) order_id.replace(at, 1, "%7C");
  WsClient client;
  std::string told;
  ASSERT_TRUE(client.Open(trade_socket_));
  ASSERT_TRUE(client.LogIn("模拟组", "u1", "Front123", &told)) << told;
  ASSERT_TRUE(client.PeekUntil({"\"deposit\":1000000"}, &told)) << told;

  // The disk stops taking the journal; a client's order is the first record that cannot go.
  const fs::path journal = NewestJournal(dir_.Path());
  ASSERT_TRUE(SetFileSizeLimit(server_->Pid(), fs::file_size(journal)));
  client.Send(R"({"aid":"insert_order","user_id":"u1","order_id":"held","exchange_id":"SHFE","instrument_id":"rb2301",)"
              R"("direction":"BUY","offset":"OPEN","volume":1,"price_type":"LIMIT","limit_price":4000,)"
              R"("volume_condition":"ANY","time_condition":"GFD"})");
  // A deposit no one could make tells when the journal is failing: refused by the amount
  // until then, by the journal after. A probe taken in the turn whose unit then fails has its
  // answer held with that unit's: it is given up after a while and the next one asks again.
  ASSERT_TRUE(hwlib::test::WaitUntil([&] {
    return admin_->CallWithin(2s, "POST", "/v1/accounts/" + u1 + "/transfer", R"({"amount":-1,"type":"DEPOSIT"})",
                              token_).status == 503;
  }, hwlib::test::kPatience, 50ms));
  const std::string rows = Rows(dir_.Path() / "lm.db");

  struct Route {
    const char* method;
    const char* pattern;  // as the route table has it
    std::string target;
    std::string body;
  };
  const std::string account = "/v1/accounts/" + u1;
  const std::vector<Route> routes = {
      {"POST", "/v1/accounts", "/v1/accounts",
       R"({"account_name":"u9","password":"Front123","account_type":"FRONT","group_id":)" + gid_ + "}"},
      {"POST", "/v1/accounts/:id(\\d{1,18})/transfer", account + "/transfer", R"({"amount":5,"type":"DEPOSIT"})"},
      {"POST", "/v1/accounts/:id(\\d{1,18})/orders", account + "/orders",
       R"({"exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,)"
       R"("price_type":"LIMIT","limit_price":3200})"},
      {"DELETE", "/v1/accounts/:id(\\d{1,18})/orders/:order_id", account + "/orders/" + order_id, ""},
      {"POST", "/v1/accounts/:id(\\d{1,18})/cancel-multi-orders", account + "/cancel-multi-orders", "{}"},
      {"PUT", "/v1/groups/:id(\\d{1,18})/rate", "/v1/groups/" + gid_ + "/rate",
       R"({"margin_adjust":{"data":[]},"commission_adjust":{"data":[]}})"},
      {"POST", "/v1/position-details/:name", "/v1/position-details/u1", "[]"},
      {"POST", "/v1/settlement-adjust-tradelog", "/v1/settlement-adjust-tradelog",
       R"({"user_name":"8001","trading_day":"20261217"})"},
      {"POST", "/v1/regenerate-trades", "/v1/regenerate-trades",
       R"({"start_trading_day":20261216,"end_trading_day":20261217,"user_keys":[]})"},
      {"POST", "/v1/delivery-adjust", "/v1/delivery-adjust", "{}"},
      {"POST", "/v1/abnormal-orders/:id(\\d{1,18})/resolve", "/v1/abnormal-orders/1/resolve", "{}"},
      {"POST", "/v1/divide-abnormal-trades", "/v1/divide-abnormal-trades", "{}"},
      {"POST", "/v1/divide-abnormal-exercise-statement", "/v1/divide-abnormal-exercise-statement", "{}"},
      {"POST", "/v1/settlement-upload", "/v1/settlement-upload", "{}"},
      {"POST", "/v1/localsim-trader-snap-upload", "/v1/localsim-trader-snap-upload", "{}"},
      {"POST", "/v1/log_replay", "/v1/log_replay", R"({"path":"x.journal"})"},
  };
  std::set<std::pair<std::string, std::string>> listed, journaled;
  for (const auto& r : routes) listed.emplace(r.method, r.pattern);
  for (const auto& r : AdminRoutes()) {
    if (r.journaled) journaled.emplace(r.method, r.pattern);
  }
  EXPECT_EQ(listed, journaled);
  for (const auto& r : routes) {
    AdminReply reply = Call(r.method, r.target, r.body);
    EXPECT_EQ(reply.status, 503) << r.target << " " << reply.body;
    EXPECT_EQ(reply.Message(), kRefused) << r.target;
  }
  EXPECT_EQ(Rows(dir_.Path() / "lm.db"), rows);
  // A route that changes nothing of the core still answers.
  EXPECT_EQ(Call("GET", "/v1/status").status, 200);

  // The disk takes writes again: the held order goes out, then what the core holds is what it
  // held before the refusals, also after kill -9.
  ASSERT_TRUE(SetFileSizeLimit(server_->Pid(), UINT64_MAX));
  ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"held\"", "\"exchange_trade_id\""}, &told)) << told;
  auto core = [&](std::string* seen) {
    WsClient again;
    if (!again.Open(trade_socket_) || !again.LogIn("模拟组", "u1", "Front123", seen)) return false;
    return again.PeekUntil({"\"order_id\":\"held\"", "\"deposit\":1000000"}, seen);
  };
  for (bool restarted : {false, true}) {
    if (restarted) {
      ASSERT_NO_FATAL_FAILURE(KillAndRestart("0"));
    }
    std::string seen;
    ASSERT_TRUE(core(&seen)) << seen;
    EXPECT_EQ(std::stod(LastNumber(seen, "deposit")), 1000000) << restarted;
    EXPECT_EQ(seen.find("\"limit_price\":3200"), std::string::npos) << restarted;
    EXPECT_NE(seen.find("\"limit_price\":3100"), std::string::npos) << restarted;
  }
  EXPECT_EQ(Call("GET", "/v1/accounts").body.find("\"u9\""), std::string::npos);
}

}  // namespace
}  // namespace lm::server_test
