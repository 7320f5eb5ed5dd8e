// The delivery-schema routes on a real lm_server, on SQLite and PostgreSQL. Its database is
// prepared as a settled day after a delivery of 4 lots of rb2301 to backend account "8001",
// divided 2 and 2 between its front accounts f1 and f2, which held 4 lots each before.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin_client.h"
#include "admin_server.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "db_tables/db_test_database.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "server_process.h"

namespace lm::server_test {
namespace {

// The request bodies below spell this day out as the literal 20261217 in delivery_trading_day, so
// the two have to change together.
constexpr int kDay = 20261217;

class DeliveryServer : public ServerUnderTest {
 public:
  explicit DeliveryServer(bool postgres) {
    Init({{"islp_mode", "true"}, {"md_quote_file", Quoted(WriteQuotes(kRb2301Quotes))}}, postgres,
         "lm_delivery_test_");
  }

  // A long position held wholly in volume_his, with margin growing by 1000 a lot: 4 lots carry
  // 4000. id has to be the trader's database id, so the trader must have been added first.
  static std::shared_ptr<LmPosition> Long(const std::string& user, long id, int lots) {
    auto p = std::make_shared<LmPosition>();
    p->user_key = user;
    p->investor_id = user;
    p->exchange_id = "SHFE";
    p->instrument_id = "rb2301";
    p->lm_account_id = id;
    p->subpos_long_spec.volume_his = lots;
    p->subpos_long_spec.open_price = 3500;
    p->subpos_long_spec.margin = 1000.0 * lots;
    return p;
  }

  // Fills the database in dependency order: the group, the traders that need its id, then the
  // snapshots that need the traders' ids. The first step that fails ends it with false.
  bool Prepare(std::string* err) override {
    auto db = Db(err);
    if (!db) return false;
    Group group;
    BackendAccount account;
    if (!AddProxyGroup(*db, &group, &account, err)) return false;
    DBFrontCore::Traders fronts;
    std::shared_ptr<Trader> backend;
    // The element type of the list is deduced from its first entry, which is why that one alone
    // spells out std::pair. 8001 lands in backend; f1 and f2 are appended to fronts, where
    // emplace_back runs for front accounts alone.
    for (auto [name, type] : {std::pair{"8001", TraderType::BACKEND}, {"f1", TraderType::FRONT}, {"f2", TraderType::FRONT}}) {
      auto t = std::make_shared<Trader>();
      if (!AddTrader(*db, name, type, group.id, t.get(), err)) return false;
      (type == TraderType::BACKEND ? backend : fronts.emplace_back()) = t;
    }
    DBFrontCore store(db);
    // Before the delivery, archived; then after it.
    auto before = std::make_shared<FrontCoreSnap>();
    auto after = std::make_shared<FrontCoreSnap>();
    for (const auto& t : fronts) {
      // One account object goes into both snapshots, so before and after differ in positions and
      // deliveries and not in funds.
      auto a = std::make_shared<LmAccount>();
      InitAccount(t->trader_name, t->trader_name, t->id, a);
      a->pre_balance = 1e6;
      RegulateAccount(a);
      before->accounts.insert(a);
      after->accounts.insert(a);
      before->positions.insert(Long(t->trader_name, t->id, 4));
      // Each front account gave up 2 of its 4 lots to the delivery.
      after->positions.insert(Long(t->trader_name, t->id, 2));
    }
    auto backend_snap = std::make_shared<FrontCoreSnap>();
    // The backend's row goes to its own snapshot and the fronts' rows to after. With 4 lots, 8001
    // gets an amount of 140000 and a commission of 6; f1 and f2 get 70000 and 3 each, so the
    // fronts add up to the backend. user is a char pointer, hence the std::string around it for a
    // comparison by content.
    for (auto [user, lots] : {std::pair{"8001", 4}, {"f1", 2}, {"f2", 2}}) {
      auto d = std::make_shared<LmDelivery>();
      d->user_key = user;
      d->delivery_day = kDay;
      d->trading_day = kDay;
      d->exchange_id = "SHFE";
      d->instrument_id = "rb2301";
      d->direction = hwlib::future::Direction::BUY;
      d->volume = lots;
      d->price = 3500;
      d->amount = 35000.0 * lots;
      d->commission = 1.5 * lots;
      d->group_id = static_cast<int32_t>(group.id);
      (std::string(user) == "8001" ? backend_snap : after)->deliveries.insert(d);
    }
    // Both front saves are for kDay, so the archive has to be taken between them to hold the 4
    // lots from before the delivery. The chain stops at the first failure, and the day is marked
    // SETTLED last, once all its data is in.
    return store.SaveFrontAccountSettlementSnapByMonitor(kDay, before, fronts, err) &&
           store.ArchivePositionSnap(fronts, kDay, err) &&
           store.SaveFrontAccountSettlementSnapByMonitor(kDay, after, fronts, err) &&
           store.SaveSettlementSnapByMonitor(kDay, backend_snap, backend, err) &&
           db::SaveFrontCoreStatus(*db, kDay, CoreStatus::SETTLED, err);
  }

  // Rows as texts: user key, lots, of the day's rb2301 long positions holding lots.
  std::vector<std::pair<std::string, int>> Lots() {
    std::string err;
    auto db = Db(&err);
    std::map<std::string, int> lots;
    // The query narrows by instrument; direction and snapshot class are checked here, and several
    // rows of one user are summed.
    for (const auto& row : db->Select<DbPositionSnap>(Where::Eq("instrument_id", std::string("rb2301")), &err)) {
      if (row.direction == hwlib::future::Direction::BUY && row.snap_type == SnapClass::SETTLE) lots[row.user_key] += row.volume;
    }
    db_.reset();
    std::vector<std::pair<std::string, int>> out;
    // A user whose lots sum to 0 is left out, so a position emptied by an adjustment looks the
    // same as a missing one. The map yields users in key order, which lets callers compare with a
    // fixed vector.
    for (auto& [user, n] : lots) {
      if (n > 0) out.emplace_back(user, n);
    }
    return out;
  }
};

// The parameter is true for PostgreSQL and false for SQLite.
class AdminDeliveryRoutes : public ::testing::TestWithParam<bool> {};

TEST_P(AdminDeliveryRoutes, DefaultSchemaAndAdjustment) {
  DeliveryServer s(GetParam());
  if (s.skipped_) GTEST_SKIP() << "no PostgreSQL cluster";
  ASSERT_TRUE(s.Ready());
  AdminClient api(s.socket());
  const std::string admin = api.Login("admin", kAdminPassword);
  ASSERT_FALSE(admin.empty());

  // The default schema: one row per account on the backend's delivery day, any body.
  AdminReply r = api.Call("POST", "/v1/get-delivery-schema", "whatever", admin);
  ASSERT_EQ(r.status, 200) << r.body;
  // The map below would fold two rows of one user into one, so the row count is checked first; it
  // also makes the later access to datas[0] valid.
  ASSERT_EQ(r.json["datas"].Size(), 3u) << r.body;
  std::map<std::string, int64_t> volumes;
  for (const auto& row : r.json["datas"].GetArray()) volumes[row["user_key"].GetString()] = row["volume"].GetInt64();
  EXPECT_EQ(volumes, (std::map<std::string, int64_t>{{"8001", 4}, {"f1", 2}, {"f2", 2}}));
  EXPECT_STREQ(r.json["datas"][0]["direction"].GetString(), "BUY");

  // extra is spliced in before adjust_schema and must bring its own trailing comma. Passing ""
  // leaves the direction out.
  auto body = [](const std::string& lines, const std::string& extra = R"("direction":"BUY",)") {
    return R"({"backend_user_key":"8001","delivery_trading_day":20261217,"exchange_id":"SHFE",)"
           R"("instrument_id":"rb2301",)" +
           extra + R"("adjust_schema":[)" + lines + "]}";
  };
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // Apart from the text that is not JSON, each body breaks one rule: 2 and -1 leave 1 lot
  // unbalanced; 3 and -3 balance, but f1 holds 2 lots; with "nobody" the lots balance and fit f1,
  // so the unknown account is what is left to refuse.
  const std::vector<Case> refusals = {
      {"not json", 400, "参数错误:请求参数 body param 格式非法."},
      {body(R"({"user_key":"f1","adjust_volume":2},{"user_key":"f2","adjust_volume":-2})", ""), 400,
       "参数错误:请求参数 body param 格式非法."},
      {body(R"({"user_key":"f1","adjust_volume":2},{"user_key":"f2","adjust_volume":-2})", R"("direction":"ANY",)"),
       400, "参数错误:请求参数 body param 格式非法."},
      {body(R"({"user_key":"f1","adjust_volume":2},{"user_key":"f2","adjust_volume":-1})"), 400,
       "交割调整方案中的交割手数不平衡"},
      {body(R"({"user_key":"f1","adjust_volume":3},{"user_key":"f2","adjust_volume":-3})"), 400,
       "交割手数大于现有持仓手数"},
      {body(R"({"user_key":"f1","adjust_volume":2},{"user_key":"nobody","adjust_volume":-2})"), 400,
       "交割调整方案中的前端账户不存在"},
  };
  for (const auto& c : refusals) {
    r = api.Call("POST", "/v1/delivery-adjust", c.body, admin);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.Message(), c.message) << c.body;
  }
  const std::vector<std::pair<std::string, int>> divided{{"f1", 2}, {"f2", 2}};
  // None of the refusals may have moved a lot.
  EXPECT_EQ(s.Lots(), divided);

  // A group administrator of another subtree sees no row and may not adjust.
  const std::string other =
      std::to_string(api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"other","trade_mode":"SIM"})",
                              admin)
                         .DataInt("id"));
  r = api.Call("POST", "/v1/users",
               R"({"user_name":"ga","password":"Passw0rd!","group_id":)" + other + R"(,"role_id":)" +
                   std::to_string(RoleId(api, admin, "组管理员")) + "}",
               admin);
  ASSERT_EQ(r.status, 201) << r.body;
  const std::string outsider = api.Login("ga", "Passw0rd!");
  ASSERT_FALSE(outsider.empty());
  // Reading is filtered by what the caller may see and gives an empty list, while adjusting is
  // refused outright.
  EXPECT_EQ(api.Call("POST", "/v1/get-delivery-schema", "", outsider).body, R"({"datas":[]})");
  // The administrator sends this same body successfully further down, so the 403 comes from the
  // caller and not from the content.
  const std::string moves = body(R"({"user_key":"f1","adjust_volume":2},{"user_key":"f2","adjust_volume":-2})");
  r = api.Call("POST", "/v1/delivery-adjust", moves, outsider);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Message(), "无权限操作账户8001");
  EXPECT_EQ(s.Lots(), divided);

  // f1 should have taken all 4 lots: its position is gone, f2's is back to 4.
  r = api.Call("POST", "/v1/delivery-adjust", moves, admin);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Message(), "调整成功");
  // A positive adjust_volume means more lots delivered and fewer held: f1 goes from 2 held to 0,
  // f2 from 2 to 4.
  EXPECT_EQ(s.Lots(), (std::vector<std::pair<std::string, int>>{{"f2", 4}}));
  r = api.Call("POST", "/v1/get-delivery-schema", "", admin);
  // Without the clear, a row missing from the second reply would keep its old volume.
  volumes.clear();
  for (const auto& row : r.json["datas"].GetArray()) volumes[row["user_key"].GetString()] = row["volume"].GetInt64();
  // The deliveries move the opposite way to the positions: f1 2 + 2 = 4, f2 2 - 2 = 0. The
  // backend's 4 stay, and f2 keeps its row at 0.
  EXPECT_EQ(volumes, (std::map<std::string, int64_t>{{"8001", 4}, {"f1", 4}, {"f2", 0}}));
}

INSTANTIATE_TEST_SUITE_P(Databases, AdminDeliveryRoutes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
}  // namespace lm::server_test
