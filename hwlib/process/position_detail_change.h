// Compact description of how a position's open-batch lists changed, as sent to the
// parent under the position-detail type id: per list, the volume closed from its
// front, the number of batches removed and the batches added.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/model_future.h"

namespace hwlib::future {

struct PositionDetailChangeBase {
  int32_t close_volume = 0;
  int32_t remove_count = 0;
  std::vector<std::shared_ptr<PositionDetail>> add_details;
};

struct PositionDetailChange {
  std::shared_ptr<PositionDetailChangeBase> his_change;
  std::shared_ptr<PositionDetailChangeBase> today_change;
};

}  // namespace hwlib::future
