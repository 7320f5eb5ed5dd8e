// The configuration's mode choices, decided once where the configuration is read and handed
// to the components that differ by them.
#pragma once

#include <string>

namespace lm {

// How the server serves its clients: "lm" keeps its own traders and restores its trading day
// from the journal; "kdp" answers kdp clients (accounts registered at their first login, a
// settlement file per account). Any other name logs nobody in and runs neither's day rules.
enum class SystemMode { LM, KDP, OTHER };

// The mode a configured name stands for ("lm", "kdp"; anything else OTHER).
inline SystemMode SystemModeOf(const std::string& name) {
  if (name == "lm") return SystemMode::LM;
  if (name == "kdp") return SystemMode::KDP;
  return SystemMode::OTHER;
}

// The name of mode, as files written in it record it ("other" for OTHER); SystemModeOf reads it.
inline const char* SystemModeName(SystemMode mode) {
  switch (mode) {
    case SystemMode::LM:
      return "lm";
    case SystemMode::KDP:
      return "kdp";
    case SystemMode::OTHER:
      break;
  }
  return "other";
}

// The price the automatic settlement uses; written by name.
enum class SettlePriceType : int { PRESETTLE = 0, SETTLE = 1, LAST = 2, INVALID = 3 };

}  // namespace lm
