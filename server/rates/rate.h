// The pair of rates every margin and commission lookup answers.
#pragma once

namespace lm {

struct Rate {
  double rate_by_volume = 0.0;  // charged per contract
  double rate_by_amount = 0.0;  // charged per unit of traded amount
};

}  // namespace lm
