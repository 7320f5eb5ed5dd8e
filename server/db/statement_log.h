// The level of the record every successful statement leaves: one below info ("debug"), so
// that the statements run for every order stay out of the log unless asked for. A failing
// statement is logged at error level.
#pragma once

#include "jotlog/jotlog.h"

namespace lm::db {

inline constexpr jotlog::LogLevel kStatementLogLevel = static_cast<jotlog::LogLevel>(jotlog::kInfo + 1);

}  // namespace lm::db
