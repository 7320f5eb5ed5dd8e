// The arithmetic of dividing one delivery among holders in proportion to their lots on the
// delivered side: lots truncated by ratio, the lots lost to truncation filled up in holder
// order, money to cents with the last holder taking what rounding left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lm {

struct DeliveryFigures {
  int64_t volume = 0;
  double amount = 0;
  double commission = 0;
  double margin = 0;
  double profit = 0;
};

// One share per holder, in the holders' order. False, shares unspecified, with
// "交割合约没有可分配的持仓" when nobody holds lots on the side (or the volume is negative) and
// "交割手数大于现有持仓手数" when the delivery is larger than all lots held.
bool DivideDeliveryByRatio(const DeliveryFigures& delivery, const std::vector<int64_t>& held,
                           std::vector<DeliveryFigures>* shares, std::string* err);

// x to two decimals, halves away from zero.
double RoundCents(double x);

}  // namespace lm
