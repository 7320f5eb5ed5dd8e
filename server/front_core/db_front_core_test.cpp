/*
 * Saves through a DBFrontCore or a FrontCoreImpl, then checks the result by loading it back or
 * counting rows. Except for the literal formatting test, each case runs once per back end, on a
 * database that the fixture opens for that one test. The service cases move from single status
 * rows to whole snapshots, per-user replacement and rollback; the last case drives a core and then
 * starts a second one on the same database. User names such as o'brien carry a quote on purpose,
 * so a statement that fails to escape it breaks the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "db_tables/schema.h"
#include "db_tables/db_test_database.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "front_core/db_front_core_test_fixture.h"
#include "front_core/front_core_impl.h"
#include "front_core/front_core_test_fakes.h"

namespace lm {
namespace {

using TestBackend = db::testing::Backend;
using db::testing::TestDb;
using hwlib::future::Direction;
using hwlib::future::PositionHedgeType;

// The flag picks the SQL form of a day: true gives a DATE literal, false the bare integer. The
// year is padded to four digits, so 990101 splits into year 99, month 1 and day 1 and becomes
// 0099-01-01.
TEST(DayLiteral, FollowsTheDriver) {
  EXPECT_EQ(TradingDayToString(20250102, true), "DATE '2025-01-02'");
  EXPECT_EQ(TradingDayToString(990101, true), "DATE '0099-01-01'");
  EXPECT_EQ(TradingDayToString(20250102, false), "20250102");
  EXPECT_EQ(SnapTypeToString(SnapClass::INDAY), "INDAY");
}

// Loading from an empty table returns false and leaves the day output untouched, which is why it
// still holds -1. The two saves use different days yet leave one row, so a save replaces the
// status whatever its day.
TEST_P(DbFrontCoreTest, StatusRowHoldsTheLastSave) {
  int day = -1;
  CoreStatus status = CoreStatus::SETTLED;
  std::string err;
  EXPECT_FALSE(service().LoadFrontCoreStatus(&day, &status, &err));
  EXPECT_EQ(day, -1);
  ASSERT_TRUE(service().SaveFrontCoreStatus(20250102, CoreStatus::TRADING, &err)) << err;
  ASSERT_TRUE(service().SaveFrontCoreStatus(20250103, CoreStatus::SETTLED, &err)) << err;
  ASSERT_TRUE(service().LoadFrontCoreStatus(&day, &status, &err));
  EXPECT_EQ(day, 20250103);
  EXPECT_EQ(status, CoreStatus::SETTLED);
  EXPECT_EQ(Count("FrontCoreStatus"), 1u);
}

TEST_P(DbFrontCoreTest, AccountAndPositionSnapshotsRoundTrip) {
  SnapType<LmAccount> accounts;
  auto a = std::make_shared<LmAccount>();
  InitAccount("o'brien", "inv", 4, a);
  a->balance = 1234.5;
  a->adjust_commission = 3;
  // A zero day does not survive the round trip: it is loaded back as 19700101, as checked below.
  a->delivery_settle_trading_day = 0;
  a->tags = {"t1"};
  accounts.insert(a);
  SnapType<LmPosition> positions;
  auto p = std::make_shared<LmPosition>();
  p->user_key = "o'brien";
  p->exchange_id = "SHFE";
  p->instrument_id = "rb2501";
  p->volume_multiple = 10;
  p->snap_price = 3500;
  p->close_price = 3499;
  p->tags = {"t1"};
  // Yesterday, today and historical volumes all differ, so a swapped column shows up in the row
  // check below.
  p->subpos_short_spec.volume_yesterday = 4;
  p->subpos_short_spec.volume_today = 3;
  p->subpos_short_spec.volume_his = 2;
  p->subpos_short_spec.today_position_details.push_back(std::make_shared<hwlib::future::PositionDetail>());
  p->subpos_short_spec.today_position_details.back()->volume = 3;
  p->subpos_long_other.hedge_type = PositionHedgeType::ARBITRAGE;
  p->subpos_long_other.volume_his = 1;
  positions.insert(p);
  std::string err;
  ASSERT_TRUE(service().SaveAccountSnap(accounts, 20250102, 1, SnapClass::SETTLE, &err)) << err;
  ASSERT_TRUE(service().SavePositionSnap(positions, 20250102, 1, SnapClass::SETTLE, &err)) << err;
  ASSERT_TRUE(service().SavePositionSnap(positions, 20250102, 2, SnapClass::INIT, &err)) << err;
  // One position is stored as four rows per save, including the legs left empty here, so the
  // SETTLE and INIT saves give 2 * 4 = 8.
  EXPECT_EQ(Count("PositionSnap"), 8u);

  std::vector<std::vector<std::string>> rows;
  // The filter leaves one row per save, the short speculative leg. Ordering by id puts the SETTLE
  // row first because it was saved first.
  const std::string q = pg() ? "SELECT volume, weight, weight_yesterday, weight_today, weight_his, net_volume, net_weight, "
                               "close_price FROM \"PositionSnap\" WHERE direction='SELL' AND hedge_type='SPECULATION' "
                               "ORDER BY id"
                             : "SELECT volume, weight, weight_yesterday, weight_today, weight_his, net_volume, net_weight, "
                               "close_price FROM [PositionSnap] WHERE direction='SELL' AND hedge_type='SPECULATION' "
                               "ORDER BY id";
  ASSERT_TRUE(t_->Exec(q, &rows, &err)) << err;
  ASSERT_EQ(rows.size(), 2u);
  // Volume is today plus historical, 3 + 2 = 5, and leaves out the 4 of yesterday. Each weight is
  // its volume times the multiple of 10, so 5 gives 50 and 4 gives 40. The net columns are
  // negative because the leg is a sell.
  EXPECT_EQ((std::vector<std::string>(rows[0].begin(), rows[0].begin() + 7)),
            (std::vector<std::string>{"5", "50", "40", "30", "20", "-5", "-50"}));
  EXPECT_NE(rows[1][7], rows[0][7]);  // INIT rows carry no close price

  SnapType<LmAccount> loaded_accounts;
  ASSERT_TRUE(service().LoadAccountSnap(20250102, SnapClass::SETTLE, &loaded_accounts, &err)) << err;
  ASSERT_EQ(loaded_accounts.size(), 1u);
  auto la = *loaded_accounts.begin();
  EXPECT_EQ(std::string(la->user_key), "o'brien");
  // 1234.5 has an exact binary form, so plain equality works here.
  EXPECT_EQ(la->balance, 1234.5);
  EXPECT_EQ(la->adjust_commission, 3);
  EXPECT_EQ(la->delivery_settle_trading_day, 19700101);
  EXPECT_EQ(la->tags, std::set<std::string>{"t1"});

  SnapType<LmPosition> loaded;
  // The four rows of the save must fold back into one position, with each leg and its details in
  // the right place.
  ASSERT_TRUE(service().LoadPositionSnap(20250102, SnapClass::SETTLE, &loaded, &err)) << err;
  ASSERT_EQ(loaded.size(), 1u);
  auto lp = *loaded.begin();
  EXPECT_EQ(lp->GetKey(), "o'brien|0|SHFE.rb2501");
  EXPECT_EQ(lp->subpos_short_spec.volume_today, 3);
  EXPECT_EQ(lp->subpos_short_spec.today_position_details.size(), 1u);
  EXPECT_EQ(lp->subpos_long_other.volume_his, 1);
  EXPECT_EQ(lp->subpos_long_other.hedge_type, PositionHedgeType::ARBITRAGE);
  EXPECT_EQ(lp->close_price, 3499);
  // Position tags are not restored from a snapshot, unlike the account tags checked above.
  EXPECT_TRUE(lp->tags.empty());

  // An INDAY save appends; an empty SETTLE save clears the day's SETTLE rows.
  ASSERT_TRUE(service().SaveAccountSnap(accounts, 20250102, 3, SnapClass::INDAY, &err));
  ASSERT_TRUE(service().SaveAccountSnap(accounts, 20250102, 4, SnapClass::INDAY, &err));
  ASSERT_TRUE(service().SaveAccountSnap(SnapType<LmAccount>(), 20250102, 5, SnapClass::SETTLE, &err));
  // The two rows left are the INDAY saves, numbered 3 and 4; the SETTLE row from the start of the
  // test is gone. With no row to return, the load below reports false.
  EXPECT_EQ(Count("AccountSnap"), 2u);
  SnapType<LmAccount> none;
  EXPECT_FALSE(service().LoadAccountSnap(20250102, SnapClass::SETTLE, &none, &err));
}

// A whole-snapshot SETTLE save replaces the day, while the per-trader overloads must leave other
// users alone. Here u1 keeps its row while the balance of u'2 goes from 2 to 20.
TEST_P(DbFrontCoreTest, PerTraderSavesReplaceOnlyTheListedUsers) {
  auto account = [](const std::string& user, double balance) {
    auto a = std::make_shared<LmAccount>();
    InitAccount(user, "i", 1, a);
    a->balance = balance;
    return a;
  };
  SnapType<LmAccount> both;
  both.insert(account("u1", 1));
  both.insert(account("u'2", 2));
  std::string err;
  ASSERT_TRUE(service().SaveAccountSnap(both, 20250102, 1, SnapClass::SETTLE, &err)) << err;
  auto trader = std::make_shared<Trader>();
  trader->id = 9;
  trader->trader_name = "u'2";
  ASSERT_TRUE(service().SaveAccountSnapForTraders(20250102, {trader}, {account("u'2", 20)}, &err)) << err;
  auto got = service().GetAccountSnapForTraders(20250102, {trader}, &err);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->balance, 20);
  SnapType<LmAccount> all;
  ASSERT_TRUE(service().LoadAccountSnap(20250102, SnapClass::SETTLE, &all, &err));
  EXPECT_EQ(all.size(), 2u);
  // An INDAY save for listed users replaces their INDAY rows too.
  SnapType<LmAccount> one;
  one.insert(account("u1", 5));
  ASSERT_TRUE(service().SaveAccountSnapForTraders(one, 20250102, 2, {"u1"}, SnapClass::INDAY, &err));
  ASSERT_TRUE(service().SaveAccountSnapForTraders(one, 20250102, 3, {"u1"}, SnapClass::INDAY, &err));
  SnapType<LmAccount> inday;
  // A listed user without rows is no error: the load succeeds and returns just the u1 account.
  ASSERT_TRUE(service().LoadAccountSnapForTraders(20250102, SnapClass::INDAY, &inday, {"u1", "nobody"}, &err));
  EXPECT_EQ(inday.size(), 1u);
  // Ids are joined as given, without removing duplicates. An empty trader list still yields a list
  // with one quoted element, not bare parentheses.
  EXPECT_EQ(DBFrontCore::FormatIdsByTraders({trader, trader}), "(9,9)");
  EXPECT_EQ(DBFrontCore::FormatIdsByTraders({}), "('')");
}

// A tag row belongs to one user and one day, and a later save for the same pair replaces the set
// instead of merging into it. The save for 20250103 must not show up when 20250102 is loaded.
TEST_P(DbFrontCoreTest, TagSaveReplacesTheDaysRowInOneTransaction) {
  std::string err;
  ASSERT_TRUE(service().SaveTag(20250102, "u'1", {"a"}, &err)) << err;
  ASSERT_TRUE(service().SaveTag(20250102, "u'1", {"a", "b"}, &err)) << err;
  ASSERT_TRUE(service().SaveTag(20250103, "u'1", {"c"}, &err)) << err;
  std::vector<DbTag> rows;
  ASSERT_TRUE(service().LoadTag(20250102, &rows, &err)) << err;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tags, (std::set<std::string>{"a", "b"}));
  // From here inserts fail while deletes still work, so a save that removes the old row first is
  // stopped halfway and has to roll back.
  RefuseInserts("DbTag");
  EXPECT_FALSE(service().SaveTag(20250102, "u'1", {"z"}, &err));
  // On PostgreSQL, statements after a failure inside a transaction fail with a different message,
  // so the error text has to be kept from the first one.
  EXPECT_NE(err.find("refused"), std::string::npos) << "the first failure is reported: " << err;
  // The vector still holds the row of the earlier load, so a size of 1 also shows that loading
  // replaces its contents.
  ASSERT_TRUE(service().LoadTag(20250102, &rows, &err)) << err;
  ASSERT_EQ(rows.size(), 1u) << "a failed save must keep the day's row";
  EXPECT_EQ(rows[0].tags, (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(service().GetTagsByOrderLog(20250102, "SHFE", "", &err).empty());
}

// At core level SetTags merges, so vip and new both remain for u1, whereas SaveTag on the service
// replaces. The second core shares only the database and the snapshot with the first.
TEST_P(DbFrontCoreTest, CoreTagsAndMemosSurviveARestart) {
  auto core = NewCore();
  core->SetStatus(20250102, CoreStatus::TRADING, nullptr);
  core->SetTags("u1", {"vip"});
  core->SetTags("u1", {"new"});
  core->InputOrder("u1|o1", [](std::shared_ptr<LmOrder>& o) {
    o->user_key = "u1";
    o->order_id = "o1";
    o->exchange_id = "SHFE";
    o->instrument_id = "rb2501";
    o->status = hwlib::future::OrderStatus::ALIVE;
  }, false);
  // Setting the same memo twice stores it once. With the later "second" that makes the two
  // DbLmMemo rows counted below, and the two order inputs in between add none.
  core->SetOrderMemo("u1", "o1", hwlib::future::MemoBase{"first", 0});
  core->SetOrderMemo("u1", "o1", hwlib::future::MemoBase{"first", 0});
  // Every later input of the order carries the memo without saving it again.
  core->InputOrder("u1|o1", [](std::shared_ptr<LmOrder>& o) { o->status_msg = "x"; }, false);
  core->InputOrder("u1|o1", [](std::shared_ptr<LmOrder>& o) { o->status_msg = "y"; }, false);
  core->SetOrderMemo("u1", "o1", hwlib::future::MemoBase{"second", 0});
  EXPECT_EQ(Count("DbLmMemo"), 2u);
  EXPECT_EQ(Count("DbTag"), 1u);
  auto snap = core->GetCurrentSnap();

  auto restarted = NewCore();
  restarted->SetStatus(20250102, CoreStatus::TRADING, snap);
  EXPECT_EQ(restarted->GetTags("u1"), (std::set<std::string>{"new", "vip"}));
  auto order = restarted->GetDb()->GetReader(0)->GetNode<LmOrder>("u1|o1")->content;
  // Of the two stored memos, the later one must be on the restored order.
  EXPECT_EQ(order->memo.user_info, "second");
}

// The back end name becomes part of the test name, so it must be unique and made of characters
// that googletest accepts.
INSTANTIATE_TEST_SUITE_P(Backends, DbFrontCoreTest, ::testing::Values(TestBackend::kSqlite, TestBackend::kPostgres),
                         [](const auto& info) { return db::testing::BackendName(info.param); });

}  // namespace
}  // namespace lm
