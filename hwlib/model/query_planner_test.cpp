/*
 * Tests the order in which QueryPlanner asks its rules and which of them stay queued. Rules added
 * through AddRule log each condition call in asked, and Next reduces the outcome to a name, so a
 * test can check both what was produced and who was asked. The later tests cover null commands,
 * rules added during a call, and callables that are empty or throw.
 */
#include "model/query_planner.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/command.h"

namespace model_test {
namespace {

using hwlib::QueryPlanner;
using hwlib::UserCommand;

// A command named by its id: the planner never looks inside one.
std::shared_ptr<UserCommand> Named(const std::string& name) {
  auto command = std::make_shared<UserCommand>();
  command->command_id = name;
  return command;
}

class QueryPlannerTest : public ::testing::Test {
 protected:
  // Adds rule `name`, due while *due is true; every condition call is logged.
  void AddRule(const std::string& name, const bool* due, bool once = false) {
    // The name is copied into the lambdas but due is kept as a pointer, so a test can flip the
    // flag after adding the rule; the flag has to outlive the calls to Next.
    planner.SetQryRule(
        [this, name, due] {
          asked.push_back(name);
          return *due;
        },
        [name] { return Named(name); }, once);
  }

  std::string Next() {
    auto command = planner.GetQueryCommand();
    // A dash stands both for no rule being due and for a factory that returned a null command.
    return command ? command->command_id : "-";
  }

  QueryPlanner planner;
  std::vector<std::string> asked;
  bool yes = true;
  bool no = false;
};

TEST_F(QueryPlannerTest, EmptyPlannerReturnsNothing) { EXPECT_EQ(Next(), "-"); }

TEST_F(QueryPlannerTest, NoConditionHoldsAsksEachOnceAndKeepsTheOrder) {
  AddRule("A", &no);
  AddRule("B", &no);
  AddRule("C", &no);
  EXPECT_EQ(Next(), "-");
  EXPECT_EQ(asked, (std::vector<std::string>{"A", "B", "C"}));
  asked.clear();
  EXPECT_EQ(Next(), "-");
  // A full round without a hit moves every rule to the back once, which restores the starting
  // order.
  EXPECT_EQ(asked, (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(QueryPlannerTest, RotatesPastTheRuleThatProduced) {
  bool b_due = true;
  AddRule("A", &no);
  AddRule("B", &b_due);
  AddRule("C", &no);
  AddRule("D", &no);
  EXPECT_EQ(Next(), "B");
  EXPECT_EQ(asked, (std::vector<std::string>{"A", "B"}));
  asked.clear();
  // B went to the back after producing, so the next round starts at C and asks B last.
  b_due = false;
  EXPECT_EQ(Next(), "-");
  EXPECT_EQ(asked, (std::vector<std::string>{"C", "D", "A", "B"}));  // queue was C, D, A, B
}

TEST_F(QueryPlannerTest, TwoAlwaysDueRulesAlternate) {
  AddRule("A", &yes);
  AddRule("B", &yes);
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) got.push_back(Next());
  EXPECT_EQ(got, (std::vector<std::string>{"A", "B", "A", "B"}));
}

TEST_F(QueryPlannerTest, OnceRuleLeavesAfterProducing) {
  bool once_due = false;
  AddRule("O", &once_due, true);
  AddRule("R", &no);
  EXPECT_EQ(Next(), "-");
  // The failed round above left O in the queue: once removes a rule when it produces, not when it
  // is asked.
  once_due = true;
  EXPECT_EQ(Next(), "O");
  asked.clear();
  EXPECT_EQ(Next(), "-");
  EXPECT_EQ(asked, std::vector<std::string>{"R"});
}

TEST_F(QueryPlannerTest, EmptyCommandStillRotates) {
  // This rule is due but makes a null command. The call ends there instead of trying B, and B gets
  // its turn on the next call.
  planner.SetQryRule([] { return true; }, [] { return std::shared_ptr<UserCommand>(); }, false);
  AddRule("B", &yes);
  EXPECT_EQ(Next(), "-");
  EXPECT_EQ(Next(), "B");
}

TEST_F(QueryPlannerTest, RuleAddedByAConditionIsAskedLastInTheSameCall) {
  bool added = false;
  planner.SetQryRule(
      [&] {
        asked.push_back("A");
        if (!added) {
          added = true;
          AddRule("N", &yes);
        }
        // N was queued while A was being asked, so the queue becomes N, A once A returns false.
        // One step is done and the size is now 2, so the loop goes on and reaches N.
        return false;
      },
      [] { return Named("A"); }, false);
  EXPECT_EQ(Next(), "N");
}

TEST_F(QueryPlannerTest, EmptyOrThrowingConditionDropsItsRule) {
  AddRule("A", &no);
  planner.SetQryRule(nullptr, [] { return Named("X"); }, false);
  planner.SetQryRule([]() -> bool { throw std::runtime_error("condition"); },
                     [] { return Named("Y"); }, false);
  AddRule("B", &yes);
  // A is asked first and moves to the back, then the empty condition throws and its rule is lost.
  // The next call starts at the throwing rule and loses it too, leaving B, A.
  EXPECT_THROW(planner.GetQueryCommand(), std::bad_function_call);
  EXPECT_THROW(planner.GetQueryCommand(), std::runtime_error);
  asked.clear();
  EXPECT_EQ(Next(), "B");
  EXPECT_EQ(asked, (std::vector<std::string>{"B"}));
  // B produced and moved behind A, so this round asks A before B.
  asked.clear();
  EXPECT_EQ(Next(), "B");
  EXPECT_EQ(asked, (std::vector<std::string>{"A", "B"}));
}

TEST_F(QueryPlannerTest, ThrowingFactoryHasAlreadyRotated) {
  // An empty factory throws std::bad_function_call when called, after the rule has gone back
  // behind B.
  planner.SetQryRule([] { return true; }, nullptr, false);
  AddRule("B", &yes);
  EXPECT_THROW(planner.GetQueryCommand(), std::bad_function_call);
  EXPECT_EQ(Next(), "B");
  EXPECT_THROW(planner.GetQueryCommand(), std::bad_function_call);  // still queued
}

}  // namespace
}  // namespace model_test
