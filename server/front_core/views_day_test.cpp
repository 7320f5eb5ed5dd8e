// A trading day through the real views: the journal of the day, replayed into a fresh core
// under the same quotes and rates, must rebuild every record the live core holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "base/date_time.h"
#include "front_core/account_helpers.h"
#include "front_core/front_core_json.h"
#include "front_core/front_core_log_replayer.h"
#include "front_core/journal_extra.h"
#include "front_core/test_fakes.h"
#include "front_views/front_views.h"
#include "jotlog/log_file.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
using hwlib::md::ProductClass;

// Fixed rates: margin 10% of the traded amount, commission 2 per lot.
class FixedRates : public testing::FakeRateService {
 public:
  // Rate holds the amount per lot first and the share of the traded amount second: {0, 0.1} here
  // is purely proportional, {2, 0} below purely per lot. The arguments are ignored, so the live
  // and the replayed core get the same rates whatever they ask for.
  std::shared_ptr<Rate> GetMarginRate(const std::string&, int, const std::string&, Direction,
                                      hwlib::future::PositionHedgeType, std::string*) override {
    return std::make_shared<Rate>(Rate{0, 0.1});
  }
  std::shared_ptr<Rate> GetCommissionRate(const std::string&, int, const std::string&, Direction, Offset,
                                          std::string*) override {
    return std::make_shared<Rate>(Rate{2, 0});
  }
};

// One core with quotes and rates of its own. The test builds two, so a quote change in the live
// day does not reach the second until the test copies the instruments over.
struct ViewsEnv {
  ViewsEnv() {
    md = std::make_shared<testing::FakeMdService>();
    auto rb = md->Add("SHFE", "rb2501", ProductClass::FUTURE, 10);
    rb->pre_settlement = 3500;
    rb->last_price = 3500;
    rates = std::make_shared<FixedRates>();
    core = CreateFrontCoreWithViews(nullptr, nullptr, md, rates, nullptr, logger);
  }
  jotlog::Logger logger;
  std::shared_ptr<testing::FakeMdService> md;
  std::shared_ptr<FixedRates> rates;
  std::shared_ptr<FrontCore> core;
};

// Writes every field under a key made from u1 and the id, so a second call with the same id moves
// that order on instead of adding one. status and left are the new state, not a change: after two
// fills of 3 lots, left is 1.
void Order(FrontCore& core, const std::string& id, OrderStatus status, int orign, int left, Offset offset,
           Direction direction) {
  core.InputOrder(hwlib::future::OrderBase::MakeKey("u1", id), [=](std::shared_ptr<LmOrder>& o) {
    o->user_key = "u1";
    o->investor_id = "u1";
    o->order_id = id;
    o->exchange_id = "SHFE";
    o->instrument_id = "rb2501";
    o->direction = direction;
    o->offset = offset;
    o->hedge_flag = OrderHedgeFlag::SPECULATION;
    o->price_type = hwlib::future::PriceType::LIMIT;
    o->limit_price = 3500;
    o->status = status;
    o->volume_orign = orign;
    o->volume_left = left;
    o->exchange_order_id = "x" + id;
  }, false);
}

// The key and exchange_order_id both use "x" + order_id, the value Order gives the order, so a
// fill can be matched with its order whichever arrives first.
void Fill(FrontCore& core, const std::string& order_id, const std::string& trade_id, int volume, Offset offset,
          Direction direction, double price) {
  core.InputTrade(hwlib::future::TradeBase::MakeKey("u1", trade_id, "x" + order_id), [=](std::shared_ptr<LmTrade>& t) {
    t->user_key = "u1";
    t->investor_id = "u1";
    t->order_id = order_id;
    t->exchange_trade_id = trade_id;
    t->exchange_order_id = "x" + order_id;
    t->exchange_id = "SHFE";
    t->instrument_id = "rb2501";
    t->direction = direction;
    t->offset = offset;
    t->hedge_flag = OrderHedgeFlag::SPECULATION;
    t->volume = volume;
    t->price = price;
    t->trade_date_time = 1;
  }, false);
}

// Opens 2 of 3 ordered lots, cancels the rest, then closes 1 after a quote change, which gives the
// figures the test expects: 3 traded lots, 1 lot left. SetStatus comes first because its snapshot
// brings in the account that the deposit and the fills work on.
void RunDay(ViewsEnv& env) {
  FrontCore& core = *env.core;
  auto snap = std::make_shared<FrontCoreSnap>();
  auto account = std::make_shared<LmAccount>();
  InitAccount("u1", "u1", 1, account);
  account->pre_balance = 100000;
  RegulateAccount(account);
  snap->accounts.insert(account);
  core.SetStatus(20250102, CoreStatus::TRADING, snap);
  hwlib::future::TransferMoney deposit("u1");
  deposit.amount = 5000;
  core.InputTransfer(deposit, 1);
  Fill(core, "o1", "t1", 1, Offset::OPEN, Direction::BUY, 3500);  // before its order
  Order(core, "o1", OrderStatus::ALIVE, 3, 2, Offset::OPEN, Direction::BUY);
  Fill(core, "o1", "t2", 1, Offset::OPEN, Direction::BUY, 3510);
  Order(core, "o1", OrderStatus::ALIVE, 3, 1, Offset::OPEN, Direction::BUY);
  Order(core, "o1", OrderStatus::DEAD, 3, 1, Offset::OPEN, Direction::BUY);  // rest cancelled
  core.InputAdjustCommission("u1|0|CNY", 1.5);
  // A copy, so that holders of the earlier instrument still see 3500. It goes into the map before
  // Publish, so a lookup made during the call finds the same 3520 that is being published.
  auto quote = std::make_shared<hwlib::md::Instrument>(*env.md->instruments["SHFE.rb2501"]);
  quote->last_price = 3520;
  env.md->instruments["SHFE.rb2501"] = quote;
  env.md->Publish(quote);
  Order(core, "o2", OrderStatus::ALIVE, 1, 1, Offset::CLOSE_TODAY, Direction::SELL);
  Fill(core, "o2", "t3", 1, Offset::CLOSE_TODAY, Direction::SELL, 3530);
  Order(core, "o2", OrderStatus::DEAD, 1, 0, Offset::CLOSE_TODAY, Direction::SELL);
}


TEST(ViewsDay, JournalReplayRebuildsTheLiveCoreThroughTheViews) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("front_core_views_day.log." + std::to_string(::getpid()))).string();
  // The views stamp new lots with the clock: both runs read the same mocked time.
  hwlib::MockDateTime(1735776000000000000);
  ViewsEnv live;
  {
    jotlog::LogFile file;
    std::string err;
    ASSERT_TRUE(file.Open(path, false, &err)) << err;
    jotlog::SetOutput(file.stream());
    RunDay(live);
    // Output is detached before the file closes, so neither the checks below nor the replayed core
    // write to the journal that is about to be read.
    jotlog::SetOutput(nullptr);
    file.Close();
  }
  auto reader = live.core->GetDb()->GetReader(0);
  auto account = reader->GetNode<LmAccount>("u1|0|CNY")->content;
  EXPECT_DOUBLE_EQ(account->deposit, 5000);
  EXPECT_DOUBLE_EQ(account->adjust_commission, 1.5);
  EXPECT_DOUBLE_EQ(account->commission, 3 * 2);  // three traded lots at 2 per lot
  auto position = reader->GetNode<LmPosition>("u1|0|SHFE.rb2501")->content;
  EXPECT_EQ(position->subpos_long_spec.Volume(), 1);
  // The account equation holds on whatever the views computed.
  auto check = std::make_shared<LmAccount>(*account);
  // Recomputed on a copy because the stored record is const; a derived field the views had left
  // behind would show as a difference in balance or available.
  RegulateAccount(check);
  EXPECT_DOUBLE_EQ(check->balance, account->balance);
  EXPECT_DOUBLE_EQ(check->available, account->available);

  // The replay sees the same quotes: the instrument as it stands at the end of the day.
  ViewsEnv replayed;
  replayed.md->instruments = live.md->instruments;
  FrontCoreLogReplayer replayer(replayed.core);
  std::string err;
  ::testing::internal::CaptureStdout();
  const bool ok = replayer.RePlay(path, &err);
  ::testing::internal::GetCapturedStdout();
  // Asserted after the capture has ended, so a failed replay still prints its error.
  ASSERT_TRUE(ok) << err;
  auto want = testing::RecordContents(*live.core);
  auto got = testing::RecordContents(*replayed.core);
  // Equal sizes plus a match for every wanted key rule out extra records too. got[key] yields an
  // empty text for a record the replay did not build, which is then compared with the wanted text
  // and reported under its key.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, text] : want) EXPECT_EQ(got[key], text) << key;
  hwlib::MockDateTime(0);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace lm
