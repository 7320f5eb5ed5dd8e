// Order-entry risk rules in a PROXY group, over the whole loop: a forbid_open rule refuses
// opening orders and lets a closing order through to the other server, and a rule that
// keeps firing within a minute adds no second notice to the account's monitor channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "jotlog/jotlog.h"
#include "loop_servers.h"
#include "message/message_core.h"
#include "users/user_group_role.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

class Client : public WsClient {
 public:
  void Order(const std::string& id, const std::string& direction, const std::string& offset, double price) {
    Send(R"({"aid":"insert_order","user_id":"sub1","order_id":")" + id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":")" + direction + R"(","offset":")" +
         offset + R"(","volume":1,"price_type":"LIMIT","limit_price":)" + std::to_string(price) +
         R"(,"volume_condition":"ANY","time_condition":"GFD"})");
  }
};

TEST(LoopRisk, ForbidOpenRefusesOpensPassesClosesAndNotifiesOnceAMinute) {
  LoopServers servers;
  std::string err;
  ASSERT_TRUE(servers.Prepare(&err)) << err;
  jotlog::Logger logger;
  auto db = DBAccess::UseSqlite((servers.ADir() / "lm.db").string(), logger, &err);
  ASSERT_TRUE(db) << err;
  {
    auto users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    auto group = users->GetGroup(std::string(kLoopGroup));
    ASSERT_TRUE(group);
    Channel channel;
    channel.title = std::string("账户监控(") + kLoopSubAccount + ")";
    auto messages = MessageCore::Create(db, logger);
    if (!messages->GetChannel(channel.title, nullptr)) {
      ASSERT_TRUE(messages->CreateChannel(channel, &err)) << err;
    }
    // Fires for every order priced under 3900: opens there are refused, closes pass.
    RiskControlRule rule;
    rule.name = "低价不开仓";
    rule.group_id = group->id;
    rule.expression = "OrderLimitPrice < 3900";
    rule.check_time = "INSERT";
    rule.actions.forbid_open = true;
    rule.version = 1;
    ASSERT_TRUE(db->Insert(rule, &err)) << err;
  }
  ASSERT_TRUE(servers.Start(&err)) << err;

  Client client;
  ASSERT_TRUE(client.Open(servers.ClientSocket()));
  std::string told;
  ASSERT_TRUE(client.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, &told)) << told;
  client.Order("o1", "BUY", "OPEN", 4000);  // the rule is false: fills on B
  ASSERT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"exchange_trade_id\""}, &told)) << told;
  client.Order("o2", "BUY", "OPEN", 3800);
  ASSERT_TRUE(client.PeekUntil({"触发了规则:低价不开仓"}, &told)) << told;
  client.Order("o3", "BUY", "OPEN", 3700);
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"o3\"[^}]*\"status\":\"FINISHED\""}, &told)) << told;
  // The close fires the rule too, but is not an open: it fills at B's bid.
  client.Order("c1", "SELL", "CLOSE_TODAY", 3000);
  ASSERT_TRUE(client.PeekUntil({"~\"order_id\":\"c1\"[^}]*\"status\":\"FINISHED\",\"volume_left\":0"}, &told))
      << told;

  auto notices = db->Select<Message>(Where(), nullptr);
  int risk_notices = 0;
  for (const Message& m : notices) risk_notices += m.content.risk_rule_name == "低价不开仓";
  EXPECT_EQ(risk_notices, 1) << "three firings within a minute, one notice";
}

}  // namespace
}  // namespace lm::server_test
