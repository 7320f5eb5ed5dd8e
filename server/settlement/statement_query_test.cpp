// The statement query through the real trading client, a stand-in broker answering it, and
// the fetched statement re-applied to trade logs and Trade rows in one transaction.
#include <gtest/gtest.h>

#include "settlement/settlement_test_fixture.h"
#include "db_tables/table_ops.h"
#include "settlement/settlement_adjust.h"
#include "settlement/statement_query.h"
#include "settlement/statement_broker_test_util.h"
#include "settlement/statement_test_util.h"
#include "trading_client/jr_api.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using testing::kDay;
using testing::StatementBroker;
using testing::StatementText;

class QueryTest : public testing::SettlementFixture {
 protected:
  void SetUp() override {
    SettlementFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it is checked
    // here before the fixture's members are used.
    if (IsSkipped() || HasFatalFailure()) return;
    api_ = hwlib::JrApi::Create({}, t_->logger);
    broker_ = std::make_shared<StatementBroker>();
    api_->SetGatewayLink(broker_);
  }
  void TearDown() override {
    // api_ is still null when SetUp returned early.
    if (api_) api_->CleanUp();
    SettlementFixture::TearDown();
  }
  // Runs the client until done ran (bounded).
  std::pair<bool, std::string> Query(long account_id) {
    bool called = false;
    std::pair<bool, std::string> result;
    QueryStatement(*api_, account_id, "20261217", [&](bool ok, const std::string& text) {
      called = true;
      result = {ok, text};
    });
    // The completion arrives from a later RunOnce, so the loop drives the client itself. If done
    // never ran, the result stays (false, "") and the EXPECT below reports it.
    for (int i = 0; i < 100 && !called; ++i) api_->RunOnce(0);
    EXPECT_TRUE(called);
    return result;
  }

  std::shared_ptr<hwlib::JrApi> api_;
  std::shared_ptr<StatementBroker> broker_;
};

TEST_P(QueryTest, FetchedStatementRewritesTradesInOneTransaction) {
  const long account = users_->GetBackendAccountId("8001");
  // The statement writes the trade as id 0012 on 上期所, while the row below holds 12 on SHFE. The
  // rewrite checked at the end happens only if both spellings are matched to the same trade.
  const std::string statement = StatementText("8001", "20261217")
                                    .Funds()
                                    .Trades({{"0012", "上期所", "rb2605", "买", "开仓", "3", "3500", "2.5", "0"}})
                                    .Text();
  broker_->answers[std::to_string(account)] = {0, statement};
  broker_->answers["1"] = {0, ""};
  broker_->answers["2"] = {7, "无结算单"};
  EXPECT_EQ(Query(1), std::make_pair(false, std::string("查询结算单失败")));  // empty answer
  EXPECT_EQ(Query(2), std::make_pair(false, std::string("查询结算单失败")));  // broker refused
  auto [ok, text] = Query(account);
  ASSERT_TRUE(ok);
  EXPECT_EQ(text, statement);
  EXPECT_EQ(broker_->days.back(), "20261217");

  DbTrade row;
  row.trading_day = kDay;
  row.user_key = "8001";
  row.exchange_trade_id = "12";
  row.exchange_id = "SHFE";
  row.instrument_id = "rb2605";
  row.direction = Direction::BUY;
  row.volume = 3;
  // Starts at 1 so that the statement's 2.5 shows whether the row was rewritten.
  row.commission = 1;
  std::string err;
  ASSERT_TRUE(t_->db().Insert(row, &err)) << err;
  DbTradeLog log;
  // Copies the whole DbTrade part, so the log entry describes the same trade as the row.
  static_cast<DbTrade&>(log) = row;
  ASSERT_TRUE(t_->db().Insert(log, &err)) << err;

  SettlementAdjust adjust(t_->handle(), md_, front_, users_, modes_, t_->logger, false);
  // The statement decides whose rows change: another account's refuses.
  EXPECT_FALSE(adjust.AdjustTradesFromStatement(text, "9001", &err));
  EXPECT_EQ(err, "结算单账户与后端账户不一致");
  // A failing trade-log write leaves the Trade rows too.
  const bool pg = GetParam() == db::testing::Backend::kPostgres;
  // With the table renamed away, the trade-log write has no target and fails. It is renamed back
  // before the last run, which needs it.
  ASSERT_TRUE(t_->Exec(pg ? "ALTER TABLE \"TradeLog\" RENAME TO \"TradeLogAway\""
                          : "ALTER TABLE \"TradeLog\" RENAME TO \"TradeLogAway\"",
                       nullptr, &err));
  EXPECT_FALSE(adjust.AdjustTradesFromStatement(text, "8001", &err));
  ASSERT_TRUE(t_->Exec("ALTER TABLE \"TradeLogAway\" RENAME TO \"TradeLog\"", nullptr, &err));
  EXPECT_EQ(Dump("Trade", "exchange_trade_id, commission").size(), 1u);
  // The commission is still 1, not 2.5: the failed run left no partial change behind.
  EXPECT_EQ(std::stod(Dump("Trade", "exchange_trade_id, commission").at(0).at(1)), 1.0);

  ASSERT_TRUE(adjust.AdjustTradesFromStatement(text, "8001", &err)) << err;
  std::vector<DbTrade> trades;
  ASSERT_TRUE(db::SelectChecked(t_->db(), Where::Eq("user_key", std::string("8001")), &trades, &err));
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_DOUBLE_EQ(trades[0].commission, 2.5);
  // One log is the entry inserted above, the other comes from the successful run; the refused and
  // failed runs added none.
  EXPECT_EQ(Dump("TradeLog", "exchange_trade_id, commission").size(), 2u);
}

// Runs the test once on each database backend; GetParam() tells the body which one it has.
INSTANTIATE_TEST_SUITE_P(Backends, QueryTest,
                         ::testing::Values(db::testing::Backend::kSqlite, db::testing::Backend::kPostgres),
                         BackendParamName);

}  // namespace
}  // namespace lm
