// The daily trading report over a real trading client's node database: cancel counts by
// trading day, account and instrument, from the orders present at creation and those that
// die later.
#include "extension/daily_trading_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "extension/option_calculator.h"
#include "jotlog/jotlog.h"
#include "model/model_future.h"
#include "nodedb/node_db.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"

namespace hwlib::extension {
namespace {

using future::Order;
using future::OrderStatus;

class ReportTest : public testing::Test {
 protected:
  void SetUp() override { api_ = JrApi::Create({}, logger_); }

  void Login(const std::string& user, const std::string& day) {
    auto login = std::make_shared<future::LoginContent>();
    login->user_key = user;
    login->trading_day = day;
    api_->GetNodeDb()->ReplaceRecord(login);
    api_->GetNodeDb()->CommitTransaction();
  }

  // An order of user on SHFE.rb2405 (or symbol's instrument), written and committed.
  void Put(const std::string& user, const std::string& id, OrderStatus status, int left, bool exchange_took,
           const std::string& instrument = "rb2405") {
    auto o = std::make_shared<Order>();
    o->user_key = user;
    o->order_id = id;
    o->exchange_id = "SHFE";
    o->instrument_id = instrument;
    o->volume_orign = 3;
    o->volume_left = left;
    o->status = status;
    if (exchange_took) o->exchange_order_id = "E" + id;
    api_->GetNodeDb()->ReplaceRecord(o);
    api_->GetNodeDb()->CommitTransaction();
  }

  int Count(const DailyTradingReporter& r, const std::string& user, const std::string& symbol = "SHFE.rb2405",
            const std::string& day = "20261217") {
    auto item = r.GetItem(DailyTradingReportItem::MakeKey(day, user, symbol));
    return item ? item->order_cancel_count : 0;
  }

  jotlog::Logger logger_;
  std::shared_ptr<JrApi> api_;
};

TEST_F(ReportTest, KeyJoinsDayUserAndSymbol) {
  EXPECT_EQ(DailyTradingReportItem::MakeKey("20261217", "7", "SHFE.rb2405"), "20261217|7|SHFE.rb2405");
  DailyTradingReportItem item{"20261217", "7", "SHFE.rb2405", 0, 0};
  EXPECT_EQ(item.GetKey(), "20261217|7|SHFE.rb2405");
}

TEST_F(ReportTest, CountsOrdersCancelledAfterTheExchangeTookThem) {
  Login("7", "20261217");
  Put("7", "a", OrderStatus::DEAD, 2, true);   // cancelled: counts
  Put("7", "b", OrderStatus::DEAD, 0, true);   // filled
  Put("7", "c", OrderStatus::DEAD, 3, false);  // refused before the exchange
  Put("7", "d", OrderStatus::ALIVE, 3, true);
  Put("8", "e", OrderStatus::DEAD, 1, true);   // no login yet

  auto reporter = DailyTradingReporter::Create(api_, OptionCalculator::Create(api_));
  EXPECT_EQ(Count(*reporter, "7"), 1);
  EXPECT_EQ(Count(*reporter, "8"), 0);
  EXPECT_EQ(reporter->GetItem(DailyTradingReportItem::MakeKey("20261217", "7", "SHFE.rb2405"))->declaration_fee, 0);

  Put("7", "d", OrderStatus::DEAD, 3, true);  // dies later
  Put("7", "d", OrderStatus::DEAD, 3, true);  // a later change of a dead order counts once
  Put("7", "f", OrderStatus::DEAD, 1, true, "cu2405");
  EXPECT_EQ(Count(*reporter, "7"), 2);
  EXPECT_EQ(Count(*reporter, "7", "SHFE.cu2405"), 1);

  Login("8", "20261217");
  EXPECT_EQ(Count(*reporter, "8"), 1);

  // Rebuilt the same by a new reporter.
  auto again = DailyTradingReporter::Create(api_, OptionCalculator::Create(api_));
  EXPECT_EQ(Count(*again, "7"), 2);
  EXPECT_EQ(Count(*again, "8"), 1);

  reporter->CleanUp();
  Put("7", "g", OrderStatus::DEAD, 1, true);
  EXPECT_EQ(Count(*reporter, "7"), 2);  // no longer follows
  EXPECT_EQ(Count(*again, "7"), 3);
}

}  // namespace
}  // namespace hwlib::extension
