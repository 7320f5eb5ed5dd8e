#pragma once
// Derived quantities that the order, trade and snapshot rows carry beside the
// copied record fields. Every weight is a 64-bit product of 32-bit factors so
// that a large multiplier times a large volume cannot overflow.

#include <cstdint>

namespace lm {

namespace db {

inline long Weight(int volume_multiple, int volume) {
  return static_cast<long>(volume_multiple) * static_cast<long>(volume);
}

struct OrderWeights {
  long weight_origin = 0;
  long weight_left = 0;
  long weight_trade = 0;
  int volume_trade = 0;
};

// The weight columns of an order row from the order's multiplier and volumes.
inline OrderWeights ComputeOrderWeights(int volume_multiple, int volume_orign, int volume_left) {
  OrderWeights w;
  w.weight_origin = Weight(volume_multiple, volume_orign);
  w.weight_left = Weight(volume_multiple, volume_left);
  w.weight_trade = w.weight_origin - w.weight_left;
  w.volume_trade = volume_orign - volume_left;
  return w;
}

struct PositionWeights {
  int volume = 0;
  long weight = 0;
  long weight_yesterday = 0;
  long weight_today = 0;
  long weight_his = 0;
  int net_volume = 0;
  long net_weight = 0;
};

// The derived columns of a position-snapshot row; net figures are positive
// exactly for the buy side.
inline PositionWeights ComputePositionWeights(int volume_multiple, int volume_yesterday,
                                              int volume_today, int volume_his, bool is_buy) {
  PositionWeights w;
  w.volume = volume_today + volume_his;
  w.weight = Weight(volume_multiple, w.volume);
  w.weight_yesterday = Weight(volume_multiple, volume_yesterday);
  w.weight_today = Weight(volume_multiple, volume_today);
  w.weight_his = Weight(volume_multiple, volume_his);
  w.net_volume = is_buy ? w.volume : -w.volume;
  w.net_weight = is_buy ? w.weight : -w.weight;
  return w;
}

}  // namespace db

}  // namespace lm
