// Risk-rule helpers shared by the rule manager, the order-entry check, the periodic checker
// and the admin routes. The record itself is `RiskControlRule` (db_tables/service_tables.h).
#pragma once

#include <string>

#include "db_tables/service_tables.h"

namespace lm {

inline constexpr const char* CHECK_TIME_INSERT = "INSERT";
inline constexpr const char* CHECK_TIME_REGULAR = "REGULAR";
inline constexpr const char* CHECK_TIME_REGULAR_INSERT = "REGULAR_INSERT";
inline constexpr const char* CHECK_TIME_INVALID = "INVALID";

// A rule that cancels orders also forbids every order; the step never clears a flag.
void RegulateRuleAction(RiskControlRule* rule);

// Whether the rule, enabled, is checked at order entry / by the periodic check.
bool ChecksAtInsert(const RiskControlRule& rule);
bool ChecksRegularly(const RiskControlRule& rule);

// Names of mode (0 "DEFAULT", 1 "ADVANCED", -1 "INVALID") and when (0 "BEFORE", 1 "AFTER",
// -1 "INVALID"), for the admin JSON. FromName returns false for another text.
const char* RiskRuleModeName(int mode);
const char* RiskRuleWhenName(int when);
bool RiskRuleModeFromName(const std::string& name, int* mode);
bool RiskRuleWhenFromName(const std::string& name, int* when);
bool IsCheckTimeName(const std::string& name);

// Whether a rule expression compiles against the catalogue of rule variables; false with
// the compiler's diagnostic.
bool CheckRuleExpression(const std::string& expression, std::string* diagnostic);

// The refusal text of an expression that does not compile.
inline constexpr const char* kBadExpressionText = "参数错误:风控规则表达式不合法:";

}  // namespace lm
