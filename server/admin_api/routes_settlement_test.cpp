// The trade-log adjustment route over the real trading client, a stand-in broker answering its
// statement query, and the settlement fixture's database on SQLite and PostgreSQL.
#include "settlement/settlement_test_fixture.h"

#include <gtest/gtest.h>

#include <string>

#include "admin_api/admin_test_exchange.h"
#include "admin_api/routes_settlement.h"
#include "settlement/settlement_adjust.h"
#include "settlement/statement_broker_test_util.h"
#include "settlement/statement_test_util.h"
#include "trading_client/jr_api.h"

namespace lm {
namespace {

using hwlib::future::Direction;

class AdjustRouteTest : public testing::SettlementFixture {
 protected:
  void SetUp() override {
    SettlementFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    api_ = hwlib::JrApi::Create({}, t_->logger);
    broker_ = std::make_shared<testing::StatementBroker>();
    api_->SetGatewayLink(broker_);
    backend_->api = api_;
    ctx_.users = users_;
    ctx_.md = md_;
    ctx_.front_core = front_;
    ctx_.backend = backend_;
    ctx_.db = t_->handle();
    ctx_.logger = t_->logger.Clone();
  }
  void TearDown() override {
    if (api_) api_->CleanUp();
    SettlementFixture::TearDown();
  }

  // The route for 8001's statement of the day; its answer once the broker's came (bounded).
  hwlib::HttpResponse AdjustTradeLog() {
    auto exchange = std::make_shared<admin_testing::FakeExchange>(R"({"user_name":"8001","trading_day":"20261217"})");
    AdminCall call;
    call.exchange = exchange;
    call.caller = users_->GetUser("admin", true);
    SettlementAdjustTradeLog(ctx_, call);
    for (int i = 0; i < 1000 && !exchange->Answered(); ++i) api_->RunOnce(0);
    EXPECT_TRUE(exchange->Answered());
    return exchange->Response().value_or(hwlib::HttpResponse{});
  }

  AdminContext ctx_;
  std::shared_ptr<hwlib::JrApi> api_;
  std::shared_ptr<testing::StatementBroker> broker_;
};

// The statement's missed sell of 3 closes 3 of the settled long 7 once, whether the route or
// the reconciliation stores it first, when the server checks statements; without the check
// neither moves the positions.
TEST_P(AdjustRouteTest, AMissedTradeTheRouteStoresMovesTheSettledPositionsOnce) {
  const std::string statement = testing::StatementText("8001", "20261217")
                                    .Funds()
                                    .Trades({{"14", "上期所", "rb2605", "卖", "平仓", "3", "3520", "0.7", "30"}})
                                    .Text();
  broker_->answers[std::to_string(users_->GetBackendAccountId("8001"))] = {0, statement};
  PositionRow("8001", "rb2605", Direction::BUY, 2, 5, 700, 1400);
  for (const bool check : {false, true}) {
    ctx_.enable_settle_check = check;
    const int lots = check ? 4 : 7;
    const auto answer = AdjustTradeLog();
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find("更新成功"), std::string::npos) << answer.body;
    EXPECT_EQ(SettledLongLots("8001").at("rb2605"), lots) << "check " << check;
    SettlementAdjust reconciliation(t_->handle(), md_, front_, users_, modes_, t_->logger, check);
    std::string err;
    ASSERT_TRUE(reconciliation.InputSettlement(statement, "8001", &err)) << err;
    EXPECT_EQ(SettledLongLots("8001").at("rb2605"), lots) << "check " << check;
    EXPECT_EQ(AdjustTradeLog().status, 200);
    EXPECT_EQ(SettledLongLots("8001").at("rb2605"), lots) << "check " << check;
    EXPECT_EQ(Dump("Trade", "user_key, exchange_trade_id").size(), 1u);
    // The next round starts from the settled day again.
    ASSERT_TRUE(t_->Exec("DELETE FROM \"Trade\"", nullptr, &err)) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, AdjustRouteTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm
