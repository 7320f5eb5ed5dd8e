// Dividing a backend account's delivery among its front accounts, by ratio after an upload and
// by an adjustment schema, on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "settlement/settlement_test_fixture.h"

#include "allocation/front_account_delivery_processor.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "rates/front_traders.h"
#include "trade_core/trade_paths.h"

namespace lm::testing {
namespace {

using hwlib::future::Direction;
using Rows = std::vector<std::vector<std::string>>;

// One front account's cu2605 holding to seed. Either side may be 0, and an account may hold both
// sides at once.
struct Held {
  std::string user;
  int long_lots = 0;
  int short_lots = 0;
};

// Each test seeds settlement rows, runs the processor or the adjustment, then compares three
// views: the stored rows, the error text and the live front core. The users, the trade modes and
// the front core come from the base fixture.
class DeliveryTest : public SettlementFixture {
 protected:
  // The backend trader goes last, after the front accounts mapped to its backend account. Fronts()
  // depends on that place, because it drops the last entry to leave the front accounts alone.
  DBFrontCore::Traders Traders() {
    auto traders = GetFrontTradersByBackendAccount(*users_, *modes_, BackendAccountIdOfTrader(*users_, *backend_, "8001"));
    traders.push_back(users_->GetTrader("8001"));
    return traders;
  }
  DBFrontCore::Traders Fronts() {
    auto traders = Traders();
    traders.pop_back();
    return traders;
  }

  // Builds a speculative position. Margin and profit are proportional to the lots, and the short
  // side loses what an equal long side would gain.
  static std::shared_ptr<LmPosition> Position(const std::string& user, const std::string& ins, int long_lots,
                                              int short_lots) {
    auto p = std::make_shared<LmPosition>();
    p->user_key = user;
    p->investor_id = user;
    p->exchange_id = "SHFE";
    p->instrument_id = ins;
    // Long lots split between today and earlier days, so that both counters are taken.
    p->subpos_long_spec.volume_today = long_lots / 2;
    // History takes the remainder of the halving, so odd counts put the extra lot there: 3 lots
    // become 1 of today and 2 of history, and a single lot is history only.
    p->subpos_long_spec.volume_his = long_lots - long_lots / 2;
    p->subpos_long_spec.margin = 100.0 * long_lots;
    p->subpos_long_spec.position_profit = 10.0 * long_lots;
    p->subpos_long_spec.open_price = 70000;
    p->subpos_short_spec.volume_his = short_lots;
    p->subpos_short_spec.margin = 100.0 * short_lots;
    p->subpos_short_spec.position_profit = -10.0 * short_lots;
    p->subpos_short_spec.open_price = 70000;
    return p;
  }

  // The account key also serves as the second name. The trader must exist, because its id is read
  // without a check.
  std::shared_ptr<LmAccount> Account(const std::string& user) {
    auto a = std::make_shared<LmAccount>();
    InitAccount(user, user, users_->GetTrader(user)->id, a);
    a->pre_balance = 1e6;
    RegulateAccount(a);
    return a;
  }

  // The day's SETTLE snapshot as the upload leaves it: front accounts holding cu2605 (and a
  // day's deposit of 500 for f1, already in its account), the archive of their positions, and
  // the backend account's delivery.
  void Seed(int day, const std::vector<Held>& held, Direction side, int64_t lots, bool deposit = true) {
    // An ASSERT in here ends only this helper, not the calling test, so a failed seed shows up
    // again in the caller's own checks.
    auto fronts = std::make_shared<FrontCoreSnap>();
    for (const char* user : {"f1", "f2", "f3"}) fronts->accounts.insert(Account(user));
    for (const auto& h : held) fronts->positions.insert(Position(h.user, "cu2605", h.long_lots, h.short_lots));
    // A second instrument that no delivery in these tests names. It shows that taking lots leaves
    // the account's other positions alone.
    fronts->positions.insert(Position("f1", "rb2605", 2, 0));
    if (deposit) {
      auto t = std::make_shared<LmTransfer>();
      t->trading_day = day;
      t->trader_id = users_->GetTrader("f1")->id;
      t->transaction_type = TransferTransactionType::DEPOSIT;
      t->amount = 500;
      fronts->transfers.insert(t);
      // The transfer row and the account's deposit field must agree. Tests can then tell whether
      // the 500 is counted once or again.
      for (auto& a : fronts->accounts) {
        if (a->UserKey() == "f1") a->deposit = 500;
      }
    }
    std::string err;
    DBFrontCore store(t_->handle());
    ASSERT_TRUE(store.SaveFrontAccountSettlementSnapByMonitor(day, fronts, Fronts(), &err)) << err;
    ASSERT_TRUE(store.ArchivePositionSnap(Fronts(), day, &err)) << err;

    auto backend = std::make_shared<FrontCoreSnap>();
    backend->accounts.insert(Account("8001"));
    // With lots at 0 the backend account is stored without a delivery, which is how the two-day
    // test seeds its later day.
    if (lots > 0) {
      auto d = std::make_shared<LmDelivery>();
      d->user_key = "8001";
      d->delivery_day = day;
      d->trading_day = day;
      d->exchange_id = "SHFE";
      d->instrument_id = "cu2605";
      d->direction = side;
      d->volume = lots;
      // The fraction is below a cent on purpose: the front accounts' rows are expected to carry
      // exactly 70000.
      d->price = 70000.004;
      // This comes to 70000 per lot, so 3 lots give 210000 and 4 lots give 280000.
      d->amount = 350000.0 * static_cast<double>(lots) / 5;  // 5 lots of 5 tons
      d->commission = 10.01 * static_cast<double>(lots);
      d->margin = 0;
      d->profit = 3.33;
      d->group_id = static_cast<int32_t>(users_->GetGroup("proxy")->id);
      backend->deliveries.insert(d);
    }
    ASSERT_TRUE(store.SaveSettlementSnapByMonitor(day, backend, users_->GetTrader("8001"), &err)) << err;
  }

  std::unique_ptr<FrontAccountDeliveryProcessor> Processor(int day) {
    return FrontAccountDeliveryProcessor::Create(day, "8001", front_, users_, t_->handle(), t_->logger);
  }
  std::unique_ptr<DeliverySchemaAdjustment> Adjustment() {
    return DeliverySchemaAdjustment::Create(front_, users_, t_->handle(), md_, modes_, backend_, t_->logger);
  }

  // The route's steps after the backend account's snapshot was stored.
  bool Upload(int day, std::string* err, const FrontAccountDeliveryProcessor::AbnormalOrders& abnormal = {}) {
    auto snap = std::make_shared<FrontCoreSnap>();
    DBFrontCore store(t_->handle());
    if (!store.LoadSettlementSnapForMonitor(day, snap, Traders(), err)) return false;
    auto processor = Processor(day);
    return processor->CheckAutoAdjustDeliverySchema(snap, abnormal, err) &&
           processor->InputSettlementSnap(snap, Traders(), err) && processor->SaveSettlementSnap(err);
  }

  Rows Deliveries() { return Dump("DeliveryLog", "user_key, volume, amount, commission"); }
  // Emptied positions and the backend account's own rows are filtered out, so an account that
  // delivers its last lot vanishes from this list. Trading days are not told apart.
  Rows Lots() {
    Rows rows;
    std::string err;
    EXPECT_TRUE(t_->Exec("SELECT user_key, instrument_id, direction, volume_today, volume_his FROM \"PositionSnap\" "
                         "WHERE volume > 0 AND user_key <> '8001' ORDER BY user_key, instrument_id, direction",
                         &rows, &err))
        << err;
    return rows;
  }
  // Tests index these columns by position: 1 is deposit, 2 withdraw, 3 delivery payment and 5
  // close profit. Row 0 is the backend account and row 1 is f1, so a change of columns or order
  // breaks those checks.
  Rows Money() {
    return Dump("AccountSnap", "user_key, deposit, withdraw, delivery_payment, delivery_commission, close_profit, "
                               "position_profit, balance");
  }
  Rows Transfers() { return Dump("TransferRecord", "trader_id, transaction_type, amount, description"); }

  // Reads the account held in the front core's memory, not the stored snapshot. Null when the core
  // has no such record, so callers assert on it before use.
  std::shared_ptr<const LmAccount> CoreAccount(const std::string& user) {
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(user, 0, "CNY"));
    return node ? node->content : nullptr;
  }
  // The key joins account, a zero, exchange and instrument, as in f1|0|SHFE.cu2605. A position
  // without lots can still be found under it.
  std::shared_ptr<const LmPosition> CorePosition(const std::string& user, const std::string& ins) {
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmPosition>(user + "|0|SHFE." + ins);
    return node ? node->content : nullptr;
  }
};

double Num(const std::string& text) { return std::stod(text); }

// Each case starts from emptied tables, but the front core is shared by all the cases and is not
// reset between them.
TEST_P(DeliveryTest, RatioTable) {
  struct Case {
    std::string name;
    int a, b;
    int64_t lots;
    // Lots each account is expected to deliver. Only the first of the two is tested for the
    // refusal mark.
    int64_t want_a, want_b;  // -1: refused
    std::string refusal;
  };
  const std::vector<Case> cases = {
      // 2.25 and 0.75 truncate to 2 and 0; the lot lost goes to f1, which has room.
      {"a 3 + b 1, 3 lots", 3, 1, 3, 3, 0, ""},
      // 0.67 and 3.33 truncate to 0 and 3; the lot lost goes to f1 first.
      {"a 1 + b 5, 4 lots", 1, 5, 4, 1, 3, ""},
      {"all lots", 3, 2, 5, 3, 2, ""},
      {"10 lots against 5 held", 3, 2, 10, -1, -1, "交割手数大于现有持仓手数"},
      {"nobody holds the side", 0, 0, 2, -1, -1, "交割合约没有可分配的持仓"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* table : {"AccountSnap", "PositionSnap", "PositionDeliveryDetail", "DeliveryLog", "TransferRecord"}) {
      ASSERT_TRUE(t_->Exec(std::string("DELETE FROM \"") + table + "\""));
    }
    // f1 also holds one short lot. It must survive a long-side delivery, and in the last case it
    // is the only cu2605 lot held, which proves that the opposite side does not count.
    std::vector<Held> held{{"f1", c.a, 1}, {"f2", c.b, 0}};
    Seed(kDay, held, Direction::BUY, c.lots);
    const Rows before_lots = Lots();
    const Rows before_money = Money();
    std::string err;
    const bool ok = Upload(kDay, &err);
    // A refused division must leave lots and money as seeded, and the delivery log with the
    // backend account's row alone.
    if (c.want_a < 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, c.refusal);
      EXPECT_EQ(Lots(), before_lots);
      EXPECT_EQ(Money(), before_money);
      EXPECT_EQ(Dump("DeliveryLog", "user_key"), (Rows{{"8001"}}));
      continue;
    }
    ASSERT_TRUE(ok) << err;
    const Rows logs = Dump("DeliveryLog", "user_key, volume, amount, commission, price");
    // An account whose share is zero still gets a row. In the first case f2 delivers nothing, yet
    // a row with volume 0 is expected.
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0][0], "8001");
    EXPECT_EQ(logs[1][0], "f1");
    EXPECT_EQ(logs[1][1], std::to_string(c.want_a));
    EXPECT_EQ(logs[2][0], "f2");
    EXPECT_EQ(logs[2][1], std::to_string(c.want_b));
    // Every share but the last rounds to cents; the last takes the rest of the backend's money.
    const double amount = 350000.0 * static_cast<double>(c.lots) / 5;
    // In the second case f1 has 1 of 4 lots and the backend's amount is 280000, so its share is
    // 70000.
    EXPECT_DOUBLE_EQ(Num(logs[1][2]), std::round(static_cast<double>(c.want_a) * amount / c.lots * 100) / 100);
    // The shares must add up to the backend's amount, so rounding may neither lose nor create
    // money.
    EXPECT_NEAR(Num(logs[1][2]) + Num(logs[2][2]), amount, 1e-6);
    EXPECT_NEAR(Num(logs[1][3]) + Num(logs[2][3]), 10.01 * static_cast<double>(c.lots), 1e-6);
    EXPECT_DOUBLE_EQ(Num(logs[1][4]), 70000);
    // Lots leave the long side, today's first; f1's short lot and rb2605 stay.
    Rows want;
    // Computes the expected remainder apart from the code under test. With 5 lots held and 3
    // taken, 2 of today and 3 of history are the start; today gives 2, history gives 1, and 0 and
    // 2 remain.
    auto lots_of = [](int total, int64_t taken) {
      int today = total / 2, his = total - total / 2;
      int64_t n = taken;
      const int64_t t = std::min<int64_t>(today, n);
      today -= static_cast<int>(t);
      n -= t;
      his -= static_cast<int>(std::min<int64_t>(his, n));
      return std::make_pair(today, his);
    };
    auto [a_today, a_his] = lots_of(c.a, c.want_a);
    auto [b_today, b_his] = lots_of(c.b, c.want_b);
    // A fully delivered position must be left out here, because Lots() lists only rows with
    // volume.
    if (a_today + a_his > 0) want.push_back({"f1", "cu2605", "BUY", std::to_string(a_today), std::to_string(a_his)});
    want.push_back({"f1", "cu2605", "SELL", "0", "1"});
    want.push_back({"f1", "rb2605", "BUY", "1", "1"});
    if (b_today + b_his > 0) want.push_back({"f2", "cu2605", "BUY", std::to_string(b_today), std::to_string(b_his)});
    EXPECT_EQ(Lots(), want);
    // f1 pays its share; its earlier deposit is not counted again.
    const Rows money = Money();
    ASSERT_EQ(money[1][0], "f1");
    EXPECT_DOUBLE_EQ(Num(money[1][1]), 500);
    EXPECT_DOUBLE_EQ(Num(money[1][2]), Num(logs[1][2]));
    EXPECT_DOUBLE_EQ(Num(money[1][3]), Num(logs[1][2]));
    // The commission shows up as a loss in close profit: 3 delivered lots at 10.01 each give
    // -30.03.
    EXPECT_NEAR(Num(money[1][5]), -Num(logs[1][3]), 1e-6);
    // The live front core holds what was stored: f2's emptied position without lots.
    auto core = CoreAccount("f1");
    ASSERT_TRUE(core);
    EXPECT_DOUBLE_EQ(core->withdraw, Num(logs[1][2]));
    // Of the accepted cases only "all lots" takes everything from f2. The position must then still
    // exist in the core with zero lots rather than keep its old count.
    if (c.want_b == c.b) {
      auto emptied = CorePosition("f2", "cu2605");
      ASSERT_TRUE(emptied);
      EXPECT_EQ(emptied->VolumeTotal(), 0);
    }
  }
}

// The side of the delivery decides the way of the money: a buyer withdraws the payment, a seller
// receives it.
TEST_P(DeliveryTest, ASellersPaymentIsADeposit) {
  Seed(kDay, {{"f1", 0, 4}, {"f2", 2, 2}}, Direction::SELL, 3);
  std::string err;
  ASSERT_TRUE(Upload(kDay, &err)) << err;
  // f1 holds 4 of the 6 short lots, f2 2; f2's long lots do not count.
  EXPECT_EQ(Dump("DeliveryLog", "user_key, volume"), (Rows{{"8001", "3"}, {"f1", "2"}, {"f2", "1"}}));
  const Rows money = Money();
  ASSERT_EQ(money[1][0], "f1");
  // f1's 2 of 3 lots bring 140000 of the 210000, on top of the 500 already deposited.
  EXPECT_DOUBLE_EQ(Num(money[1][1]), 500 + 140000);
  EXPECT_DOUBLE_EQ(Num(money[1][2]), 0);
  const long f1 = users_->GetTrader("f1")->id;
  const Rows transfers = Transfers();
  ASSERT_EQ(transfers.size(), 3u);
  // Amount and text are taken from the row itself, so this line compares only the account and the
  // transaction type. The next two checks cover the rest.
  EXPECT_EQ(transfers[0], (Rows{{std::to_string(f1), "DELIVERYDEPOSIT", transfers[0][2], transfers[0][3]}}[0]));
  EXPECT_DOUBLE_EQ(Num(transfers[0][2]), 140000);
  EXPECT_EQ(transfers[0][3], "f1交割货款 :  入金 140000.000000 cu2605");
  EXPECT_EQ(transfers[1][1], "DEPOSIT");
}

// The first upload takes f1's 3 lots and leaves just f2's single one. A second upload that divided
// over those remains would be refused, 3 lots against 1, so it has to begin from the holdings
// before the delivery.
TEST_P(DeliveryTest, ARepeatedUploadLeavesTheRowsOfOne) {
  Seed(kDay, {{"f1", 3, 0}, {"f2", 1, 0}}, Direction::BUY, 3);
  std::string err;
  ASSERT_TRUE(Upload(kDay, &err)) << err;
  const Rows deliveries = Deliveries();
  const Rows lots = Lots();
  const Rows money = Money();
  const Rows transfers = Transfers();
  ASSERT_TRUE(Upload(kDay, &err)) << err;
  EXPECT_EQ(Deliveries(), deliveries);
  EXPECT_EQ(Lots(), lots);
  EXPECT_EQ(Money(), money);
  EXPECT_EQ(Transfers(), transfers);
  // The live account must not withdraw twice either: it still equals the payment stored by the
  // first upload.
  EXPECT_EQ(CoreAccount("f1")->withdraw, Num(money[1][2]));

  // An adjustment of the day is replaced too: f1 gives a lot back to f2, then the upload
  // comes again.
  AdjustFrontTraderDeliverySchema schema;
  schema.backend_user_key = "8001";
  schema.delivery_trading_day = kDay;
  schema.exchange_id = "SHFE";
  schema.instrument_id = "cu2605";
  schema.direction = Direction::BUY;
  // The changes add up to zero: f1's delivered lots go from 3 to 2 and f2's from 0 to 1.
  schema.adjust_schema = {{"f1", -1}, {"f2", 1}};
  ASSERT_TRUE(Adjustment()->ApplyDeliverySchema(schema, Fronts(), &err)) << err;
  // Proves that the adjustment really changed the rows. Without this, the comparison after the
  // next upload would pass even if nothing had needed replacing.
  EXPECT_NE(Lots(), lots);
  EXPECT_NE(Money(), money);
  ASSERT_TRUE(Upload(kDay, &err)) << err;
  EXPECT_EQ(Deliveries(), deliveries);
  EXPECT_EQ(Lots(), lots);
  EXPECT_EQ(Money(), money);
  EXPECT_EQ(Transfers(), transfers);
}

TEST_P(DeliveryTest, RefusalsStoreNothing) {
  Seed(kDay, {{"f1", 3, 0}, {"f2", 1, 0}}, Direction::BUY, 3);
  // Makes a one-entry map with an abnormal cu2605 order on the given side. The map key is the same
  // as the entry's id.
  auto abnormal = [](Direction d) {
    auto node = std::make_shared<hwlib::ContentNode<hwlib::future::Order>>("o1");
    auto order = std::make_shared<hwlib::future::Order>();
    order->instrument_id = "cu2605";
    order->direction = d;
    node->content = order;
    auto a = std::make_shared<AbnormalOrder>();
    a->id = 1;
    a->order = node;
    return FrontAccountDeliveryProcessor::AbnormalOrders{{1, a}};
  };
  const Rows before = Lots();
  std::string err;
  // The order is on the side being delivered, so the automatic division must stop before it stores
  // anything.
  EXPECT_FALSE(Upload(kDay, &err, abnormal(Direction::BUY)));
  EXPECT_EQ(err, "交割合约存在异常订单未处理，无法自动调整交割");
  EXPECT_EQ(Lots(), before);

  // An earlier day is not the front core's: the adjustment route carries it.
  front_->SetStatus(kDay + 1, CoreStatus::SETTLED, nullptr);
  EXPECT_FALSE(Upload(kDay, &err));
  EXPECT_EQ(err, "非当日结算数据, 请使用交割调整");
  // The right day is not enough: the core must also be settled. While it is trading, the same
  // refusal is expected.
  front_->SetStatus(kDay, CoreStatus::TRADING, nullptr);
  EXPECT_FALSE(Upload(kDay, &err));
  EXPECT_EQ(err, "非当日结算数据, 请使用交割调整");
  EXPECT_EQ(Lots(), before);
  EXPECT_EQ(Dump("DeliveryLog", "user_key"), (Rows{{"8001"}}));

  front_->SetStatus(kDay, CoreStatus::SETTLED, nullptr);
  // This comes last because it succeeds and stores rows, which would spoil the unchanged-rows
  // checks above.
  ASSERT_TRUE(Upload(kDay, &err, abnormal(Direction::SELL))) << err << ": the other side passes";
}

// ---- schema path ----

AdjustFrontTraderDeliverySchema Schema(std::vector<AdjustDeliverySchema> lines, int day = kDay) {
  AdjustFrontTraderDeliverySchema s;
  s.backend_user_key = "8001";
  s.delivery_trading_day = day;
  s.exchange_id = "SHFE";
  s.instrument_id = "cu2605";
  s.direction = Direction::BUY;
  s.adjust_schema = std::move(lines);
  return s;
}

// Validation is tested without seeded positions or deliveries, so these verdicts cannot depend on
// the accounts' lots.
TEST_P(DeliveryTest, SchemaChecks) {
  struct Case {
    std::string name;
    std::vector<AdjustDeliverySchema> lines;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "交割调整方案中的交割手数不能为0"},
      {"unbalanced", {{"f1", 2}, {"f2", -1}}, "交割调整方案中的交割手数不平衡"},
      {"only positive", {{"f1", 2}}, "交割调整方案中的交割手数不能为0"},
      {"unknown account", {{"f1", 2}, {"nobody", -2}}, "交割调整方案中的前端账户不存在"},
      {"another backend's account", {{"f1", 2}, {"g1", -2}}, "交割调整方案中的前端账户与后端账户不匹配"},
      {"huge", {{"f1", INT64_MAX}, {"f2", INT64_MIN}}, "交割调整方案中的交割手数不平衡"},
  };
  auto p = Adjustment();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_FALSE(p->IsDeliverySchemaValid(Schema(c.lines), &err));
    EXPECT_EQ(err, c.want);
  }
  std::string err;
  EXPECT_TRUE(p->IsDeliverySchemaValid(Schema({{"f1", 2}, {"f3", -2}}), &err)) << err << ": inherited group";
  auto other = Schema({{"f1", 2}, {"f2", -2}});
  // The same two accounts pass under 8001, so here the backend account alone causes the refusal.
  other.backend_user_key = "9001";
  EXPECT_FALSE(p->IsDeliverySchemaValid(other, &err));
  EXPECT_EQ(err, "交割调整方案中的前端账户与后端账户不匹配");
}

// A change to an earlier delivery day must be carried into the later day as well, and both days
// are stored together or not at all.
TEST_P(DeliveryTest, SchemaOverTwoDaysInOneTransaction) {
  // The delivery of 4 lots on kDay gave f1 and f2 2 each; the front core has moved on to
  // kDay + 1, which opened with their 2 remaining lots.
  Seed(kDay, {{"f1", 4, 0}, {"f2", 4, 0}}, Direction::BUY, 4);
  std::string err;
  ASSERT_TRUE(Upload(kDay, &err)) << err;
  // The later day's front rows, and the backend account's own row that prices the lots given back.
  auto seed_later_day = [&] {
    Seed(kDay + 1, {{"f1", 2, 0}, {"f2", 2, 0}}, Direction::BUY, 0, false);
    auto backend = std::make_shared<FrontCoreSnap>();
    backend->accounts.insert(Account("8001"));
    backend->positions.insert(Position("8001", "cu2605", 4, 0));
    DBFrontCore store(t_->handle());
    ASSERT_TRUE(store.SaveSettlementSnapByMonitor(kDay + 1, backend, users_->GetTrader("8001"), &err)) << err;
  };
  seed_later_day();
  front_->SetStatus(kDay + 1, CoreStatus::SETTLED, nullptr);
  // The delivery log comes first, so its three rows, one each for 8001, f1 and f2, can be cut from
  // the front of the list later.
  auto state = [&] {
    Rows all = Dump("DeliveryLog", "trading_day, user_key, volume, amount");
    for (auto part : {Dump("PositionSnap", "trading_day, user_key, instrument_id, direction, hedge_type, volume"),
                      Money(), Transfers()}) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  };
  const Rows before = state();

  // More lots than f1 has left, and a later day that cannot be applied: nothing is stored,
  // the delivery day included.
  EXPECT_FALSE(Adjustment()->ApplyDeliverySchema(Schema({{"f1", 3}, {"f2", -3}}), Fronts(), &err));
  EXPECT_EQ(err, "交割手数大于现有持仓手数");
  // Without f2's account row the later day cannot be worked out, while the delivery day on its own
  // still could be.
  ASSERT_TRUE(t_->Exec("DELETE FROM \"AccountSnap\" WHERE user_key = 'f2' AND trading_day = " +
                       TradingDayToString(kDay + 1, GetParam() == db::testing::Backend::kPostgres)));
  EXPECT_FALSE(Adjustment()->ApplyDeliverySchema(Schema({{"f1", 2}, {"f2", -2}}), Fronts(), &err));
  EXPECT_EQ(err, "前端账户结算资金截面不存在");
  // Only the delivery log is compared, because this test has itself removed an account row and the
  // full state differs until the day is seeded again.
  EXPECT_EQ(Dump("DeliveryLog", "trading_day, user_key, volume, amount"),
            Rows(before.begin(), before.begin() + 3));
  seed_later_day();
  EXPECT_EQ(state(), before);

  // The later day's save fails at its last step: the delivery day's rows, written first in the
  // same transaction, go with it.
  const bool pg = GetParam() == db::testing::Backend::kPostgres;
  // The trigger rejects new delivery rows of the later day alone. PostgreSQL needs a separate
  // function for it, while SQLite takes the body inline and is matched against both text forms of
  // the day.
  if (pg) {
    ASSERT_TRUE(t_->Exec("CREATE OR REPLACE FUNCTION refuse_day() RETURNS trigger AS $$ BEGIN IF "
                         "NEW.trading_day::text = '2026-12-18' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; "
                         "END; $$ LANGUAGE plpgsql",
                         nullptr, &err))
        << err;
    ASSERT_TRUE(t_->Exec("CREATE TRIGGER refuse_day BEFORE INSERT ON \"DeliveryLog\" FOR EACH ROW EXECUTE FUNCTION "
                         "refuse_day()",
                         nullptr, &err))
        << err;
  } else {
    ASSERT_TRUE(t_->Exec("CREATE TRIGGER refuse_day BEFORE INSERT ON [DeliveryLog] WHEN CAST(NEW.trading_day AS TEXT) "
                         "IN ('20261218', '2026-12-18') BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, &err))
        << err;
  }
  EXPECT_FALSE(Adjustment()->ApplyDeliverySchema(Schema({{"f1", 2}, {"f2", -2}}), Fronts(), &err));
  // The database's own text has to reach the caller, which also proves that the trigger and not an
  // earlier check stopped the save.
  EXPECT_NE(err.find("refused"), std::string::npos) << err;
  EXPECT_EQ(state(), before);
  // PostgreSQL names the table when a trigger is dropped, SQLite does not. The trigger must go
  // before the adjustment below can succeed.
  ASSERT_TRUE(t_->Exec(pg ? "DROP TRIGGER refuse_day ON \"DeliveryLog\"" : "DROP TRIGGER refuse_day", nullptr, &err))
      << err;

  // f1 should have delivered all 4 lots, f2 none.
  ASSERT_TRUE(Adjustment()->ApplyDeliverySchema(Schema({{"f1", 2}, {"f2", -2}}), Fronts(), &err)) << err;
  // Takes the day as the database prints it, so the expected rows hold for both backends' date
  // formats.
  const std::string d0 = Dump("DeliveryLog", "trading_day")[0][0];
  const Rows logs = Dump("DeliveryLog", "trading_day, user_key, volume");
  ASSERT_EQ(logs.size(), 7u);
  const std::string d1 = logs.back()[0];
  // The adjustment adds its own rows and leaves those of the ratio as they were. On the first day
  // f1 has 2 and 2, f2 has 2 and -2, and the backend's 4 is still the total.
  EXPECT_EQ(logs, (Rows{{d0, "8001", "4"}, {d0, "f1", "2"}, {d0, "f1", "2"}, {d0, "f2", "-2"}, {d0, "f2", "2"},
                        {d1, "f1", "2"}, {d1, "f2", "-2"}}));
  Rows lots;
  ASSERT_TRUE(t_->Exec("SELECT trading_day, user_key, volume_today + volume_his FROM \"PositionSnap\" WHERE "
                       "instrument_id = 'cu2605' AND volume > 0 ORDER BY trading_day, user_key",
                       &lots, &err))
      << err;
  // On the first day f2 is back to 4 lots, 4 less 2 plus 2, and f1 has none left and drops out.
  // The later day ends with the same holdings.
  EXPECT_EQ(lots, (Rows{{d0, "f2", "4"}, {d1, "8001", "4"}, {d1, "f2", "4"}}));
  // f1 pays for 2 more lots, f2 is paid back for 2, on both days.
  const double two_lots = 350000.0 * 4 / 5 / 2;
  const long f1 = users_->GetTrader("f1")->id;
  const long f2 = users_->GetTrader("f2")->id;
  Rows transfers;
  ASSERT_TRUE(t_->Exec("SELECT trading_day, trader_id, transaction_type, amount FROM \"TransferRecord\" "
                       "WHERE transaction_type <> 'DEPOSIT' ORDER BY trading_day, trader_id, transaction_type, amount",
                       &transfers, &err))
      << err;
  ASSERT_EQ(transfers.size(), 6u);
  int deposits = 0;
  for (const auto& t : transfers) {
    EXPECT_DOUBLE_EQ(Num(t[3]), two_lots);
    if (t[2] == "DELIVERYDEPOSIT") {
      ++deposits;
      EXPECT_EQ(t[1], std::to_string(f2));
    } else {
      EXPECT_EQ(t[2], "DELIVERYWITHDRAW");
    }
  }
  // The ratio's two payments and f1's of the adjustment on kDay, f1's on kDay + 1; f2's
  // refunds on both days.
  EXPECT_EQ(deposits, 2);
  EXPECT_EQ(std::count_if(transfers.begin(), transfers.end(),
                          [&](const auto& t) { return t[1] == std::to_string(f1); }),
            3);
  // The front core's day is entered: f1's position emptied, f2's back to 4 lots.
  ASSERT_TRUE(CorePosition("f1", "cu2605"));
  EXPECT_EQ(CorePosition("f1", "cu2605")->VolumeTotal(), 0);
  ASSERT_TRUE(CorePosition("f2", "cu2605"));
  EXPECT_EQ(CorePosition("f2", "cu2605")->VolumeLong(), 4);
  // The live account holds the later day's refund alone. Adding the delivery day's refund to it
  // would give 280000.
  EXPECT_DOUBLE_EQ(CoreAccount("f2")->deposit, two_lots);
}

// The default schema covers the year up to the core's day and keeps only days on which the backend
// account itself delivered. A leap day is used because the same date does not exist a year
// earlier.
TEST_P(DeliveryTest, DefaultSchemaMergesTheBackendsDeliveryDay) {
  const int leap_day = 20280229;
  front_->SetStatus(leap_day, CoreStatus::SETTLED, nullptr);
  const int proxy = static_cast<int>(users_->GetGroup("proxy")->id);
  const int proxy2 = static_cast<int>(users_->GetGroup("proxy2")->id);
  // Amounts are proportional to lots, so merged rows can be checked by their sums. Trading day and
  // delivery day are set equal.
  auto row = [](const std::string& user, int group, int day, int64_t lots) {
    DbDeliveryLog r;
    r.user_key = user;
    r.group_id = group;
    r.trading_day = r.delivery_day = day;
    r.exchange_id = "SHFE";
    r.instrument_id = "cu2605";
    r.direction = Direction::BUY;
    r.volume = lots;
    r.amount = 1000.0 * static_cast<double>(lots);
    r.commission = 0.5 * static_cast<double>(lots);
    return r;
  };
  // The year back from 29 February 2028 starts on 28 February 2027; proxy's backend delivered
  // then, proxy2's a day before the window.
  std::vector<DbDeliveryLog> rows = {
      row("8001", proxy, 20270228, 5),  row("f1", proxy, 20270228, 3), row("f1", proxy, 20270301, 7),
      row("f1", proxy, 20270228, 2),    row("f2", proxy, 20270227, 1), row("9001", proxy2, 20270227, 1),
      row("g1", proxy2, 20270227, 1),   row("f2", proxy, 20280301, 4),
  };
  std::string err;
  ASSERT_TRUE(t_->db().BatchInsert(rows, &err)) << err;
  std::vector<DbDeliveryLog> schema;
  ASSERT_TRUE(Adjustment()->GenerateDeliverySchema(&schema, &err)) << err;
  std::map<std::string, std::pair<int64_t, double>> got;
  // A later row of the same account would overwrite the earlier one, so unmerged rows would show 3
  // or 2 lots for f1 instead of 5.
  for (const auto& r : schema) got[r.user_key] = {r.volume, r.amount};
  EXPECT_EQ(got, (std::map<std::string, std::pair<int64_t, double>>{{"8001", {5, 5000}}, {"f1", {5, 5000}}}));
}

// Runs each test once per database, which is why the tests branch on the parameter wherever SQL or
// date text differs.
INSTANTIATE_TEST_SUITE_P(Backends, DeliveryTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm::testing
