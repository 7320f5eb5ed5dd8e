/*
 * Checks which invariants NodeDbReplaceChecker::Assert reports for futures records, in what order
 * and with what text. Reports runs a check under a temporarily registered watchdog, reads back the
 * file written meanwhile and returns the assertion texts. The tests compare these either whole,
 * against strings built by Report, or as bare numbers taken out by LinesOf. The Complete helpers
 * build records that pass, so a test can spoil single fields and see just the reports they cause.
 * The expected numbers are the ones reported for model_future.cpp, so a check reported under
 * another number fails here.
 */
#include "model/future_replace_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "watchdog/watchdog.h"

namespace model_test {
namespace {

namespace fs = std::filesystem;
using hwlib::NodeDbReplaceChecker;
using namespace hwlib::future;

// Runs `check` with the watchdog writing to a private file; returns the texts of
// the messages it received, in order.
std::vector<std::string> Reports(const std::function<void()>& check) {
  // The process id and the test name keep tests running in parallel apart. Calls within one test
  // share the path. GoogleTest has no current test info outside a running test, so call this from
  // a test body only.
  const fs::path file = fs::temp_directory_path() /
                        ("replace_checks_" + std::to_string(getpid()) + "_" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl");
  // Lines left by an earlier run at this path could otherwise be read as new reports.
  fs::remove(file);
  // Set before Register and cleared after Unregister, so the registration has the private path for
  // its whole life.
  setenv("LM_WATCHDOG_FILE", file.c_str(), 1);
  EXPECT_TRUE(watchdog::WatchDog::Register(watchdog::WatchDogOptions()));
  check();
  // The registration ends before the file is read and removed below.
  watchdog::WatchDog::Unregister();
  unsetenv("LM_WATCHDOG_FILE");
  std::vector<std::string> texts;
  std::ifstream in(file);
  const std::string marker = "\"text\":\"HWASSERT FAIL ";
  for (std::string line; std::getline(in, line);) {
    auto at = line.find(marker);
    // Other messages in the file are not assertion reports and do not count.
    if (at == std::string::npos) continue;
    at += 8;  // past "text":"
    // The text runs to the next double quote, so a checked expression that contains one would be
    // cut there.
    texts.push_back(line.substr(at, line.find('"', at) - at));
  }
  fs::remove(file);
  return texts;
}

std::string Report(int line, const std::string& expression) {
  return "HWASSERT FAIL model_future.cpp at line " + std::to_string(line) + ": " + expression;
}

std::vector<int> LinesOf(const std::vector<std::string>& reports) {
  std::vector<int> lines;
  for (const auto& text : reports) {
    auto at = text.find(" at line ") + 9;
    lines.push_back(std::stoi(text.substr(at)));
  }
  return lines;
}

// Both ends are included: Range(1459, 1461) gives three numbers. It is empty when last is below
// first.
std::vector<int> Range(int first, int last) {
  std::vector<int> lines;
  for (int line = first; line <= last; ++line) lines.push_back(line);
  return lines;
}

// Sets 14 fields, as many as the numbers 1482 to 1495 that a default Order reports.
Order CompleteOrder() {
  Order order;
  order.order_id = "o1";
  order.user_key = "u";
  order.user_id = "uid";
  order.investor_id = "inv";
  order.exchange_id = "SHFE";
  order.instrument_id = "cu2105";
  order.direction = Direction::BUY;
  order.offset = static_cast<Offset>(1);
  order.hedge_flag = static_cast<OrderHedgeFlag>(1);
  order.price_type = PriceType::LIMIT;
  order.volume_condition = OrderVolumeCondition::ANY;
  order.time_condition = static_cast<OrderTimeCondition>(1);
  order.force_close_reason = static_cast<ForceCloseReason>(1);
  order.status = OrderStatus::ALIVE;
  return order;
}

// AUTO_CLOSE matters here: with an INVALID close flag, the EXEC action would be reported as 1540.
ExecOrder CompleteExecOrder() {
  ExecOrder exec;
  exec.user_key = "u";
  exec.instrument_id = "m2105-C-3000";
  exec.exchange_id = "DCE";
  exec.investor_id = "inv";
  exec.exec_order_id = "e1";
  exec.offsetflag = static_cast<Offset>(1);
  exec.hedge_flag = static_cast<OrderHedgeFlag>(1);
  exec.exec_action_type = ExecActionType::EXEC;
  exec.exec_close_flag = ExecOrderCloseFlag::AUTO_CLOSE;
  exec.exec_result = static_cast<ExecOrderResultType>(1);
  return exec;
}

TEST(FutureReplaceChecksTest, CompleteRecordsReportNothing) {
  EXPECT_TRUE(Reports([] {
                NodeDbReplaceChecker::Assert(CompleteOrder());
                NodeDbReplaceChecker::Assert(CompleteExecOrder());
              }).empty());
}

// A default record leaves every listed field empty or 0: every invariant of its
// type is reported, in the list's order.
TEST(FutureReplaceChecksTest, DefaultRecordsReportTheirWholeList) {
  struct Case {
    const char* type;
    std::function<void()> check;
    std::vector<int> lines;
  };
  // ExecOrder's numbers are written out because they are not consecutive: 1534, 1539 and 1541 do
  // not occur. Its 1540 appears because a default record has neither a close flag nor the ABANDON
  // action.
  const std::vector<Case> cases = {
      {"Account", [] { NodeDbReplaceChecker::Assert(Account()); }, Range(1459, 1461)},
      {"Position", [] { NodeDbReplaceChecker::Assert(Position()); }, Range(1466, 1469)},
      {"CusCombinePosition", [] { NodeDbReplaceChecker::Assert(CusCombinePosition()); }, Range(1474, 1477)},
      {"Order", [] { NodeDbReplaceChecker::Assert(Order()); }, Range(1482, 1495)},
      {"Quote", [] { NodeDbReplaceChecker::Assert(Quote()); }, Range(1500, 1510)},
      {"Trade", [] { NodeDbReplaceChecker::Assert(Trade()); }, Range(1515, 1525)},
      {"ExecOrder", [] { NodeDbReplaceChecker::Assert(ExecOrder()); },
       {1530, 1531, 1532, 1533, 1535, 1536, 1537, 1538, 1540, 1542}},
      {"OptionSelfClose", [] { NodeDbReplaceChecker::Assert(OptionSelfClose()); }, Range(1547, 1554)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(LinesOf(Reports(c.check)), c.lines);
  }
}

TEST(FutureReplaceChecksTest, ReportTexts) {
  Trade trade;
  trade.exchange_trade_id = "t1";
  trade.exchange_order_id = "eo1";
  trade.user_key = "u";
  trade.user_id = "uid";
  trade.investor_id = "inv";
  trade.exchange_id = "SHFE";
  trade.instrument_id = "cu2105";
  trade.direction = Direction::SELL;
  trade.offset = static_cast<Offset>(1);
  trade.hedge_flag = static_cast<OrderHedgeFlag>(1);
  // Only the order id is missing; the same faulty record twice is reported twice.
  EXPECT_EQ(Reports([&] {
              NodeDbReplaceChecker::Assert(trade);
              NodeDbReplaceChecker::Assert(trade);
            }),
            (std::vector<std::string>{Report(1517, "!trade.order_id.empty()"),
                                      Report(1517, "!trade.order_id.empty()")}));
  Order order = CompleteOrder();
  // Status is spoiled first but expected last, since reports follow the order of the checks. The
  // expected expression is plain text compared character by character, so it keeps kInvalid
  // although the enumerator used here is INVALID.
  order.status = OrderStatus::INVALID;
  order.user_key = "";
  EXPECT_EQ(Reports([&] { NodeDbReplaceChecker::Assert(order); }),
            (std::vector<std::string>{Report(1483, "!order.user_key.empty()"),
                                      Report(1495, "order.status != future::OrderStatus::kInvalid")}));
  CusCombinePosition combined;
  combined.user_key = "u";
  combined.investor_id = "inv";
  combined.direction = Direction::BUY;
  EXPECT_EQ(Reports([&] { NodeDbReplaceChecker::Assert(combined); }),
            std::vector<std::string>{Report(1476, "!custom_combine_position.symbol.empty()")});
}

TEST(FutureReplaceChecksTest, ExerciseWithoutCloseFlagMustBeAnAbandon) {
  struct Case {
    ExecOrderCloseFlag close_flag;
    ExecActionType action;
    std::vector<int> lines;
  };
  // 1538 stands for a missing action and 1540 for the combination of no close flag with an action
  // other than ABANDON. With both fields INVALID the two rules fail independently, so both numbers
  // are expected.
  const std::vector<Case> cases = {
      {ExecOrderCloseFlag::INVALID, ExecActionType::ABANDON, {}},
      {ExecOrderCloseFlag::INVALID, ExecActionType::EXEC, {1540}},
      {ExecOrderCloseFlag::INVALID, ExecActionType::CLOSE, {1540}},
      {ExecOrderCloseFlag::INVALID, ExecActionType::INVALID, {1538, 1540}},
      {ExecOrderCloseFlag::AUTO_CLOSE, ExecActionType::EXEC, {}},
      {ExecOrderCloseFlag::NOT_TO_CLOSE, ExecActionType::CLOSE, {}},
      {ExecOrderCloseFlag::NOT_TO_CLOSE, ExecActionType::INVALID, {1538}},
  };
  for (const auto& c : cases) {
    // Puts both values in one number for the failure message: NOT_TO_CLOSE (2) with CLOSE (3)
    // shows as 23.
    SCOPED_TRACE(static_cast<int>(c.close_flag) * 10 + static_cast<int>(c.action));
    ExecOrder exec = CompleteExecOrder();
    exec.exec_close_flag = c.close_flag;
    exec.exec_action_type = c.action;
    EXPECT_EQ(LinesOf(Reports([&] { NodeDbReplaceChecker::Assert(exec); })), c.lines);
  }
}

// Samples two of the eight types whose lists are tested above, and four model types that must stay
// without checks.
TEST(FutureReplaceChecksTest, OnlyTheEightFuturesTypesAreChecked) {
  EXPECT_TRUE(hwlib::kHasReplaceChecks<Order>);
  EXPECT_TRUE(hwlib::kHasReplaceChecks<OptionSelfClose>);
  EXPECT_FALSE(hwlib::kHasReplaceChecks<Notice>);
  EXPECT_FALSE(hwlib::kHasReplaceChecks<Bank>);
  EXPECT_FALSE(hwlib::kHasReplaceChecks<LoginContent>);
  EXPECT_FALSE(hwlib::kHasReplaceChecks<TransferLog>);
}

}  // namespace
}  // namespace model_test
