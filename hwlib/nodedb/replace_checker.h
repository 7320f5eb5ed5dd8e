// Record invariant checks that NodeDb::ReplaceRecord runs when the database checks
// records. A record type with invariants specialises kHasReplaceChecks (true) and
// NodeDbReplaceChecker::Assert next to its definition, so that every writer of the
// type sees them; every other type is written without any test.
#pragma once

namespace hwlib {

template <typename T>
inline constexpr bool kHasReplaceChecks = false;

struct NodeDbReplaceChecker {
  // Reports every violated invariant of `record`; never refuses the write.
  template <typename T>
  static void Assert(const T&) {}
};

}  // namespace hwlib
