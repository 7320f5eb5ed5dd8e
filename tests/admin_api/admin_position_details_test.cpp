// The position-detail routes on a real lm_server, its database prepared as an operator would:
// a settled day, a PROXY group served by backend account "8001" whose kept lots were seeded
// (4 long rb2301 lots of the day), front account "f1" holding 3 long lots of the day before,
// "f2" holding none, and a second PROXY group with front account "g1".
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

namespace lm::server_test {
namespace {

// The shared answer to the bad-request cases near the end of the test, whether the fault lies in
// the body or in the target of the path.
constexpr char kBadBody[] = "参数错误:请求参数 body param 格式非法.";
// kDay - 1 is plain integer arithmetic, 20261216 here, so a replacement must not be the first of a
// month.
constexpr int kDay = 20261217;

// Fills the database between the --init run and the first start. Ready() calls Prepare once, and a
// later Start() does not repeat it, so rows seen after a restart are those the server left behind.
class DetailsServer : public ServerUnderTest {
 public:
  DetailsServer() { Init({{"islp_mode", "true"}}); }

  bool Prepare(std::string* err) override {
    auto db = Db(err);
    if (!db) return false;
    // Every trading account has its login user, of the trader role.
    long trader_role = -1;
    // trader_role stays -1 when no row carries the role name, and Prepare then fails instead of
    // writing users with a role that does not exist.
    for (const auto& role : db->Select<Role>(Where::Eq("role_name", std::string("交易员")), err)) trader_role = role.id;
    if (trader_role < 0) return false;
    std::vector<std::shared_ptr<Trader>> fronts;
    // The empty suffix builds group "proxy" with 8001, f1 and f2; "2" builds "proxy2" with 9001
    // and g1. The test later looks up "proxy2" by that name.
    for (const char* suffix : {"", "2"}) {
      Group group;
      BackendAccount account;
      account.user_name = std::string(*suffix ? "9001" : "8001");
      account.server_id = 1;
      account.server_name = "nowhere";
      // The account goes in first because AddGroup stores account.id as the group's backend_id,
      // and the id is known after the insert.
      if (!db->Insert(account, err) ||
          !AddGroup(*db, std::string("proxy") + suffix, 3 /* PROXY */, account.id, &group, err)) {
        return false;
      }
      std::vector<std::pair<std::string, TraderType>> traders = {{account.user_name, TraderType::BACKEND}};
      if (*suffix) {
        traders.push_back({"g1", TraderType::FRONT});
      } else {
        traders.push_back({"f1", TraderType::FRONT});
        traders.push_back({"f2", TraderType::FRONT});
      }
      // The login user takes the trader's name and group, so both rows must be written with the
      // same values.
      for (const auto& [name, type] : traders) {
        auto t = std::make_shared<Trader>();
        User user;
        user.user_name = name;
        user.password = "x";
        user.group_id = group.id;
        user.role_id = trader_role;
        if (!AddTrader(*db, name, type, group.id, t.get(), err) || !db->Insert(user, err)) return false;
        // Front accounts are collected for the snapshots below; a backend account gets kept lots
        // instead, and for 8001 alone.
        if (type == TraderType::FRONT) fronts.push_back(t);
      }
    }
    DBFrontCore store(db);
    for (const auto& f : fronts) {
      auto acc = std::make_shared<LmAccount>();
      InitAccount(f->trader_name, f->trader_name, f->id, acc);
      acc->pre_balance = 1e6;
      RegulateAccount(acc);
      // Stays empty for f2 and g1, whose snapshots are still saved, with an account and no
      // positions.
      std::vector<std::shared_ptr<LmPosition>> positions;
      if (f->trader_name == "f1") {
        auto pos = std::make_shared<LmPosition>();
        pos->user_key = pos->investor_id = "f1";
        pos->exchange_id = "SHFE";
        pos->instrument_id = "rb2301";
        pos->lm_account_id = f->id;
        auto& sub = pos->subpos_long_spec;
        sub.direction = hwlib::future::Direction::BUY;
        sub.hedge_type = hwlib::future::PositionHedgeType::SPECULATION;
        // The position's volumes have to agree with the sum of its lots, here one lot of 3.
        sub.volume_his = sub.volume_yesterday = 3;
        auto lot = std::make_shared<hwlib::future::PositionDetail>();
        lot->open_trading_day = kDay - 1;
        lot->open_exchange_trade_id = "T1";
        lot->open_exchange_order_id = "O1";
        lot->open_price = 3500;
        lot->volume = 3;
        sub.his_position_details.push_back(lot);
        positions.push_back(pos);
      }
      // Both snapshots are saved under kDay, the day marked SETTLED at the end, although f1's lot
      // was opened on kDay - 1.
      if (!store.SavePositionSnapForTraders(kDay, {f}, positions, err) ||
          !store.SaveAccountSnapForTraders(kDay, {f}, {acc}, err)) {
        return false;
      }
    }
    // The backend account's kept lots, as the seeding leaves them.
    PositionDetailInfo marker;
    // A row of its own for the account, with the symbol "init_flag" and no lots; the real lots
    // follow in a second row for SHFE.rb2301.
    marker.user_key = "8001";
    marker.symbol = "init_flag";
    PositionDetailInfo kept;
    kept.user_key = "8001";
    kept.symbol = "SHFE.rb2301";
    auto lots = std::make_shared<PositionDetails>();
    // No trade id is set, which is why these lots are listed with an empty id and are moved with
    // Lot(..., "").
    lots->open_trading_day = kDay;
    lots->open_price = 3600;
    lots->direction = hwlib::future::Direction::BUY;
    lots->hedge = hwlib::future::PositionHedgeType::SPECULATION;
    lots->volume = 4;
    // The key ends in the opening day, "S|B|20261217" here, so it has to change together with the
    // fields set above.
    kept.position_details["S|B|" + std::to_string(kDay)] = lots;
    return db->Insert(marker, err) && db->Insert(kept, err) &&
           db::SaveFrontCoreStatus(*db, kDay, CoreStatus::SETTLED, err);
  }
};

// "user_key symbol lots@day trade_id direction hedge" per listed lot.
std::vector<std::string> Listed(const AdminReply& r) {
  // f1's lot becomes "f1 SHFE.rb2301 3@20261216 T1 BUY SPECULATION". An empty trade id leaves two
  // blanks in a row, which the expected strings repeat.
  std::vector<std::string> out;
  // A reply without a list turns into one string holding its body, so the comparison fails with
  // the server's answer in view instead of reading a missing member.
  if (!r.json.IsObject() || !r.json.HasMember("datas")) return {"no datas: " + r.body};
  for (const auto& d : r.json["datas"].GetArray()) {
    out.push_back(std::string(d["user_key"].GetString()) + " " + d["symbol"].GetString() + " " +
                  std::to_string(d["volume"].GetInt()) + "@" + std::to_string(d["open_trading_day"].GetInt()) + " " +
                  d["open_exchange_trade_id"].GetString() + " " + d["direction"].GetString() + " " +
                  d["hedge_flag"].GetString());
  }
  return out;
}

// Builds one item of "params". The order id is "O1" whenever a trade id is given, as in f1's
// stored lot. The price is 3600 throughout, while f1's lot was stored at 3500 and its move is
// still expected to succeed. Values are inserted unescaped, so pass plain names.
std::string Lot(const std::string& user, int volume, int day, const std::string& trade_id) {
  return R"({"user_key":")" + user + R"(","symbol":"SHFE.rb2301","volume":)" + std::to_string(volume) +
         R"(,"open_trading_day":)" + std::to_string(day) + R"(,"open_exchange_trade_id":")" + trade_id +
         R"(","open_exchange_order_id":")" + (trade_id.empty() ? "" : "O1") +
         R"(","open_price":3600,"open_datetime":1,"direction":"BUY","hedge_flag":"SPECULATION"})";
}

TEST(AdminPositionDetailRoutes, ListMoveAndScope) {
  DetailsServer s;
  ASSERT_TRUE(s.Ready());
  AdminClient api(s.socket());
  const std::string admin = api.Login("admin", kAdminPassword);
  ASSERT_FALSE(admin.empty());
  const std::string day = std::to_string(kDay), before = std::to_string(kDay - 1);

  // Lists: the kept lots with all other than "true", the positions' lots otherwise, in query order.
  EXPECT_EQ(Listed(api.Call("GET", "/v1/position-details?account=8001&all=false", "", admin)),
            std::vector<std::string>{"8001 SHFE.rb2301 4@" + day + "  BUY SPECULATION"});
  // Without the parameter the route behaves as with all=true: 8001 has kept lots but no position
  // in a snapshot, so its list is empty.
  EXPECT_EQ(Listed(api.Call("GET", "/v1/position-details?account=8001", "", admin)), std::vector<std::string>{});
  // "1" is not "true", so 8001 answers with its kept lots, while the front account f1 still shows
  // the lots of its position.
  EXPECT_EQ(Listed(api.Call("GET", "/v1/position-details?all=1&account=f1&account=8001", "", admin)),
            (std::vector<std::string>{"f1 SHFE.rb2301 3@" + before + " T1 BUY SPECULATION",
                                      "8001 SHFE.rb2301 4@" + day + "  BUY SPECULATION"}));
  // Naming no account yields an empty list, not the lots of every account.
  EXPECT_EQ(api.Call("GET", "/v1/position-details", "", admin).body, R"({"datas":[]})");
  // A user without trading account holds nothing; an unknown name drops what was gathered.
  EXPECT_EQ(api.Call("GET", "/v1/position-details?account=admin", "", admin).body, R"({"datas":[]})");
  // f1 comes first and has lots, yet the answer is the 404 alone.
  AdminReply r = api.Call("GET", "/v1/position-details?account=f1&account=nobody", "", admin);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Message(), "参数错误:目标用户(nobody)不存在");

  // Moves: each item stands alone; the failures are numbered in one answer.
  r = api.Call("POST", "/v1/position-details/f2",
               R"({"params":[)" + Lot("8001", 1, kDay, "") + "," + Lot("8001", 9, kDay, "") + "," +
                   Lot("f1", 1, kDay - 1, "T1") + "," + Lot("f1", 1, kDay - 1, "T7") + "]}",
               admin);
  // The status is 400 as soon as one item fails, though the first and third items have been
  // carried out.
  EXPECT_EQ(r.status, 400);
  // The numbers count failures, not places in the request: the second item is 1 and the fourth is
  // 2. The second asks for 9 lots when 8001 has 3 left; the fourth names a trade id f1 does not
  // hold.
  EXPECT_EQ(r.Message(),
            "1.8001 SHFE.rb2301  不能划转,因为账户没有足够的该持仓明细;2.f1 SHFE.rb2301 T7 "
            "不能划转,因为账户没有足够的该持仓明细;");
  // The older day is listed first, although the lot from 8001 was moved before the one from f1.
  EXPECT_EQ(Listed(api.Call("GET", "/v1/position-details?account=f2", "", admin)),
            (std::vector<std::string>{"f2 SHFE.rb2301 1@" + before + " T1 BUY SPECULATION",
                                      "f2 SHFE.rb2301 1@" + day + "  BUY SPECULATION"}));
  r = api.Call("POST", "/v1/position-details/f1", R"({"params":[]})", admin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Message(), "划转持仓成功");
  // Gives the lot back, so 8001 goes from 3 to 4 and f2 keeps just the T1 lot.
  r = api.Call("POST", "/v1/position-details/8001", R"({"params":[)" + Lot("f2", 1, kDay, "") + "]}", admin);
  EXPECT_EQ(r.status, 200) << r.body;
  // 8001 keeps lots of kDay only, so a lot opened on the day before has no counterpart there to be
  // added to.
  r = api.Call("POST", "/v1/position-details/8001", R"({"params":[)" + Lot("f2", 1, kDay - 1, "T1") + "]}", admin);
  EXPECT_EQ(r.Message(), "1.f2 SHFE.rb2301 T1 不能划转,因为后端账户没有对应的持仓明细;");
  // f2 still holds this lot, so the refusal comes from the groups alone: f2 is in "proxy", g1 in
  // "proxy2".
  r = api.Call("POST", "/v1/position-details/g1", R"({"params":[)" + Lot("f2", 1, kDay - 1, "T1") + "]}", admin);
  EXPECT_EQ(r.Message(), "1.f2 SHFE.rb2301 T1 不能划转,因为不可以跨组划转持仓;");

  // Bad requests: the body, an unknown enum name, a target that is no plain name.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"/v1/position-details/f2", "not json"},
      {"/v1/position-details/f2", R"({"params":[{"direction":"LONG"}]})"},
      {"/v1/position-details/a=b", R"({"params":[]})"},
      {"/v1/position-details/f%zz", R"({"params":[]})"},
      {"/v1/position-details/f%2", R"({"params":[]})"},
  };
  // "LONG" is no direction name where "BUY" is one; "%zz" has no hex digits and "%2" is cut short.
  // The valid empty params in the last three cases leave the target as the sole reason for
  // refusal.
  for (const auto& [target, body] : bad) {
    r = api.Call("POST", target, body, admin);
    EXPECT_EQ(r.status, 400) << target << " " << body;
    EXPECT_EQ(r.Message(), kBadBody) << target << " " << body;
  }
  // A percent-encoded name is the account's name.
  r = api.Call("POST", "/v1/position-details/%66%32", R"({"params":[)" + Lot("8001", 1, kDay, "") + "]}", admin);
  // Takes 8001 down to 3 again and gives f2 its second lot, the state the listing after the
  // restart expects.
  EXPECT_EQ(r.status, 200) << r.body;

  // Scope: a trading account's own login sees its own lots only and moves nothing; a risk
  // officer of the other group reaches neither side.
  AdminReply sim =
      api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"sim","trade_mode":"SIM"})", admin);
  // Creating the account also creates its login: t1 signs in below with no separate call to
  // /v1/users.
  AdminReply t = api.Call("POST", "/v1/accounts",
                          R"({"account_name":"t1","password":"Passw0rd!","account_type":"FRONT","group_id":)" +
                              std::to_string(sim.DataInt("id")) + "}",
                          admin);
  ASSERT_EQ(t.status, 201) << t.body;
  const std::string trader = api.Login("t1", "Passw0rd!");
  ASSERT_FALSE(trader.empty());
  EXPECT_EQ(api.Call("GET", "/v1/position-details?account=t1", "", trader).body, R"({"datas":[]})");
  r = api.Call("GET", "/v1/position-details?account=f1", "", trader);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Message(), "无权限操作账户f1");
  // The same empty move succeeded for the admin, so the right to the target is checked even when
  // there is nothing to move.
  EXPECT_EQ(api.Call("POST", "/v1/position-details/f1", R"({"params":[]})", trader).status, 403);

  AdminReply groups = api.Call("GET", "/v1/groups", "", admin);
  // Prepare does not keep the group ids, so the id is looked up by name; -1 means not found and
  // ends the test before a user is created with it.
  int64_t proxy2 = -1;
  for (const auto& g : groups.json["datas"].GetArray()) {
    if (std::string(g["group_name"].GetString()) == "proxy2") proxy2 = g["id"].GetInt64();
  }
  ASSERT_GT(proxy2, 0) << groups.body;
  r = api.Call("POST", "/v1/users",
               R"({"user_name":"risk2","password":"Passw0rd!","group_id":)" + std::to_string(proxy2) +
                   R"(,"role_id":)" + std::to_string(RoleId(api, admin, "风控员")) + "}",
               admin);
  ASSERT_EQ(r.status, 201) << r.body;
  const std::string risk2 = api.Login("risk2", "Passw0rd!");
  EXPECT_EQ(Listed(api.Call("GET", "/v1/position-details?account=g1", "", risk2)), std::vector<std::string>{});
  EXPECT_EQ(api.Call("GET", "/v1/position-details?account=f1", "", risk2).status, 403);
  // Here the target f2 is out of reach. The next request names g1, which risk2 may use, so that
  // the source 8001 is what gets refused.
  r = api.Call("POST", "/v1/position-details/f2", R"({"params":[)" + Lot("8001", 1, kDay, "") + "]}", risk2);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Message(), "无权限操作账户f2");
  r = api.Call("POST", "/v1/position-details/g1", R"({"params":[)" + Lot("8001", 1, kDay, "") + "]}", risk2);
  EXPECT_EQ(r.Message(), "无权限操作账户8001");

  // The kept lots and the front moves outlive a restart of the settled day.
  s.Stop();
  // Start() alone, since Ready() would run Prepare again and insert the same rows twice.
  ASSERT_TRUE(s.Start()) << s.server_->Output();
  const std::string again = api.Login("admin", kAdminPassword);
  // 8001 went 4, 3, 4, 3 over the moves above, and f2 ended with one lot of each day; the refused
  // moves left no trace.
  EXPECT_EQ(Listed(api.Call("GET", "/v1/position-details?account=8001&all=false&account=f2", "", again)),
            (std::vector<std::string>{"8001 SHFE.rb2301 3@" + day + "  BUY SPECULATION",
                                      "f2 SHFE.rb2301 1@" + before + " T1 BUY SPECULATION",
                                      "f2 SHFE.rb2301 1@" + day + "  BUY SPECULATION"}));
}

}  // namespace
}  // namespace lm::server_test
