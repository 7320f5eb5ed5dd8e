// The real lm_server paused by a failing journal under a live feed: N traders hold a position in
// SHFE.rb2301, whose quote the mock-quote route of the admin API changes as fast as it answers.
// The journal is made to fail as a full disk would (the process's file-size limit lowered to its
// journal's size, then a client order, the first record that cannot go). Shown: how long the
// paused server stays up (up to --seconds; a server that ends exits 1, its held writes over
// their bound), the quotes it took meanwhile and the growth of its resident memory. The raw
// baseline, measured in the same run: the same feed for as long while the journal writes.
//
//   bench_journal_pause [--holders N] [--seconds S] [--server path]
// --server runs another lm_server build. Google Benchmark flags (from scripts/bench) are ignored.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db_tables/table_ops.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "http_server/http_test_client.h"
#include "jotlog/jotlog.h"
#include "server_process.h"
#include "sim_server.h"
#include "users/prehashed_traders.h"
#include "users/user_group_role.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDay = 20261217;  // a Thursday

// Adds the traders (one password hash for all: bcrypt is slow on purpose) and their opening state
// of kDay: money and one lot of SHFE.rb2301 bought the day before at 3500.
bool SeedHolders(const fs::path& dir, int holders, std::string* err) {
  jotlog::Logger logger;
  auto db = DBAccess::UseSqlite((dir / "lm.db").string(), logger, err);
  if (!db) return false;
  auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
  auto group = users->GetGroup(kSimGroup);
  PrehashedTraders* prehashed = PrehashedTradersOf(*users);
  if (!group || !prehashed) {
    *err = "no simulated group";
    return false;
  }
  const std::string hash = HashTraderPassword(kTraderPassword);
  auto snap = std::make_shared<FrontCoreSnap>();
  for (int i = 0; i < holders; ++i) {
    Trader trader;
    trader.trader_name = TraderName(i);
    trader.password = kTraderPassword;
    trader.trader_type = TraderType::FRONT;
    trader.group_id = group->id;
    auto stored = prehashed->AddTraderWithHash(trader, hash, err);
    if (!stored) return false;
    auto account = std::make_shared<LmAccount>();
    InitAccount(stored->trader_name, stored->trader_name, stored->id, account);
    account->pre_balance = 1e8;
    RegulateAccount(account);
    snap->accounts.insert(account);
    auto position = std::make_shared<LmPosition>();
    position->user_key = position->investor_id = stored->trader_name;
    position->exchange_id = "SHFE";
    position->instrument_id = "rb2301";
    position->lm_account_id = stored->id;
    auto& sub = position->subpos_long_spec;
    sub.direction = hwlib::future::Direction::BUY;
    sub.hedge_type = hwlib::future::PositionHedgeType::SPECULATION;
    sub.volume_his = sub.volume_yesterday = 1;
    auto lot = std::make_shared<hwlib::future::PositionDetail>();
    lot->open_trading_day = kDay - 1;
    lot->open_exchange_trade_id = "T" + std::to_string(i);
    lot->open_exchange_order_id = "O" + std::to_string(i);
    lot->open_price = 3500;
    lot->volume = 1;
    sub.his_position_details.push_back(lot);
    snap->positions.insert(position);
  }
  return DBFrontCore(db).SaveInitSnap(kDay, snap, err) && db::SaveFrontCoreStatus(*db, kDay, CoreStatus::TRADING, err);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Phase {
  double seconds = 0;
  long quotes = 0;
  long rss_growth_kb = 0;
  std::string outcome;
};

// Quotes rb2301 anew through the admin API (at admin_port) until seconds have passed or the
// server is gone.
Phase Feed(RunningServer& server, unsigned short admin_port, const std::string& token, double seconds, int* price) {
  Phase phase;
  const long rss_before = RssKb(server.Pid());
  long rss_after = rss_before;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto admin = std::make_unique<hwlib::http_test::Client>("127.0.0.1", admin_port);
  while (Clock::now() < end) {
    *price = *price >= 3600 ? 3401 : *price + 1;
    const std::string body = R"({"symbol":"SHFE.rb2301","last_price":)" + std::to_string(*price) +
                             R"(,"ask_price":4000,"bid_price":3000})";
    auto reply = admin->SendWithin(std::chrono::seconds(10), "POST", "/v1/mock-quote", body,
                                   {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    if (reply.status != 200) {
      if (server.Wait(std::chrono::milliseconds(1)) != -2) break;
      admin = std::make_unique<hwlib::http_test::Client>("127.0.0.1", admin_port);  // the connection was let go
      continue;
    }
    ++phase.quotes;
    if (phase.quotes % 64 == 0) rss_after = RssKb(server.Pid());
  }
  phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  phase.rss_growth_kb = rss_after - rss_before;
  return phase;
}

int Main(int argc, char** argv) {
  int holders = 2000;
  double seconds = 30;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--holders")) holders = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--server")) setenv("LM_SERVER_BINARY", argv[++i], 1);
  }
  ScratchDir dir;
  const fs::path watchdog = dir.Path() / "watchdog.log";
  setenv("LM_WATCHDOG_FILE", watchdog.c_str(), 1);
  fs::path config;
  uint16_t port = 0;
  std::string err;
  const ConfigValues values = {{"test_clock_offset_seconds", std::to_string(ClockOffsetTo(kDay, 10, 0))},
                               {"sentry_dsn_url", Quoted("https://errors.example.test/1")}};
  if (!PrepareSimServer(dir.Path(), 0, values, &config, &port, &err) || !SeedHolders(dir.Path(), holders, &err)) {
    std::fprintf(stderr, "prepare failed: %s\n", err.c_str());
    return 1;
  }
  // A write past the file-size limit set below fails with EFBIG instead of ending the server (it
  // inherits the ignored signal).
  signal(SIGXFSZ, SIG_IGN);
  RunningServer server({"--config", config.string()}, dir.Path());
  signal(SIGXFSZ, SIG_DFL);
  if (!server.WaitFor("init success, running\n", std::chrono::minutes(5))) {
    std::fprintf(stderr, "server did not start: %s\n", server.Output().c_str());
    return 1;
  }
  const std::string listening = "admin api listening on 127.0.0.1:";
  const size_t at = server.Output().find(listening);
  if (at == std::string::npos) return 1;
  const auto admin_port = static_cast<unsigned short>(std::atoi(server.Output().c_str() + at + listening.size()));
  hwlib::http_test::Client admin("127.0.0.1", admin_port);
  const auto login = admin.Send("POST", "/v1/login",
                                std::string(R"({"user_name":"admin","password":")") + kSimAdminPassword + R"("})",
                                {{"Content-Type", "application/json"}});
  const size_t token_at = login.body.find("\"token\":\"");
  if (token_at == std::string::npos) {
    std::fprintf(stderr, "admin login failed: %s\n", login.body.c_str());
    return 1;
  }
  const std::string token = login.body.substr(token_at + 9, login.body.find('"', token_at + 9) - token_at - 9);
  // Trader 0 logs in; its first tree shows its position.
  auto log_in = [&](TcpClient& client, std::string* tree) {
    return client.Open(port) && client.ReadUntil("rtn_brokers") &&
           client.Send(std::string(R"({"aid":"req_login","bid":")") + kSimGroup + R"(","user_name":")" +
                       TraderName(0) + R"(","password":")" + kTraderPassword + R"("})") &&
           client.ReadUntil("\"trade_more_data\"", tree);
  };
  {
    TcpClient first;
    std::string tree;
    if (!log_in(first, &tree) || tree.find("SHFE.rb2301") == std::string::npos) {
      std::fprintf(stderr, "trader 0 holds nothing: %s\n", tree.c_str());
      return 1;
    }
  }

  int price = 3500;
  Phase writing = Feed(server, admin_port, token, seconds, &price);
  writing.outcome = "up";

  // The disk is full under the journal; the client's order is the first record that cannot go.
  TcpClient client;
  std::string tree;
  if (!log_in(client, &tree)) return 1;
  SetFileSizeLimit(server.Pid(), fs::file_size(NewestJournal(dir.Path())));
  client.Send(FillingOrder(TraderName(0), "held", true));
  const auto paused_from = Clock::now();
  while (ReadFile(watchdog).find("日志写入失败, 暂停交易") == std::string::npos) {
    if (Clock::now() - paused_from > std::chrono::seconds(60)) {
      std::fprintf(stderr, "the journal did not fail\n");
      return 1;
    }
    server.WaitFor(std::string(1, '\0'), std::chrono::milliseconds(50));
  }
  Phase paused = Feed(server, admin_port, token, seconds, &price);
  const int code = server.Wait(std::chrono::milliseconds(1));
  if (code == -2) {
    paused.outcome = "up";
    SetFileSizeLimit(server.Pid(), UINT64_MAX);
    server.Signal(SIGTERM);
    paused.outcome += ", then exit " + std::to_string(server.Wait(std::chrono::minutes(2)));
  } else {
    paused.outcome = "ended, exit " + std::to_string(code);
  }

  std::printf("holders %d, %.0f s a phase\n", holders, seconds);
  std::printf("%-10s %9s %8s %9s %12s  %s\n", "journal", "seconds", "quotes", "quotes/s", "rss +MiB", "server");
  for (const auto& [name, p] : {std::pair{"writing", writing}, std::pair{"failing", paused}}) {
    std::printf("%-10s %9.2f %8ld %9.0f %12.1f  %s\n", name, p.seconds, p.quotes, p.quotes / std::max(p.seconds, 1e-9),
                p.rss_growth_kb / 1024.0, p.outcome.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace lm::server_test

int main(int argc, char** argv) { return lm::server_test::Main(argc, argv); }
