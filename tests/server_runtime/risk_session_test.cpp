// The periodic risk check inside the real lm_server: a stored REGULAR rule with the
// cancel_order action cancels a SIM order resting on the book, the client sees the order
// finish over its WebSocket, and the notice lands on the account's monitor channel.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "jotlog/jotlog.h"
#include "message/message_core.h"
#include "rates/trade_mode.h"
#include "server_process.h"
#include "users/user_group_role.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;

constexpr char kAdminPassword[] = "Adm1n-secret-pw";
constexpr int kSimMode = 2;

TEST(RiskSession, ARegularCancelRuleCancelsARestingSimOrderAndNotifies) {
  ScratchDir dir;
  const fs::path socket = dir.Path() / "trade.sock";
  const fs::path quotes = dir.Path() / "quotes.json";
  std::ofstream(quotes) << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,)"
                        << R"("upper_limit":5000,"lower_limit":2000,"pre_settlement":3500,"pre_close":3500}})";
  const fs::path config = WriteConfig(dir.Path(), {{"trade_unix_socket_path", Quoted(socket.string())},
                                                   {"md_always_open", "true"},
                                                   {"md_quote_file", Quoted(quotes.string())}});
  ASSERT_EQ(RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir.Path(),
                      {{"LM_ADMIN_PASSWORD", kAdminPassword}})
                .exit_code,
            0);
  jotlog::Logger logger;
  std::string err;
  auto db = DBAccess::UseSqlite((dir.Path() / "lm.db").string(), logger, &err);
  ASSERT_TRUE(db) << err;
  {
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    Group group;
    group.parent_group_id = 1;
    group.group_name = "模拟组";
    auto stored_group = users->AddGroup(group, &err);
    ASSERT_TRUE(stored_group) << err;
    Trader trader;
    trader.trader_name = "u1";
    trader.password = "Front123";
    trader.trader_type = TraderType::FRONT;
    trader.group_id = stored_group->id;
    ASSERT_TRUE(users->AddTrader(trader, &err)) << err;
    ASSERT_TRUE(TradeModeConfigManager::Create(db, users)->SetTradeMode(stored_group, kSimMode, -1, -1, &err)) << err;
    Channel channel;
    channel.title = "账户监控(u1)";
    ASSERT_TRUE(MessageCore::Create(db, logger)->CreateChannel(channel, &err)) << err;
    // Fires while the account has money frozen for an order, that is while one rests.
    RiskControlRule rule;
    rule.name = "no resting orders";
    rule.group_id = stored_group->id;
    rule.expression = "InvestorFrozenMargin > 0";
    rule.check_time = "REGULAR";
    rule.actions.cancel_order = true;
    rule.version = 1;
    ASSERT_TRUE(db->Insert(rule, &err)) << err;
  }

  RunningServer server({"--config", config.string()}, dir.Path());
  ASSERT_TRUE(server.WaitFor("init success, running\n")) << server.Output();
  WsClient client;
  ASSERT_TRUE(client.Open(socket));
  std::string told;
  ASSERT_TRUE(client.LogIn("模拟组", "u1", "Front123", &told));
  client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":1000000})");
  ASSERT_TRUE(client.PeekUntil({"\"deposit\":1000000"}, &told)) << told;
  // Below the ask: the order rests until the check cancels it.
  client.Send(R"({"aid":"insert_order","user_id":"u1","order_id":"r1","exchange_id":"SHFE","instrument_id":"rb2301",)"
              R"("direction":"BUY","offset":"OPEN","volume":1,"price_type":"LIMIT","limit_price":3100,)"
              R"("volume_condition":"ANY","time_condition":"GFD"})");
  ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"r1\"", "\"status\":\"ALIVE\""}, &told)) << told;
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"r1\"[^}]*\"status\":\"FINISHED\"|\"status\":\"FINISHED\"[^}]*"
                                "\"order_id\":\"r1\""},
                               &told))
      << told;
  EXPECT_EQ(told.find("\"exchange_trade_id\""), std::string::npos) << "cancelled, not filled";

  auto notices = db->Select<Message>(Where(), nullptr);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.front().content.text, "u1账户风险检查异常: no resting orders");
  EXPECT_TRUE(notices.front().content.actions.cancel_order);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Output();
}

}  // namespace
}  // namespace lm::server_test
