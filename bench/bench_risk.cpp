// Risk rules: the evaluator against a hand-written predicate over the same doubles, the
// order-entry check with five rules and its figures, and a periodic pass over 10k accounts
// with five rules beside a raw loop over the same account records.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "foundation/bcrypt.h"
#include "expr/expression.h"
#include "risk/expression_context.h"
#include "risk/expression_variables.h"
#include "risk/order_entry_risk.h"
#include "risk/regular_risk_checker.h"
#include "risk/risk_test_fixture.h"

namespace lm {
namespace {

const char* kPredicate = "InvestorRiskRatio > 0.8 and OrderVolume >= 10 or abs(InvestorPositionVolume) > 50";

struct Figures {
  ExpressionVariables v;
  Figures() {
    v.account.risk_ratio = 0.5;
    v.order.volume = 12;
    v.front_by_instrument.volume_net = -20;
  }
};

// Baseline: the predicate written by hand over the same doubles.
void BM_Lambda(benchmark::State& state) {
  Figures f;
  auto predicate = [](const double* ratio, const double* volume, const double* net) {
    return (*ratio > 0.8 && *volume >= 10) || std::abs(*net) > 50;
  };
  const double* ratio = &f.v.account.risk_ratio;
  const double* volume = &f.v.order.volume;
  const double* net = &f.v.front_by_instrument.volume_net;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ratio);
    benchmark::DoNotOptimize(predicate(ratio, volume, net));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Lambda);

void BM_Precompiled(benchmark::State& state) {
  Figures f;
  std::string err;
  auto e = expr::Expression::Compile(kPredicate, f.v.Tables(), &err);
  for (auto _ : state) {
    benchmark::DoNotOptimize(e->Value() != 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Precompiled);

// As the rule store's original evaluator did: compile afresh for every evaluation.
void BM_CompileAndEvaluate(benchmark::State& state) {
  Figures f;
  std::string err;
  for (auto _ : state) {
    auto e = expr::Expression::Compile(kPredicate, f.v.Tables(), &err);
    benchmark::DoNotOptimize(e->Value() != 0);
  }
}
BENCHMARK(BM_CompileAndEvaluate);

const std::string kRb = "SHFE.rb2605";

// The trade core's order-entry risk step for one order: figures of the order, account,
// positions and group (ten accounts), then five rules evaluated.
void BM_OrderEntryCheck(benchmark::State& state) {
  std::ostringstream sink;
  jotlog::SetOutput(&sink);
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("u" + std::to_string(i));
  risk_test::RiskEnvironment env(names);
  env.Quote(kRb, 3500, 3490);
  for (const auto& n : names) env.Insert(risk_test::RiskEnvironment::Order(n, "b" + n, kRb, hwlib::future::Direction::BUY, 3500, 2));
  const char* rules[] = {kPredicate, "OrderVolume > 100", "InvestorAvailable < 0", "GroupRiskRatio > 0.9",
                         "OrderInstrumentID like 'ag*' and OrderVolume > 5"};
  std::vector<std::shared_ptr<RiskControlRule>> added;
  for (int i = 0; i < 5; ++i) added.push_back(env.AddRule("r" + std::to_string(i), rules[i], CHECK_TIME_INSERT));
  auto context = ExpressionContext::Create(nullptr, env.md, env.front, env.users, env.modes, env.rules);
  auto risk = CreateOrderEntryRisk(env.rules, context, nullptr);
  auto order = risk_test::RiskEnvironment::Order("u3", "o1", kRb, hwlib::future::Direction::BUY, 3450, 3);
  for (auto _ : state) {
    auto map = risk->GetRiskControlRuleMap(env.group);
    risk->PrepareOrder(order, env.group->id);
    int fired = 0;
    for (const auto& [id, rule] : map) fired += risk->EvalBooleanExpression(rule->expression, id);
    benchmark::DoNotOptimize(fired);
  }
  jotlog::SetOutput(nullptr);
}
BENCHMARK(BM_OrderEntryCheck)->Unit(benchmark::kMicrosecond);

// 10k accounts in one SIM group, five rules that do not fire: one periodic pass, and the
// raw loop that computes the same predicates directly from the account records.
class PassFixture {
 public:
  static constexpr int kAccounts = 10000;
  PassFixture() : env({}) {
    const std::string hash = bcrypt::generateHash("Secret123", 4);
    std::vector<User> users;
    std::vector<Trader> traders;
    for (int i = 0; i < kAccounts; ++i) {
      User u;
      u.user_name = "a" + std::to_string(i);
      u.password = hash;
      u.group_id = env.group->id;
      users.push_back(u);
      Trader t;
      t.trader_name = u.user_name;
      t.password = hash;
      t.trader_type = TraderType::FRONT;
      t.group_id = env.group->id;
      traders.push_back(t);
    }
    std::string err;
    env.db->BatchInsert(users, &err);
    env.db->BatchInsert(traders, &err);
    env.users = UserGroupRole::Create(nullptr, env.db, env.logger, nullptr);
    env.modes = TradeModeConfigManager::Create(env.db, env.users);
    env.rules = RiskControlRuleManager::Create(env.db, env.users, env.logger, nullptr);
    env.group = env.users->GetGroup(env.group->id);
    const char* rules[] = {"InvestorRiskRatio > 0.8", "InvestorAvailable < 0", "GroupRiskRatio > 0.9",
                           "InvestorProfitTotal < -100000", "InvestorMargin > InvestorBalance"};
    for (int i = 0; i < 5; ++i) env.AddRule("r" + std::to_string(i), rules[i]);
    auto snap = std::make_shared<FrontCoreSnap>();
    for (int i = 0; i < kAccounts; ++i) {
      auto trader = env.users->GetTrader("a" + std::to_string(i));
      auto account = std::make_shared<LmAccount>();
      InitAccount(trader->trader_name, trader->trader_name, trader->id, account);
      account->pre_balance = 1000000;
      RegulateAccount(account);
      snap->accounts.insert(account);
    }
    env.front->SetStatus(risk_test::kDay + 1, CoreStatus::TRADING, snap);
    TradeCoreOptions options;
    options.system_mode = SystemMode::LM;
    options.rule_manager = env.rules;
    env.core =
        TradeCore::Create(nullptr, env.db, env.modes, env.md, env.front, env.users, nullptr, options, env.logger, &err);
    if (!env.core) std::fprintf(stderr, "trade core not created: %s\n", err.c_str());
    checker = RegularRiskChecker::Create(nullptr, env.db, nullptr, env.md, env.front, env.users, env.messages, env.core,
                                         env.logger, env.cooldown);
  }
  risk_test::RiskEnvironment env;
  std::shared_ptr<RegularRiskChecker> checker;
};

void BM_PeriodicPass(benchmark::State& state) {
  std::ostringstream sink;
  jotlog::SetOutput(&sink);
  PassFixture f;
  for (auto _ : state) f.checker->CheckOnce();
  state.counters["accounts"] = PassFixture::kAccounts;
  jotlog::SetOutput(nullptr);
}
BENCHMARK(BM_PeriodicPass)->Unit(benchmark::kMillisecond);

void BM_PeriodicPassRawLoop(benchmark::State& state) {
  std::ostringstream sink;
  jotlog::SetOutput(&sink);
  PassFixture f;
  auto reader = f.env.front->GetDb()->GetReader(0);
  for (auto _ : state) {
    double m = 0, fm = 0, fc = 0, eq = 0;
    for (const auto& [key, node] : reader->GetNodeMap<LmAccount>()) {
      const LmAccount& a = *node->content;
      m += a.margin;
      fm += a.frozen_margin;
      fc += a.frozen_commission;
      eq += a.client_equity;
    }
    const double group_ratio = (m + fm + fc) / eq;
    int fired = 0;
    for (const auto& [key, node] : reader->GetNodeMap<LmAccount>()) {
      const LmAccount& a = *node->content;
      fired += a.risk_ratio > 0.8;
      fired += a.available < 0;
      fired += group_ratio > 0.9;
      fired += a.close_profit + a.position_profit - a.commission < -100000;
      fired += a.margin > a.balance;
    }
    benchmark::DoNotOptimize(fired);
  }
  jotlog::SetOutput(nullptr);
}
BENCHMARK(BM_PeriodicPassRawLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lm
