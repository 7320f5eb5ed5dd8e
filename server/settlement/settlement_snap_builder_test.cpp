/*
 * Runs hand-written monitoring archives through the unzipper into a settlement builder and
 * compares the result with figures worked out from the archive's rows and the database. SetUp
 * seeds the account and price rows, Data gives a minimal archive that a test extends, and Build
 * turns it into a builder plus a success flag and an error text. The seeded rows must exist before
 * Build runs, because exchange, product, multiple and previous settlement price come from them and
 * not from the archive. Tests then read the snapshot, and some go on to enter it into the front
 * core or save it to the database.
 */
#include "settlement/settlement_test_fixture.h"

#include "db_tables/order_tables.h"
#include "front_core/db_front_core.h"
#include "settlement/settlement_snap_builder.h"
#include "tools/monitoring_archive.h"

namespace lm {
namespace {

using hwlib::extension::MonitoringDataUnzipper;
using lm::tools::MonitoringArchive;

using testing::kDay;
// The day before kDay (20261217) on which 8001 has an account row. The instrument price rows are
// stored under this day only.
constexpr int kPrevDay = 20261216;

// Adds the history a build looks up to the shared settlement fixture: two settled days for 8001
// and one price row each for rb2605 and cu2605.
class SnapBuilderTest : public testing::SettlementFixture {
 protected:
  // The base SetUp can stop early, and a fatal failure there returns only from the base function.
  // Without the check below, users_ could still be null when it is used.
  void SetUp() override {
    SettlementFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    backend_trader_ = users_->GetTrader("8001");
    // The backend account settled the day before and the day itself.
    for (int day : {kPrevDay, kDay}) {
      auto account = std::make_shared<LmAccount>();
      account->user_key = "8001";
      account->currency = "CNY";
      std::string err;
      ASSERT_TRUE(DBFrontCore(t_->handle()).SaveAccountSnapForTraders(day, {backend_trader_}, {account}, &err)) << err;
    }
    AddSettleRow(kPrevDay, "rb2605", "SHFE", "rb", 10, 3500);
    AddSettleRow(kPrevDay, "cu2605", "SHFE", "cu", 5, 70000);
  }

  // Stores the row under user "someone", so tests that find the instrument also show that the
  // lookup does not depend on 8001 holding it. The function returns void because ASSERT_TRUE needs
  // that.
  void AddSettleRow(int day, const std::string& instrument, const std::string& exchange, const std::string& product,
                    int multiple, double price) {
    DbPositionSnap row;
    row.trading_day = day;
    row.snap_type = SnapClass::SETTLE;
    row.user_key = "someone";
    row.exchange_id = exchange;
    row.instrument_id = instrument;
    row.product_id = product;
    row.volume_multiple = multiple;
    row.price_decs = 1;
    row.snap_price = price;
    std::string err;
    ASSERT_TRUE(t_->db().Insert(row, &err)) << err;
  }

  // Returns a fresh copy on each call, so a test or a refusal case can change its archive without
  // affecting another.
  static MonitoringArchive Data() {
    MonitoringArchive a;
    a.account_id = "8001";
    a.trading_day = kDay;
    // pre_balance, balance, available, risk_ratio, close_profit, float_profit, premium
    a.account = {"1000000", "1005000", "900000", "0.1", "3000", "-200", "12"};
    return a;
  }

  // Hands the outcome back through ok and err instead of asserting, so refusals can be tested too.
  // The builder takes its day from the archive, which lets a case move both together.
  std::unique_ptr<SettlementSnapBuilder> Build(const MonitoringArchive& a, bool* ok, std::string* err) {
    MonitoringDataUnzipper u;
    EXPECT_TRUE(u.UnzipBuffer(lm::tools::WriteMonitoringArchive(a))) << u.GetErrorMsg();
    auto builder = std::make_unique<SettlementSnapBuilder>(a.trading_day, "8001", front_, t_->handle(), users_, t_->logger);
    *ok = builder->InputMonitorData(u.GetData(), {users_->GetTrader("f1"), backend_trader_}, err);
    return builder;
  }

  // A wrong size is a non-fatal failure, and an empty set yields null, so callers assert the
  // pointer before they use it.
  template <class T>
  static std::shared_ptr<T> Only(const SnapType<T>& set) {
    EXPECT_EQ(set.size(), 1u);
    return set.empty() ? nullptr : *set.begin();
  }

  std::shared_ptr<Trader> backend_trader_;
};

TEST_P(SnapBuilderTest, AccountOnlyData) {
  bool ok = false;
  std::string err;
  auto b = Build(Data(), &ok, &err);
  ASSERT_TRUE(ok) << err;
  auto snap = b->GetSettlementSnap();
  EXPECT_TRUE(snap->positions.empty() && snap->transfers.empty() && snap->deliveries.empty() && snap->closes.empty());
  auto a = Only(snap->accounts);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->UserKey(), "8001");
  EXPECT_EQ(a->Currency(), "CNY");
  EXPECT_TRUE(a->is_real_account);
  EXPECT_EQ(a->lm_account_id, backend_trader_->id);
  EXPECT_DOUBLE_EQ(a->close_profit, 3000);
  EXPECT_DOUBLE_EQ(a->client_equity, 1005000);
  EXPECT_DOUBLE_EQ(a->deposit + a->withdraw + a->commission + a->margin + a->position_profit, 0);
  EXPECT_FALSE(b->HasDelivery());
  // Has to run before UpdateMemoryDB: the same key is absent here and present afterwards, which
  // shows that the update alone enters the account.
  EXPECT_EQ(front_->GetDb()->GetReader(0)->GetNode<LmAccount>(a->GetKey()), nullptr)
      << "building writes nothing into the front core";
  b->UpdateMemoryDB(snap);
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmAccount>(a->GetKey());
  ASSERT_NE(node, nullptr);
  EXPECT_DOUBLE_EQ(node->content->balance, 1005000);
}

TEST_P(SnapBuilderTest, FullDayBuildsEveryRecord) {
  DbTrade open;
  open.user_key = "8001";
  open.trading_day = kPrevDay;
  open.exchange_trade_id = "T-open";
  open.hedge_flag = hwlib::future::OrderHedgeFlag::HEDGE;
  // The copy keeps user, day and hedge flag; only the trade id and the offset differ, so the
  // CLOSE_TODAY expected below can come only from the closing trade.
  DbTrade close = open;
  close.exchange_trade_id = "T-close";
  close.offset = hwlib::future::Offset::CLOSE_TODAY;
  std::string err;
  ASSERT_TRUE(t_->db().Insert(open, &err)) << err;
  ASSERT_TRUE(t_->db().Insert(close, &err)) << err;

  auto a = Data();
  a.transfers = {{"5000", "入金"}, {"0", "零"}, {"-300", "出金"}};
  a.items = {{"A001", "-5", "手续费"}, {"A002", "1000", "卖方货款"}, {"A002", "-700", "买方货款"}, {"B9", "7", "x"}};
  a.positions = {{"rb2605", "BUY", "SPECULATION", "1", "10", "3510", "100", "5"},
                 {"rb2605", "BUY", "SPECULATION", "1", "20", "3520", "200", "7"},
                 {"rb2605", "SELL", "HEDGE", "2", "3600", "3510", "300", "-11"}};
  a.closes = {{"rb2605", "SELL", "2", "T-open", "3400", std::to_string(kDay), "T-close", "3450", "1000", "1000"},
              {"rb2605", "BUY", "1", "T-unknown", "3400", std::to_string(kDay), "T-unknown2", "3450", "-5", "-5"}};
  a.deliveries = {{"cu2605", "BUY", "70100", "350500", "1", "2.5"}, {"cu2605", "SELL", "70200", "351000", "1", "3"}};
  a.delivery_margins = {{"cu2605", "SELL", "17000"}};
  bool ok = false;
  auto b = Build(a, &ok, &err);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(err, "无法获得成交记录") << "an unknown trade leaves its text and the build goes on";
  EXPECT_TRUE(b->HasDelivery());
  auto snap = b->GetSettlementSnap();

  // Positions: the two long speculation records merge (open price (1*20+1*10)/2 = 15).
  auto p = Only(snap->positions);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ExchangeID(), "SHFE");
  EXPECT_EQ(p->product_id, "rb");
  EXPECT_EQ(p->volume_multiple, 10);
  EXPECT_EQ(p->subpos_long_spec.volume_today, 2);
  EXPECT_EQ(p->subpos_long_spec.volume_his, 0);
  EXPECT_DOUBLE_EQ(p->subpos_long_spec.open_price, 15);
  EXPECT_DOUBLE_EQ(p->subpos_long_spec.margin, 300);
  EXPECT_DOUBLE_EQ(p->subpos_long_spec.position_profit, 12);
  // Each record counts with its own open price, not the merged 15: 3500 * 10 + 3500 * 10 = 70000.
  EXPECT_DOUBLE_EQ(p->subpos_long_spec.float_profit, (3510 - 10) * 10.0 + (3520 - 20) * 10.0);
  // The settlement price less the profit per unit: 3520 - 7 / (1 lot * 10) = 3519.3.
  EXPECT_DOUBLE_EQ(p->subpos_long_spec.position_price, 3520 - 7 / 10.0) << "the second record's";
  EXPECT_EQ(p->subpos_short_other.volume_today, 2);
  EXPECT_EQ(p->subpos_long_other.volume_today + p->subpos_short_spec.volume_today, 0);

  // Transfers: three fund transfers (0 is a withdrawal) and the two A002 items.
  std::map<TransferTransactionType, std::vector<double>> transfers;
  for (const auto& t : snap->transfers) {
    transfers[t->transaction_type].push_back(t->amount);
    EXPECT_EQ(t->trader_id, backend_trader_->id);
    EXPECT_EQ(t->trading_day, kDay);
  }
  EXPECT_EQ(transfers[TransferTransactionType::DEPOSIT], std::vector<double>{5000});
  // Two entries, 0 and -300; their amounts are checked through the account's withdraw total below.
  EXPECT_EQ(transfers[TransferTransactionType::WITHDRAW].size(), 2u);
  EXPECT_EQ(transfers[TransferTransactionType::DELIVERYDEPOSIT], std::vector<double>{1000});
  EXPECT_EQ(transfers[TransferTransactionType::DELIVERYWITHDRAW], std::vector<double>{700});

  // Closes: a known opening trade gives its day and hedge, a known closing one its offset.
  ASSERT_EQ(snap->closes.size(), 2u);
  for (const auto& c : snap->closes) {
    // The multiple of 10 comes from the seeded rb2605 row, so 2 lots weigh 20.
    EXPECT_EQ(c->weight, c->volume * 10);
    if (c->open_exchange_trade_id == "T-open") {
      EXPECT_EQ(c->open_trading_day, kPrevDay);
      EXPECT_EQ(c->hedge_type, hwlib::future::PositionHedgeType::HEDGE);
      EXPECT_EQ(c->offset, hwlib::future::Offset::CLOSE_TODAY);
    } else {
      // With no stored trade to ask, the record is kept with day 0, speculation and a plain close.
      EXPECT_EQ(c->open_trading_day, 0);
      EXPECT_EQ(c->hedge_type, hwlib::future::PositionHedgeType::SPECULATION);
      EXPECT_EQ(c->offset, hwlib::future::Offset::CLOSE);
    }
  }

  // Deliveries: group ids 1 and 2 on an empty table; margin only where a margin record matches.
  std::map<int, std::shared_ptr<LmDelivery>> deliveries;
  // Keying by group id makes the checks independent of the set's order. Two deliveries sharing an
  // id would collapse into one entry and fail the size check.
  for (const auto& d : snap->deliveries) deliveries[d->group_id] = d;
  ASSERT_EQ(deliveries.size(), 2u);
  // operator[] would insert a null pointer for a missing id, and the lines below dereference it.
  ASSERT_TRUE(deliveries.count(1) && deliveries.count(2));
  EXPECT_EQ(deliveries[1]->direction, hwlib::future::Direction::BUY);
  EXPECT_DOUBLE_EQ(deliveries[1]->margin, 0);
  EXPECT_DOUBLE_EQ(deliveries[2]->margin, 17000);
  // 70000 is the cu2605 price seeded for the previous day and 5 its multiple, so the profit is
  // 500.
  EXPECT_DOUBLE_EQ(deliveries[1]->profit, 5 * (70100 - 70000.0));
  EXPECT_EQ(deliveries[1]->exchange_id, "SHFE");

  auto acc = Only(snap->accounts);
  ASSERT_TRUE(acc);
  // The fund transfer of 5000 plus the A002 receipt of 1000.
  EXPECT_DOUBLE_EQ(acc->deposit, 6000);
  // 0 + 300 from the fund transfers and 700 from the A002 payment.
  EXPECT_DOUBLE_EQ(acc->withdraw, 1000);
  // The A001 item arrives as -5 and is held as a positive cost.
  EXPECT_DOUBLE_EQ(acc->commission, 5);
  // 100 + 200 + 300 over the three position records; the profit below is likewise 5 + 7 - 11 = 1.
  EXPECT_DOUBLE_EQ(acc->margin, 600);
  EXPECT_DOUBLE_EQ(acc->position_profit, 1);
  // 350500 + 351000, both deliveries added whatever their direction.
  EXPECT_DOUBLE_EQ(acc->delivery_payment, 701500);
  EXPECT_DOUBLE_EQ(acc->delivery_margin, 17000);
  EXPECT_DOUBLE_EQ(acc->delivery_commission, 5.5);
  EXPECT_DOUBLE_EQ(acc->delivery_profit, 5 * 100.0 + 5 * 200.0);
  // The archive's close profit is reduced by the delivery commission 2.5 + 3, giving 2994.5.
  EXPECT_DOUBLE_EQ(acc->close_profit, 3000 - 5.5);

  // Saved, a second build continues the group ids after the largest stored one.
  ASSERT_TRUE(DBFrontCore(t_->handle()).SaveSettlementSnapByMonitor(kDay, snap, backend_trader_, &err)) << err;
  // Moving 2 to 7 leaves ids 1 and 7, so numbering by row count would give 3 and 4 where the
  // largest id gives 8 and 9.
  ASSERT_TRUE(t_->Exec("UPDATE \"DeliveryLog\" SET group_id = 7 WHERE group_id = 2", nullptr, &err)) << err;
  err.clear();
  auto again = Build(a, &ok, &err);
  ASSERT_TRUE(ok) << err;
  std::set<int> ids;
  for (const auto& d : again->GetSettlementSnap()->deliveries) ids.insert(d->group_id);
  EXPECT_EQ(ids, (std::set<int>{8, 9}));
}

// Each case spoils one thing in an otherwise valid archive and expects the exact error text, so
// extra text from another lookup would fail it too.
TEST_P(SnapBuilderTest, Refusals) {
  struct Case {
    const char* what;
    std::function<void(MonitoringArchive&)> change;
    const char* message;
  } cases[] = {
      {"no settle row of the previous day",
       [](MonitoringArchive& a) { a.positions = {{"ag2606", "BUY", "SPECULATION", "1", "1", "1", "1", "1"}}; },
       "无法获得合约的今结算价"},
      {"delivery of an unknown instrument",
       [](MonitoringArchive& a) { a.deliveries = {{"ag2606", "BUY", "1", "1", "1", "1"}}; }, "无法获得合约的今结算价"},
      {"zero volume",
       [](MonitoringArchive& a) { a.positions = {{"rb2605", "BUY", "SPECULATION", "0", "1", "1", "1", "1"}}; },
       "持仓量为0"},
      {"unknown day",
       [](MonitoringArchive& a) {
         // rb2605 is a known instrument, but its price row is of 20261216, which is not taken as
         // the day before 20261218, so the build is still refused.
         a.trading_day = 20261218;
         a.closes = {{"rb2605", "SELL", "1", "x", "1", "20261218", "y", "1", "1", "1"}};
       },
       "无法获得合约的今结算价"},
  };
  for (const auto& c : cases) {
    auto a = Data();
    c.change(a);
    // Starts as true so that a build which reports nothing fails the case.
    bool ok = true;
    std::string err;
    auto b = Build(a, &ok, &err);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(err, c.message) << c.what;
  }
  EXPECT_NE(log_.str().find(R"("fun":"InputSettlePositionSnap","msg":"持仓量为0")"), std::string::npos);
}

TEST_P(SnapBuilderTest, PreviousTradingDay) {
  bool ok = false;
  std::string err;
  auto b = Build(Data(), &ok, &err);
  ASSERT_TRUE(ok) << err;
  err.clear();
  EXPECT_EQ(b->GetPreTradingDay(kDay, &err), kPrevDay);
  // 8001 has a row for this day but none earlier, which is reported as an error.
  EXPECT_EQ(b->GetPreTradingDay(kPrevDay, &err), 19700101);
  EXPECT_EQ(err, "无法获得上一个交易日");
  // The previous call left its text in err, and the next check needs to see that nothing new is
  // written.
  err.clear();
  // A day on which the account has no row gives the same 19700101 but no error text, so the return
  // value alone does not tell the two apart.
  EXPECT_EQ(b->GetPreTradingDay(20990101, &err), 19700101);
  EXPECT_EQ(err, "");

  // A second currency's row of the day is not the day before it.
  DbAccountSnap row;
  row.trading_day = kDay;
  row.snap_type = SnapClass::SETTLE;
  row.user_key = "8001";
  row.currency = "USD";
  ASSERT_TRUE(t_->db().Insert(row, &err)) << err;
  // The account's rows are now 20261217 twice and 20261216 once; picking the second newest row
  // instead of an earlier day would return 20261217.
  EXPECT_EQ(b->GetPreTradingDay(kDay, &err), kPrevDay);
}

// TEST_P bodies run only through an instantiation; this one runs each test once on SQLite and once
// on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, SnapBuilderTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm
