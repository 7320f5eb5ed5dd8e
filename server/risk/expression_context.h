// Evaluates risk-rule expressions against live figures: the order under check, the front
// account, its group, its positions, the market quote and the daily trading report. The
// values persist between calls; each update overwrites only its own table of variables.
// Two contexts exist in a run (order entry and the periodic checker); they share
// collaborators but no values. Main io_context thread only.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

namespace hwlib::future {
class InsertOrder;
}

namespace lm {

class Backend;
class MdService;
class FrontCore;
class UserGroupRole;
class TradeModeConfigManager;
class RiskControlRuleManager;
class ExpressionVariables;
struct BackendAccount;
struct LmAccount;

class ExpressionContext {
 public:
  // backend may be null (no REAL report keys); the daily trading report follows the
  // trading client of the market-data service.
  static std::shared_ptr<ExpressionContext> Create(std::shared_ptr<Backend> backend, std::shared_ptr<MdService> md,
                                                   std::shared_ptr<FrontCore> front,
                                                   std::shared_ptr<UserGroupRole> users,
                                                   std::shared_ptr<TradeModeConfigManager> modes,
                                                   std::shared_ptr<RiskControlRuleManager> rules);
  virtual ~ExpressionContext() = default;

  // True when the expression, with the current values and a fresh server time and quote,
  // is not 0 (NaN included). A text that does not compile is false, with the diagnostic
  // in err. Each text is compiled once and kept. A firing rule (rule_id known to the
  // manager) gets the values of its expression_variables recorded in memory.
  virtual bool EvalBooleanExpression(const std::string& expression, long rule_id, std::string* err) = 0;

  // The order under check: its fields, frozen margin and commission, cancel count, the
  // instrument whose quote is read, the account and its position figures. Tables 3 and 5
  // to 11 are reset first, so nothing of an earlier order or account remains.
  virtual void SetInsertOrder(const hwlib::future::InsertOrder* order) = 0;
  // A scope entry: an instrument (with a digit; "SHFE.rb2405" or "rb2405") sets the scope
  // instrument and its product; a product code ("cu") sets the product and clears the
  // instrument. An unknown instrument leaves only its id, so its figures are 0. The position
  // figures (tables 8 to 11) start again at 0.
  virtual void SetPositionValidityScope(std::string entry) = 0;
  // Neither kept nor read.
  virtual void SetBackendAccount(std::shared_ptr<BackendAccount> account) = 0;
  // The account the account and position figures are about; tables 2 to 11 are reset.
  virtual void SetFrontAccount(std::shared_ptr<const LmAccount> account) = 0;

  virtual void UpdateExpGroupOrder(long group_id) = 0;
  virtual void UpdateExpFrontAccount() = 0;
  virtual void UpdateExpGroupAccount(long group_id) = 0;
  virtual void UpdateExpFrontPosition(const std::string& entry) = 0;
  virtual void UpdateExpGroupPosition(long group_id) = 0;
  virtual void UpdateExpPositionByProduct() = 0;
  virtual void UpdateExpGroupPositionByProduct(long group_id) = 0;
  virtual void UpdateExpPositionByAll(std::string user_key) = 0;
  virtual void UpdateExpGroupPositionByAll(long group_id) = 0;

  // Between BeginPass and EndPass group figures are computed once per group (and scope)
  // and reused: the periodic checker's pass reads one state of the front core.
  virtual void BeginPass() = 0;
  virtual void EndPass() = 0;

  // The variables, for tests and the benchmark.
  virtual const ExpressionVariables& Variables() const = 0;
};

}  // namespace lm
