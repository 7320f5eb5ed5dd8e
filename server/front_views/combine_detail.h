// One block of exchange-combination contracts opened by one combination trade. The same
// block is held by the combination slots of both legs' positions, so dissolving contracts
// through either leg lowers the one block.
#pragma once

#include <cstdint>
#include <string>

namespace lm {

struct CombineDetail {
  std::string symbol;  // the combination instrument
  int32_t volume = 0;  // combined contracts not yet dissolved
};

}  // namespace lm
