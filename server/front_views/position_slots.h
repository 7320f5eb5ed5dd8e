// The combination slot (lots and today-open count) kept beside each sub-position of a
// position. Internal to this folder.
#pragma once

#include "front_core/lm_records.h"

namespace lm::front_views_detail {

// The slot of sp, which must be one of position's four sub-positions.
inline CombineSlot& SlotOf(LmPosition& position, const hwlib::future::SubPosition* sp) {
  if (sp == &position.subpos_long_spec) return position.comb_long_spec;
  if (sp == &position.subpos_long_other) return position.comb_long_other;
  if (sp == &position.subpos_short_spec) return position.comb_short_spec;
  return position.comb_short_other;
}
inline const CombineSlot& SlotOf(const LmPosition& position, const hwlib::future::SubPosition* sp) {
  return SlotOf(const_cast<LmPosition&>(position), sp);
}

}  // namespace lm::front_views_detail
