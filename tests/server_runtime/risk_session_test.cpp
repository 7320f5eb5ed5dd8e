// The periodic risk check inside the real lm_server: a stored REGULAR rule with the
// cancel_order action cancels a SIM order resting on the book, the client sees the order
// finish over its WebSocket, and the notice lands on the account's monitor channel.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "jotlog/jotlog.h"
#include "message/message_core.h"
#include "server_process.h"
#include "sim_server.h"
#include "users/user_group_role.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;

TEST(RiskSession, ARegularCancelRuleCancelsARestingSimOrderAndNotifies) {
  ScratchDir dir;
  const fs::path socket = dir.Path() / "trade.sock";
  fs::path config;
  std::string err;
  ASSERT_TRUE(PrepareSimServer(dir.Path(), {"u1"}, {{"trade_unix_socket_path", Quoted(socket.string())}}, &config,
                               &err))
      << err;
  jotlog::Logger logger;
  auto db = DBAccess::UseSqlite((dir.Path() / "lm.db").string(), logger, &err);
  ASSERT_TRUE(db) << err;
  {
    auto stored_group = UserGroupRole::Create(nullptr, db, logger, nullptr)->GetGroup(std::string(kSimGroup));
    ASSERT_TRUE(stored_group);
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
  ASSERT_TRUE(client.LogIn(kSimGroup, "u1", kTraderPassword, &told));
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
