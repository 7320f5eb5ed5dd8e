// The routes of pending broker trades on a real lm_server, its database prepared as an operator
// would: a settled day, a PROXY group served by backend account "8001" with front account "f1"
// holding 5 long lots in its settlement snapshot, and two pending trades of "8001".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admin_client.h"
#include "admin_server.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "server_process.h"

namespace lm::server_test {
namespace {

// Checks that pending trades can be listed and divided, that a division outlasts a restart, and
// that a trading account's login is turned away. Prepare seeds the data directly through the
// database layer, the test then acts through AdminClient, and LongLots reads the snapshot table to
// confirm what a reply claims. The steps build on one another: the single accepted division takes
// 2 lots from trade 7, and the later volumes and lot counts depend on it.
constexpr int kDay = 20261217;

class AbnormalServer : public ServerUnderTest {
 public:
  AbnormalServer() { Init({{"islp_mode", "true"}}); }

  bool Prepare(std::string* err) override {
    auto db = Db(err);
    if (!db) return false;
    Group group;
    BackendAccount account;
    if (!AddProxyGroup(*db, &group, &account, err)) return false;
    auto f1 = std::make_shared<Trader>();
    // Both accounts go into the same group, which is what links f1 to the back-end account "8001".
    // The copy of f1 is kept because its id is needed for the account and position below.
    for (auto [name, type] : {std::pair{"8001", TraderType::BACKEND}, {"f1", TraderType::FRONT}}) {
      Trader t;
      if (!AddTrader(*db, name, type, group.id, &t, err)) return false;
      if (t.trader_name == "f1") *f1 = t;
    }
    auto acc = std::make_shared<LmAccount>();
    InitAccount("f1", "f1", f1->id, acc);
    // Set after InitAccount, so that call cannot overwrite it, and before RegulateAccount, so that
    // call sees the balance.
    acc->pre_balance = 1e6;
    RegulateAccount(acc);
    auto pos = std::make_shared<LmPosition>();
    pos->user_key = "f1";
    pos->investor_id = "f1";
    pos->exchange_id = "SHFE";
    pos->instrument_id = "rb2301";
    pos->lm_account_id = f1->id;
    // This is the starting figure for LongLots: 5 before any division, 3 after 2 lots are closed.
    pos->subpos_long_spec.volume_his = 5;
    DBFrontCore store(db);
    // Fills what the pending trades have in common, so the calls below show just the differences.
    // Every trade made here belongs to "8001", which the ownership refusal in the test relies on.
    auto trade = [](long unit_id, hwlib::future::Direction d, hwlib::future::Offset o, int volume) {
      AbnormalTradeLog t;
      t.unit_id = unit_id;
      t.trading_day = kDay;
      t.user_key = t.investor_id = t.user_id = "8001";
      t.exchange_id = "SHFE";
      t.instrument_id = "rb2301";
      t.direction = d;
      t.offset = o;
      t.hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
      t.volume = volume;
      t.price = 3500;
      t.commission = 3;
      t.volume_multiple = 10;
      return t;
    };
    // The chain stops at the first failure and leaves its text in err. The settled status is
    // written last, so the day is not marked as settled unless its snapshots and trades were
    // stored. Trade 7 is a SELL CLOSE and reduces a long position, while trade 8 is a BUY OPEN.
    return store.SavePositionSnapForTraders(kDay, {f1}, {pos}, err) &&
           store.SaveAccountSnapForTraders(kDay, {f1}, {acc}, err) &&
           db::SaveAbnormalTradeLogs(*db,
                                     {trade(7, hwlib::future::Direction::SELL, hwlib::future::Offset::CLOSE, 3),
                                      trade(8, hwlib::future::Direction::BUY, hwlib::future::Offset::OPEN, 2)},
                                     err) &&
           db::SaveFrontCoreStatus(*db, kDay, CoreStatus::SETTLED, err);
  }

  // f1's long lots of rb2301 in the day's settlement snapshot.
  int LongLots() {
    // Returns -1 if the database cannot be opened, which keeps that case apart from a real count
    // of 0. The rows are filtered by user and direction but not by day or instrument; that is
    // enough because Prepare stores one position for one day.
    std::string err;
    auto db = Db(&err);
    if (!db) return -1;
    int lots = 0;
    for (const auto& row : db->Select<DbPositionSnap>(Where::Eq("user_key", std::string("f1")), &err)) {
      if (row.direction == hwlib::future::Direction::BUY) lots += row.volume;
    }
    CloseDb();
    return lots;
  }
};

// The volume of the listed record unit_id (rows come in id order; a rewritten rest comes last).
int ListedVolume(const AdminReply& r, int64_t unit_id) {
  // A reply without the list gives -1, while a list without the id gives 0, so a failed comparison
  // shows which of the two happened.
  if (!r.json.IsObject() || !r.json.HasMember("datas")) return -1;
  for (const auto& item : r.json["datas"].GetArray()) {
    if (item["unit_id"].GetInt64() == unit_id) return item["volume"].GetInt();
  }
  return 0;
}

TEST(AdminAbnormalRoutes, ListAndDivideTrades) {
  AbnormalServer s;
  ASSERT_TRUE(s.Ready());
  AdminClient api(s.socket());
  const std::string admin = api.Login("admin", kAdminPassword);
  ASSERT_FALSE(admin.empty());

  AdminReply r = api.Call("GET", "/v1/get-abnormal-trades", "", admin);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(r.json.HasMember("datas"));
  EXPECT_EQ(r.json["datas"].Size(), 2u);
  EXPECT_EQ(api.Call("GET", "/v1/get-abnormal-exercise-statement", "", admin).body, R"({"datas":[]})");

  struct Case {
    std::string body, message;
  };
  // The bodies run from malformed to well-formed but not allowed: an id sent as a string, text
  // that is not JSON, an empty scheme list, 5 lots asked of a trade of 3, and the back-end account
  // itself named as the receiver.
  const std::vector<Case> refusals = {
      {R"({"user_key":"f1","trade_schemes":[{"unit_id":"7","volume":1}]})", "参数错误:请求参数 body param 格式非法."},
      {"not json", "参数错误:请求参数 body param 格式非法."},
      {R"({"user_key":"f1","trade_schemes":[]})", "分配方案不能为空"},
      {R"({"user_key":"f1","trade_schemes":[{"unit_id":7,"volume":5}]})", "id:7 成交分配手数上限为3 当前分配手数为5"},
      {R"({"user_key":"8001","trade_schemes":[{"unit_id":7,"volume":1}]})", "异常记录(7)不属于该账户的后端账户"},
  };
  // These must run before the accepted division, because the limit of 3 in the expected message is
  // trade 7's untouched volume.
  for (const auto& c : refusals) {
    r = api.Call("POST", "/v1/divide-abnormal-trades", c.body, admin);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.Message(), c.message) << c.body;
  }
  r = api.Call("POST", "/v1/divide-abnormal-trades", R"({"user_key":"f1","trade_schemes":[{"unit_id":7,"volume":2}]})",
               admin);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Message(), "异常成交记录分配成功");
  r = api.Call("GET", "/v1/get-abnormal-trades", "", admin);
  // The list still has two entries because trade 7 was divided in part: 3 - 2 leaves 1 lot
  // pending. That remainder also shows that the refused requests took nothing, and trade 8 keeps
  // its 2 lots.
  ASSERT_EQ(r.json["datas"].Size(), 2u);
  EXPECT_EQ(ListedVolume(r, 7), 1);
  EXPECT_EQ(ListedVolume(r, 8), 2);
  EXPECT_EQ(s.LongLots(), 3);  // the SELL CLOSE took 2 of f1's 5 long lots

  // The division stays after a restart.
  s.Stop();
  // The server's output is attached to the failure, since a process that does not come up gives no
  // reply to inspect.
  ASSERT_TRUE(s.Start()) << s.server_->Output();
  EXPECT_EQ(s.LongLots(), 3);
  // A new login is made for the restarted server, and the calls from here on use this token
  // instead of the earlier one.
  const std::string again = api.Login("admin", kAdminPassword);
  r = api.Call("GET", "/v1/get-abnormal-trades", "", again);
  ASSERT_EQ(r.json["datas"].Size(), 2u);
  EXPECT_EQ(ListedVolume(r, 7), 1);

  // Abnormal orders: none on this server; an unknown id is named, a 19-digit one is no route.
  EXPECT_EQ(api.Call("GET", "/v1/abnormal-orders", "", again).body, R"({"datas":[]})");
  r = api.Call("POST", "/v1/abnormal-orders/5/resolve", R"({"front_user_key":"f1"})", again);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Message(), "参数错误:目标异常单(5)不存在");
  // The number still fits a signed 64-bit integer, so the case is about the length of the id in
  // the path and not about integer overflow.
  EXPECT_EQ(api.Call("POST", "/v1/abnormal-orders/1234567890123456789/resolve", R"({"front_user_key":"f1"})", again)
                .status,
            404);

  // A trading account's own login may not use the routes.
  AdminReply group = api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"sim","trade_mode":"SIM"})", again);
  // The account is placed in the group just created by splicing in the id from that reply. The 201
  // check below must hold before the login, or a missing account would be mistaken for a
  // permission result.
  AdminReply t = api.Call("POST", "/v1/accounts",
                          R"({"account_name":"t1","password":"Passw0rd!","account_type":"FRONT","group_id":)" +
                              std::to_string(group.DataInt("id")) + "}",
                          again);
  ASSERT_EQ(t.status, 201) << t.body;
  const std::string trader = api.Login("t1", "Passw0rd!");
  ASSERT_FALSE(trader.empty());
  EXPECT_EQ(api.Call("GET", "/v1/get-abnormal-trades", "", trader).status, 403);
  EXPECT_EQ(api.Call("GET", "/v1/abnormal-orders", "", trader).status, 403);
  // The body is one the administrator could send: trade 7 has 1 lot left and 1 is requested for
  // f1. The 403 therefore comes from who is logged in, not from the content of the request.
  EXPECT_EQ(api.Call("POST", "/v1/divide-abnormal-trades", R"({"user_key":"f1","trade_schemes":[{"unit_id":7,"volume":1}]})",
                     trader)
                .status,
            403);
}

}  // namespace
}  // namespace lm::server_test
