/*
 * Turns a rule's cancel flag into the forbid flags it implies, answers when a rule is checked, and
 * translates its small codes to and from text. Nothing is kept between calls but one catalogue of
 * expression variables, built at the first compile check.
 */
#include "risk/risk_control_rule.h"

#include "expr/expression.h"
#include "risk/expression_variables.h"

namespace lm {

void RegulateRuleAction(RiskControlRule* rule) {
  if (!rule || !rule->actions.cancel_order) return;
  rule->actions.forbid_trade = true;
  rule->actions.forbid_open = true;
  rule->actions.forbid_close = true;
}

// A REGULAR_INSERT rule passes both this test and the periodic one; a disabled rule passes
// neither.
bool ChecksAtInsert(const RiskControlRule& rule) {
  return rule.enable && (rule.check_time == CHECK_TIME_INSERT || rule.check_time == CHECK_TIME_REGULAR_INSERT);
}

bool ChecksRegularly(const RiskControlRule& rule) {
  return rule.enable && (rule.check_time == CHECK_TIME_REGULAR || rule.check_time == CHECK_TIME_REGULAR_INSERT);
}

const char* RiskRuleModeName(int mode) {
  switch (mode) {
    case 0: return "DEFAULT";
    case 1: return "ADVANCED";
    // Takes -1 and unknown numbers alike, so 7 becomes INVALID and reads back as -1.
    default: return "INVALID";
  }
}

const char* RiskRuleWhenName(int when) {
  switch (when) {
    case 0: return "BEFORE";
    case 1: return "AFTER";
    default: return "INVALID";
  }
}

bool RiskRuleModeFromName(const std::string& name, int* mode) {
  if (name == "DEFAULT") *mode = 0;
  else if (name == "ADVANCED") *mode = 1;
  else if (name == "INVALID") *mode = -1;
  else return false;
  // Reached on a known name; an unknown one leaves *mode as it was.
  return true;
}

bool RiskRuleWhenFromName(const std::string& name, int* when) {
  if (name == "BEFORE") *when = 0;
  else if (name == "AFTER") *when = 1;
  else if (name == "INVALID") *when = -1;
  else return false;
  return true;
}

bool IsCheckTimeName(const std::string& name) {
  return name == CHECK_TIME_INVALID || name == CHECK_TIME_INSERT || name == CHECK_TIME_REGULAR ||
         name == CHECK_TIME_REGULAR_INSERT;
}

bool CheckRuleExpression(const std::string& expression, std::string* diagnostic) {
  // Compiled against a catalogue of its own: only the names matter, never the values.
  static const ExpressionVariables* const kCatalogue = new ExpressionVariables();
  // Gives the compiler somewhere to write when the caller passes null.
  std::string local;
  return expr::Expression::Compile(expression, kCatalogue->Tables(), diagnostic ? diagnostic : &local) != nullptr;
}

}  // namespace lm
