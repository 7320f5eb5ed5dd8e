// The statement parser over statements written in the splitter's grammar.
#include "settlement/settlement_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "front_core/front_core_test_fakes.h"
#include "settlement/statement_test_util.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::PositionHedgeType;
using testing::StatementText;

// Gives each test an instrument service with four known contracts and a logger whose output lands
// in log_. The contract multiples are 10 for rb2605 and m2605, 5 for cu2605 and 1 for ghost; the
// expected weights and market values below depend on them, so changing one here changes those
// figures too.
class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ColumnRules searches this text for a logged message, so the sink must be set before the
    // first parse.
    jotlog::SetOutput(&log_);
    md_ = std::make_shared<testing::FakeMdService>();
    md_->Add("SHFE", "rb2605", hwlib::md::ProductClass::FUTURE, 10);
    auto cu = md_->Add("SHFE", "cu2605", hwlib::md::ProductClass::FUTURE, 5);
    // The price at which merged cu2605 rows are valued. The value differs from the 70100 printed
    // in the statement, which lets ReadsEverySection tell which of the two the parser used.
    cu->pre_settlement = 70000;
    md_->Add("DCE", "m2605", hwlib::md::ProductClass::FUTURE, 10);
    // The service can find this contract, but the mark says it was made from its symbol alone. The
    // parser has to treat it like an unknown contract, which the refusal table checks.
    md_->Add("SHFE", "ghost", hwlib::md::ProductClass::FUTURE, 1)->built_from_symbol = 1;
  }
  // The sink points at a member of the fixture and would dangle once the test object is gone.
  void TearDown() override { jotlog::SetOutput(nullptr); }

  // Every call builds a new parser, so no record of an earlier statement can leak into the next.
  // What was read stays reachable through parser_ until the next call.
  bool Parse(const std::string& text, std::string* err) {
    parser_ = std::make_unique<SettlementParser>(md_, logger_);
    return parser_->InputSettlement(text, err);
  }

  // A statement the parser must refuse, and the message it gets.
  struct Refusal {
    const char* name;
    std::string text;
    std::string message;
  };
  // Compares the whole message, not a part of it, and starts each case with an empty err so that a
  // message left by the previous case cannot pass. The case name is printed on failure, since all
  // cases share these lines.
  void ExpectRefused(const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
      std::string err;
      EXPECT_FALSE(Parse(c.text, &err)) << c.name;
      EXPECT_EQ(err, c.message) << c.name;
    }
  }

  std::ostringstream log_;
  jotlog::Logger logger_;
  std::shared_ptr<testing::FakeMdService> md_;
  std::unique_ptr<SettlementParser> parser_;
};

// One statement holding all six sections, with rows chosen so that conversions, sums and merges
// each give a figure that can be told from a plain copy of the cell.
TEST_F(ParserTest, ReadsEverySection) {
  StatementText s("8001", "20261217");
  s.Table("出入金明细", {"发生日期", "入金", "出金", "说明"},
          {{"20261217", "1000", "0", "银期转账"}, {"20261217", "0", "300", "转出"}, {"20261217", "0", "0", ""},
           {"20261217", "50", "20", "两边"}});
  s.Pairs("资金状况",
          {"期初结存", "手续费", "保证金", "平仓盈亏", "持仓盯市盈亏", "客户权益", "期末结存", "可用资金",
           "风险度", "权利金收入", "权利金支出", "多头期权市值", "空头期权市值"},
          {"100000", "12.5", "20000", "300", "-40", "100300", "100260", "80000", "12.5", "10", "4", "7", "3"});
  s.Table("成交记录",
          {"交易所", "合约", "成交编号", "买/卖", "投/保", "开平", "手数", "成交价", "手续费", "平仓盈亏"},
          {{"上期所", "rb2605", " 0012 ", "买", "投机", "开仓", "2", "3500", "1.5", "0"},
           {"上期所", "rb2605", "13", "卖", "套保", "平昨", "1", "3510", "0.8", "100"},
           {"大商所", "m2605", "14", "买卖", "其他", "平今", "1", "3000", "0.5", "0"}});
  // Buying to close means the closed position was short: opened at 10 and closed at 12, two lots
  // of 10 lose (10 - 12) * 2 * 10 = -40.
  s.Table("平仓明细", {"交易所", "合约", "买/卖", "投/保", "手数", "开仓日期", "开仓价", "平仓日期", "成交价", "平仓盈亏"},
          {{"上期所", "rb2605", "买", "投机", "2", "20261216", "10", "20261217", "12", "-40"}});
  // The two sold cu2605 rows agree in contract, side and hedge and become one record. The rb2605
  // rows differ in side and stay apart, so four rows give three records.
  s.Table("持仓明细",
          {"交易所", "合约", "结算价", "投/保", "买/卖", "开仓价", "浮动盈亏", "盯市盈亏", "保证金", "持仓量"},
          {{"上期所", "cu2605", "70100", "投机", "卖", "70200", "500", "500", "1000", "1"},
           {"上期所", "cu2605", "70100", "投机", "卖", "70500", "1500", "1500", "2000", "3"},
           {"上期所", "rb2605", "3500", "投机", "买", "3400", "-30", "-30", "700", "2"},
           {"上期所", "rb2605", "3500", "投机", "卖", "3600", "20", "20", "700", "1"}});
  // These option contracts are not registered in SetUp. The statement still parses, so an exercise
  // row, unlike a trade row, does not need a contract the service knows.
  s.Table("行权明细",
          {"交割日期", "资金账号", "交易所", "合约", "投/保", "买/卖", "是否行权", "行权数量", "行权价格", "行权金额",
           "行权盈亏", "行权手续费"},
          {{"20261217", "8001", "上期所", "cu2605C70000", "投机", "买", "期权执行", "2", "70000", "700000", "100", "2"},
           {"20261217", "8001", "上期所", "cu2605P70000", "投机", "卖", "放弃", "1", "70000", "0", "0", "0"}});
  std::string err;
  ASSERT_TRUE(Parse(s.Text(), &err)) << err;
  EXPECT_EQ(parser_->GetTradingDay(), 20261217);
  EXPECT_EQ(parser_->GetUserKey(), "8001");

  const auto transfers = parser_->GetTransferRecoreds();
  // The size is asserted, not merely expected, because the lines after it index into the vector.
  ASSERT_EQ(transfers.size(), 4u);
  EXPECT_EQ(transfers[0].transaction_type, TransferTransactionType::DEPOSIT);
  EXPECT_EQ(transfers[1].transaction_type, TransferTransactionType::WITHDRAW);
  EXPECT_EQ(transfers[1].amount, 300);
  EXPECT_EQ(transfers[2].transaction_type, TransferTransactionType::WITHDRAW);  // 0 and 0
  EXPECT_EQ(transfers[2].amount, 0);
  EXPECT_EQ(transfers[3].transaction_type, TransferTransactionType::DEPOSIT);  // the withdrawal is ignored
  EXPECT_EQ(transfers[3].amount, 50);

  const auto account = parser_->GetAccount();
  EXPECT_EQ(std::string(account->user_key), "8001");
  EXPECT_DOUBLE_EQ(account->commission, 12.5);
  // The statement prints the ratio in percent, so 12.5 is stored as 0.125.
  EXPECT_DOUBLE_EQ(account->risk_ratio, 0.125);
  // Premium received less premium paid: 10 - 4.
  EXPECT_DOUBLE_EQ(account->premium, 6);
  // The long and short option values are added: 7 + 3.
  EXPECT_DOUBLE_EQ(account->option_market_value, 10);
  // 1000 + 50. The fourth row's 20 is left out of the withdrawals as well, so they stay at 300.
  EXPECT_DOUBLE_EQ(account->deposit, 1050);
  EXPECT_DOUBLE_EQ(account->withdraw, 300);
  // Derived from margin over closing balance, about 0.199, and kept beside the printed ratio
  // instead of replacing it.
  EXPECT_DOUBLE_EQ(account->ref_risk_ratio, 20000 / 100260.0);
  EXPECT_DOUBLE_EQ(account->float_profit, 500 + 1500 - 30 + 20);  // the printed cells, summed

  const auto trades = parser_->GetTradeLogs();
  ASSERT_EQ(trades.size(), 3u);
  EXPECT_EQ(trades[0].exchange_trade_id, "0012");  // cells are trimmed, zeros kept
  EXPECT_EQ(std::string(trades[0].exchange_id), "SHFE");
  EXPECT_EQ(trades[0].offset, Offset::OPEN);
  EXPECT_EQ(trades[0].hedge_flag, OrderHedgeFlag::SPECULATION);
  // Lots times contract multiple: 2 * 10.
  EXPECT_EQ(trades[0].weight, 20);
  EXPECT_EQ(trades[1].offset, Offset::CLOSE_YESTERDAY);
  EXPECT_EQ(trades[1].hedge_flag, OrderHedgeFlag::HEDGE);
  EXPECT_EQ(trades[1].direction, Direction::SELL);
  EXPECT_EQ(trades[2].direction, Direction::BUY);  // "买卖": the first word decides
  // Closing a position of the same day has no value of its own here and becomes a plain CLOSE,
  // while closing yesterday's keeps a separate one.
  EXPECT_EQ(trades[2].offset, Offset::CLOSE);
  // A hedge word the parser does not know gives INVALID and does not refuse the statement.
  EXPECT_EQ(trades[2].hedge_flag, OrderHedgeFlag::INVALID);

  const auto closes = parser_->GetCloseLogs();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_DOUBLE_EQ(closes[0].close_profit_by_open, -40);

  const auto positions = parser_->GetPositionLogs();
  ASSERT_EQ(positions.size(), 3u);  // the two short cu rows merge; keys in byte order
  const auto& cu = positions[0];
  EXPECT_EQ(cu.instrument_id, "cu2605");
  EXPECT_EQ(cu.volume, 4);
  // The average is weighted by lots: (70200 + 211500) / 4 = 70425. A plain mean of the two prices
  // would give 70350.
  EXPECT_DOUBLE_EQ(cu.open_price, (70200 + 3 * 70500) / 4.0);
  EXPECT_DOUBLE_EQ(cu.market_value, 4 * 5 * 70000.0);
  // Recomputed for the merged row: 4 * 5 * 70000 = 1400000 against an opening value of 1408500
  // gives a short position 8500. The printed cells would add up to 2000, the figure that goes into
  // the account's sum instead.
  EXPECT_DOUBLE_EQ(cu.float_profit, -(cu.market_value - 4 * 5 * cu.open_price));
  EXPECT_EQ(cu.weight, 20);
  // The net weight carries the side: sold lots count as negative, while weight itself stays
  // positive.
  EXPECT_EQ(cu.net_weight, -20);
  EXPECT_EQ(positions[1].direction, Direction::BUY);
  EXPECT_DOUBLE_EQ(positions[1].market_value, 0);  // a single row keeps its printed figures
  EXPECT_DOUBLE_EQ(positions[1].float_profit, -30);

  const auto exercises = parser_->GetExerciseStatements();
  ASSERT_EQ(exercises.size(), 2u);
  EXPECT_TRUE(exercises[0].is_exercise);
  EXPECT_FALSE(exercises[1].is_exercise);
  EXPECT_EQ(exercises[0].user_key, "8001");
  EXPECT_EQ(exercises[0].hedge_type, PositionHedgeType::SPECULATION);
}

// Statements the parser refuses, and the message each gets.
TEST_F(ParserTest, RefusesWhatItCannotReadWhole) {
  auto with_trades = [](const std::vector<testing::Row>& rows) {
    return StatementText("8001", "20261217").Funds().Trades(rows).Text();
  };
  // The column numbers passed to trade() index this row: 1 is the exchange, 2 the contract, 5 the
  // volume, 6 the price and 7 the commission. Reordering the cells would silently move the edits
  // to other columns.
  const testing::Row good = {"1", "上期所", "rb2605", "买", "开仓", "1", "3500", "1.5", "0"};
  // Puts a sound row before the damaged one, so each case also shows that one bad row refuses the
  // whole statement and is not just skipped.
  auto trade = [&](int column, const std::string& value) {
    testing::Row r = good;
    r[column] = value;
    return with_trades({good, r});
  };
  // The size case is one byte over the limit. In the funds case the three complaints are joined by
  // semicolons, which shows that the parser collects all bad columns before it refuses. The volume
  // 4294967296 is 2^32, which would become 0 if it were cut to 32 bits.
  ExpectRefused({
      {"empty", "", "结算单内容为空"},
      {"too large", std::string(SettlementParser::kMaxStatementBytes + 1, 'x'), "结算单内容过大"},
      {"no header", "资金状况\n保证金：1\n", "结算单缺少交易结算单信息"},
      {"header without rows", "交易结算单\n| 客户号 | 日期 |\n", "结算单缺少客户号和日期信息"},
      {"no customer number", "交易结算单\n日期：20261217\n", "结算单缺少客户号和日期信息"},
      {"date with dashes", StatementText("8001", "2026-12-17").Funds().Text(), "结算单日期信息错误"},
      {"empty date", StatementText("8001", "").Funds().Text(), "结算单日期信息错误"},
      {"date too long", StatementText("8001", "99999999999").Funds().Text(), "结算单日期信息错误"},
      {"no funds", StatementText("8001", "20261217").Text(), "结算单缺少资金状况信息"},
      {"funds nan and missing",
       StatementText("8001", "20261217")
           .Pairs("资金状况",
                  {"期初结存", "手续费", "平仓盈亏", "持仓盯市盈亏", "客户权益", "期末结存", "可用资金", "风险度",
                   "权利金收入", "权利金支出", "多头期权市值", "空头期权市值"},
                  {"0", "nan", "0", "0", "0", "0", "0", "0", "0", "0", "0", "inf"})
           .Text(),
       "结算单资金状况缺少保证金信息;结算单资金状况手续费格式错误;结算单资金状况空头期权市值格式错误"},
      {"trade nan commission", trade(7, "nan"), "结算单成交记录格式错误"},
      {"trade empty volume", trade(5, ""), "结算单成交记录格式错误"},
      {"trade words for price", trade(6, "三千五"), "结算单成交记录格式错误"},
      {"trade volume beyond 32 bits", trade(5, "4294967296"), "结算单成交记录格式错误"},
      {"unknown instrument", trade(2, "zz9999"), "结算单合约zz9999不存在"},
      {"instrument made from its name", trade(2, "ghost"), "结算单合约ghost不存在"},
      {"exchange spelled out", trade(1, "上海期货交易所"), "结算单合约rb2605不存在"},
      {"exchange with a blank", trade(1, "上期所 x"), "结算单合约rb2605不存在"},
      {"short trade row",
       StatementText("8001", "20261217").Funds().Text() + "成交记录\n| 成交序号 | 合约 |\n| 1 |\n",
       "结算单成交记录格式错误"},
      {"position without volume column",
       StatementText("8001", "20261217")
           .Funds()
           .Table("持仓明细", {"交易所", "合约", "结算价", "投/保", "买/卖", "开仓价", "浮动盈亏", "盯市盈亏", "保证金"},
                  {{"上期所", "rb2605", "3500", "投机", "买", "3400", "1", "1", "1"}})
           .Text(),
       "结算单持仓明细格式错误"},
  });
}

// Statements of finite cells whose merged or derived figures leave the range of their type.
TEST_F(ParserTest, RefusesFiguresBeyondRange) {
  // Only side, open price, floating profit, margin and volume vary. Contract and hedge are fixed,
  // so two rows of the same side merge and two of opposite sides do not; the cases below pick
  // sides to reach either the merge or the account's sum.
  auto position = [](const std::string& side, const std::string& open_price, const std::string& float_profit,
                     const std::string& margin, const std::string& volume) {
    return testing::Row{"上期所", "rb2605", "3500", "投机", side, open_price, float_profit, "0", margin, volume};
  };
  auto with_positions = [](const std::vector<testing::Row>& rows) {
    return StatementText("8001", "20261217").Funds().Positions(rows).Text();
  };
  auto with_transfers = [](const std::vector<testing::Row>& rows) {
    return StatementText("8001", "20261217").Table("出入金明细", {"入金", "出金"}, rows).Funds().Text();
  };
  auto with_funds = [](const std::vector<std::pair<std::string, std::string>>& values) {
    return StatementText("8001", "20261217").FundsWith(values).Text();
  };
  const std::string positions_bad = "结算单持仓明细格式错误";
  const std::string funds_bad = "结算单资金状况格式错误";
  // Each cell fits its type and only the result does not. A double ends near 1.8e308, so 1e308 +
  // 1e308 overflows, as does 1e308 - (-1e308) for the premium; 1e308 / 0.001 would be 1e311. The
  // volumes pass the int limits by one lot at either end.
  ExpectRefused({
      {"merged volume above int", with_positions({position("买", "1", "0", "0", "2147483647"), position("买", "1", "0", "0", "1")}),
       positions_bad},
      {"merged volume below int",
       with_positions({position("卖", "1", "0", "0", "-2147483648"), position("卖", "1", "0", "0", "-1")}), positions_bad},
      {"merged open price", with_positions({position("买", "1e308", "0", "0", "2"), position("买", "1e308", "0", "0", "2")}),
       positions_bad},
      {"merged margin", with_positions({position("买", "1", "0", "1e308", "1"), position("买", "1", "0", "1e308", "1")}),
       positions_bad},
      {"float profit sum", with_positions({position("买", "1", "1e308", "0", "1"), position("卖", "1", "1e308", "0", "1")}),
       positions_bad},
      {"premium", with_funds({{"权利金收入", "1e308"}, {"权利金支出", "-1e308"}}), funds_bad},
      {"option market value", with_funds({{"多头期权市值", "1e308"}, {"空头期权市值", "1e308"}}), funds_bad},
      {"margin over a tiny balance", with_funds({{"保证金", "1e308"}, {"期末结存", "0.001"}}), funds_bad},
      {"deposit total", with_transfers({{"1e308", "0"}, {"1e308", "0"}}), "结算单出入金明细格式错误"},
      {"withdrawal total", with_transfers({{"0", "1e308"}, {"0", "1e308"}}), "结算单出入金明细格式错误"},
      {"close profit by open",
       StatementText("8001", "20261217")
           .Funds()
           .Table("平仓明细",
                  {"交易所", "合约", "买/卖", "投/保", "手数", "开仓日期", "开仓价", "平仓日期", "成交价", "平仓盈亏"},
                  {{"上期所", "rb2605", "买", "投机", "1", "20261216", "-1e308", "20261217", "1e308", "0"}})
           .Text(),
       "结算单平仓明细格式错误"},
  });
  // The merged quantity may reach the ends of the int range.
  std::string err;
  // The bought rows add up to 2147483646 + 1 and the sold ones to -2147483647 - 1, exactly the
  // largest and smallest int. A range check that is off by one would refuse them.
  ASSERT_TRUE(Parse(with_positions({position("买", "1", "0", "0", "2147483646"), position("买", "1", "0", "0", "1"),
                                    position("卖", "1", "0", "0", "-2147483647"), position("卖", "1", "0", "0", "-1")}),
                    &err))
      << err;
  ASSERT_EQ(parser_->GetPositionLogs().size(), 2u);
  // Bought lots come before sold ones of the same contract in the parser's key order, so index 0
  // is the long side.
  EXPECT_EQ(parser_->GetPositionLogs()[0].volume, 2147483647);
  EXPECT_EQ(parser_->GetPositionLogs()[1].volume, -2147483648);
}

TEST_F(ParserTest, ColumnRules) {
  struct Case {
    const char* name;
    std::string day;
    int expected;
  };
  // The date is read as a plain number: four digits are accepted as they stand and no year is
  // added.
  for (const Case& c : std::vector<Case>{{"eight digits", "20261217", 20261217}, {"four digits", "1217", 1217}}) {
    std::string err;
    ASSERT_TRUE(Parse(StatementText("8001", c.day).Funds().Text(), &err)) << c.name << err;
    EXPECT_EQ(parser_->GetTradingDay(), c.expected) << c.name;
  }
  // A missing trade id column leaves the id empty and is logged; "合约" is matched whole.
  std::string err;
  // The column titled "合约代码" comes first and holds x, so matching titles by prefix would look up x
  // and refuse the statement. The table also has no hedge or close profit column, and that is
  // accepted.
  ASSERT_TRUE(Parse(StatementText("8001", "20261217")
                        .Funds()
                        .Table("成交记录", {"交易所", "合约代码", "合约", "买/卖", "开平", "手数", "成交价", "手续费"},
                               {{"上期所", "x", "rb2605", "买", "开", "1", "1", "1"}})
                        .Text(),
                    &err))
      << err;
  EXPECT_EQ(parser_->GetTradeLogs().at(0).exchange_trade_id, "");
  EXPECT_NE(log_.str().find("invalid column成交编号"), std::string::npos);

  hwlib::extension::ParseContent longer;
  longer.titles = {"a"};
  longer.rows = {{"1", "2"}};
  // An absent column gives -1, even when the rows hold more cells than there are titles.
  EXPECT_EQ(SettlementParser::GetIndexByColumnName("b", longer), -1);
  // An index past the end of the row yields the fallback instead of reading outside it.
  EXPECT_EQ(SettlementParser::GetFiledValue(5, {"x"}, "fallback"), "fallback");
  // Leading blanks and trailing text are allowed, so a figure followed by its unit still counts as
  // a number.
  for (const char* text : {"1", " 2.5", "3元", "-1e3"}) EXPECT_TRUE(SettlementParser::IsDouble(text)) << text;
  // Texts that common number parsing would accept as nan or infinity are refused too, as is 1e999,
  // which is beyond the range of a double.
  for (const char* text : {"", "---", "nan", "inf", "1e999", "abc"}) EXPECT_FALSE(SettlementParser::IsDouble(text)) << text;
  EXPECT_EQ(SettlementParser::ConvertExchangeIDFromSettlement("能源中心"), "INE");
  EXPECT_EQ(SettlementParser::ConvertExchangeIDFromSettlement("广期所"), "GFEX");
  EXPECT_EQ(SettlementParser::ConvertOffsetFromSettlement("平仓"), Offset::CLOSE);
  // Only known hedge words are converted; this one is close in meaning to "套保" but is not taken
  // for it.
  EXPECT_EQ(SettlementParser::ConvertOrderHedgeFlagFromSettlement("保值"), OrderHedgeFlag::INVALID);
}

// Random edits of a sound statement: the parser answers true or false with a message, never
// crashes, and a statement it takes has the records its tables hold.
TEST_F(ParserTest, RandomStatementsAreSafe) {
  StatementText s("8001", "20261217");
  s.Funds("3", "1000").Trades({{"1", "上期所", "rb2605", "买", "开仓", "1", "3500", "1.5", "0"},
                               {"2", "上期所", "rb2605", "卖", "平仓", "1", "3510", "1.5", "10"}});
  s.Table("持仓明细",
          {"交易所", "合约", "结算价", "投/保", "买/卖", "开仓价", "浮动盈亏", "盯市盈亏", "保证金", "持仓量"},
          {{"上期所", "rb2605", "3500", "投机", "买", "3400", "-30", "-30", "700", "2"}});
  const std::string base = s.Text();
  // The pieces aim at what the grammar hangs on: separators, line ends, section titles, total rows
  // and bad numbers. "\xEF\xBC" is the start of the three-byte form of the full-width colon, and
  // "\xFF" never occurs in UTF-8, so broken characters are tried as well.
  const std::string pieces[] = {"|", "：", "\n", "\r\n", "  ", "nan", "-", "合计", "共", "成交记录", "资金状况",
                                "持仓明细", "交易结算单", "1e400", "\xEF\xBC", "\xFF", "0", "买", "平"};
  // The seed is fixed and the generator's sequence is set by the standard, so a failing round
  // comes back on the next run.
  std::mt19937 rng(17);
  int taken = 0;
  for (int i = 0; i < 2000; ++i) {
    // Each round starts again from the sound text and makes one to six edits. If damage piled up
    // over the rounds, hardly any later statement would still parse.
    std::string text = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int j = 0; j < edits; ++j) {
      // The position may equal the length, which insert and erase both accept as the end of the
      // text.
      const size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0:
          text.insert(at, pieces[rng() % std::size(pieces)]);
          break;
        case 1:
          // Removes up to seven bytes; erase stops at the end of the text by itself.
          text.erase(at, rng() % 8);
          break;
        default:
          // The end position has no character to overwrite, so this edit does nothing there.
          if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
      }
    }
    std::string err;
    if (Parse(text, &err)) {
      ++taken;
      // The base has two trades; the margin leaves room for rows that inserted line breaks and
      // separators may create.
      EXPECT_LE(parser_->GetTradeLogs().size(), 2u + 8u);
    } else {
      EXPECT_FALSE(err.empty());
    }
  }
  // Without this the test would also pass if every edited statement were refused, and the
  // accepting path would go untested.
  EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace lm
