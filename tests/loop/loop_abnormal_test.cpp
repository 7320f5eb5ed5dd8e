// An order of the backend account that A did not place: a client logs in to B directly as the
// backend's user and buys there; B tells A's gateway session, A lists the order as abnormal
// on its admin API, an operator assigns it to the front account, and the front account's
// client is told the order and its trade.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "admin_client.h"
#include "base/base_test_wait.h"
#include "loop_servers.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

using namespace std::chrono_literals;

template <class Base>
class Client : public Base {
 public:
  void Buy(const std::string& user, const std::string& order_id) {
    this->Send(R"({"aid":"insert_order","user_id":")" + user + R"(","order_id":")" + order_id +
         R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,)"
         R"("price_type":"LIMIT","limit_price":4000,"volume_condition":"ANY","time_condition":"GFD"})");
  }
};

// The listed abnormal orders; polled until count are there or the time is up.
AdminReply WaitForListed(AdminClient& api, const std::string& token, rapidjson::SizeType count) {
  AdminReply r;
  const auto end = std::chrono::steady_clock::now() + hwlib::test::kPatience;
  do {
    r = api.Call("GET", "/v1/abnormal-orders", "", token);
    if (r.status == 200 && r.json.IsObject() && r.json.HasMember("datas") && r.json["datas"].IsArray() &&
        r.json["datas"].Size() == count) {
      break;
    }
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return r;
}

TEST(LoopAbnormal, AnOrderPlacedOnTheOtherServerIsListedAndAssignedToTheFrontAccount) {
  LoopServers servers;
  std::string err;
  ASSERT_TRUE(servers.Prepare(&err)) << err;
  ASSERT_TRUE(servers.Start(&err)) << err;

  Client<WsClient> front;
  ASSERT_TRUE(front.Open(servers.ClientSocket()));
  std::string told;
  ASSERT_TRUE(front.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, &told)) << told;
  ASSERT_TRUE(front.PeekUntil({"\"deposit\":100000000"}, &told)) << told;

  AdminClient api(servers.AdminSocket().string());
  const std::string token = api.Login("admin", kLoopAdminPassword);
  ASSERT_FALSE(token.empty());
  AdminReply r = api.Call("GET", "/v1/abnormal-orders", "", token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"datas":[]})");

  // The backend account's user on B, beside A's gateway session; the buy fills at B's ask.
  Client<TcpWsClient> direct;
  ASSERT_TRUE(direct.Open(servers.BPort()));
  std::string on_b;
  ASSERT_TRUE(direct.LogIn(kLoopSeat, kLoopIdentityId, kLoopIdentityId, &on_b)) << on_b;
  direct.Buy(kLoopIdentityId, "b1");
  ASSERT_TRUE(direct.PeekUntil({"~\"order_id\":\"b1\"[^}]*\"status\":\"FINISHED\",\"volume_left\":0"}, &on_b)) << on_b;

  r = WaitForListed(api, token, 1);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(r.json.IsObject() && r.json.HasMember("datas") && r.json["datas"].IsArray()) << r.body;
  ASSERT_EQ(r.json["datas"].Size(), 1u) << r.body;
  const auto& listed = r.json["datas"][0];
  ASSERT_TRUE(listed.HasMember("id") && listed["id"].IsInt64()) << r.body;
  const int64_t id = listed["id"].GetInt64();
  EXPECT_EQ(std::string(listed["instrument_id"].GetString()), "rb2301") << r.body;
  EXPECT_EQ(std::string(listed["direction"].GetString()), "BUY") << r.body;
  EXPECT_EQ(listed["volume_trade"].GetInt(), 1) << r.body;
  // Nothing of it reached the front account before the assignment.
  EXPECT_EQ(told.find("\"exchange_trade_id\""), std::string::npos) << told;

  const std::string resolve = "/v1/abnormal-orders/" + std::to_string(id) + "/resolve";
  r = api.Call("POST", resolve, R"({"front_user_key":"nobody"})", token);
  EXPECT_EQ(r.status, 404) << r.body;
  r = api.Call("POST", resolve, R"({"front_user_key":")" + std::string(kLoopSubAccount) + R"("})", token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(api.Call("GET", "/v1/abnormal-orders", "", token).body, R"({"datas":[]})");
  // Assigned once: the same id is gone.
  EXPECT_EQ(api.Call("POST", resolve, R"({"front_user_key":")" + std::string(kLoopSubAccount) + R"("})", token).status,
            404);

  // The front account is told the order under an id of its own, its trade and the long lot.
  ASSERT_TRUE(front.PeekUntil({"~\"order_id\":\"abnormal\\|[^\"]*\"[^}]*\"status\":\"FINISHED\",\"volume_left\":0",
                               "~\"order_id\":\"abnormal\\|[^\"]*\",\"exchange_trade_id\"", "\"volume_long\":1"},
                              &told))
      << told;
  EXPECT_EQ(LastNumber(told, "volume_long"), "1") << told;
  EXPECT_EQ(LastNumber(told, "margin"), "3500.0") << told;
  EXPECT_EQ(LastNumber(told, "frozen_margin"), "0.0") << told;
}

}  // namespace
}  // namespace lm::server_test
