/*
 * Diffs a position's batch lists across two commits by matching keys at the list ends instead of
 * comparing every element. The old list is scanned forward for the new front key and the new list
 * backward for the old tail key, so both must hold batches in the same order, with closes taken
 * from the front. The node entry point runs this on both lists of four sub-positions and returns
 * all four results or none.
 */
#include "gateway/position_detail_calculator.h"

#include "base/hwassert.h"

namespace hwlib::future {

std::string GetPositionDetailKey(const PositionDetail& detail) {
  return detail.open_exchange_order_id + detail.open_exchange_trade_id +
         std::to_string(detail.open_trading_day);
}

bool CalcChangeByDetails(const PositionDetailList& new_list, const PositionDetailList& old_list,
                         PositionDetailChangeBase& change) {
  if (new_list.empty() && old_list.empty()) return false;
  // These early returns also guard the front() and back() calls below, which need non-empty lists.
  if (new_list.empty()) {
    change.remove_count = static_cast<int32_t>(old_list.size());
    return true;
  }
  if (old_list.empty()) {
    change.add_details.insert(change.add_details.end(), new_list.begin(), new_list.end());
    return true;
  }
  bool changed = false;
  change.remove_count = 0;
  const std::string head_key = GetPositionDetailKey(*new_list.front());
  const std::string tail_key = GetPositionDetailKey(*old_list.back());

  // Batches closed in full leave the front; the first surviving one may have shrunk.
  bool head_found = false;
  // Old A5 B3 C2 against new B1 C2 D4: A is counted as removed, B matches the new front, and
  // close_volume becomes 3 - 1 = 2.
  for (const auto& old_detail : old_list) {
    if (GetPositionDetailKey(*old_detail) != head_key) {
      ++change.remove_count;
      continue;
    }
    head_found = true;
    change.close_volume = old_detail->volume - new_list.front()->volume;
    changed = change.close_volume > 0 || change.remove_count > 0;
    break;
  }
  // No old batch survived, so remove_count already equals the old list's size.
  if (!head_found) changed = true;

  // Batches opened since are those behind the old tail.
  auto first_added = new_list.end();
  // Walks back until the old tail; first_added trails one step behind. In the example above D is
  // marked, C stops the loop, and only D is appended.
  for (auto it = new_list.end(); it != new_list.begin();) {
    --it;
    if (GetPositionDetailKey(**it) == tail_key) break;
    first_added = it;
  }
  if (first_added != new_list.end()) {
    change.add_details.insert(change.add_details.end(), first_added, new_list.end());
    changed = true;
  }
  return changed;
}

bool CalcSubPositionDetailChange(const SubPosition* new_sub, const SubPosition* old_sub,
                                 PositionDetailChange& change) {
  static const PositionDetailList kEmpty;
  if (!change.his_change) change.his_change = std::make_shared<PositionDetailChangeBase>();
  if (!change.today_change) change.today_change = std::make_shared<PositionDetailChangeBase>();
  // Both results are computed before the ||, since short-circuiting would leave the second list's
  // change unfilled.
  bool his = CalcChangeByDetails(new_sub ? new_sub->his_position_details : kEmpty,
                                 old_sub ? old_sub->his_position_details : kEmpty, *change.his_change);
  bool today = CalcChangeByDetails(new_sub ? new_sub->today_position_details : kEmpty,
                                   old_sub ? old_sub->today_position_details : kEmpty, *change.today_change);
  return his || today;
}

void PositionDetailCalculator::CalcPositionDetailChange(const std::shared_ptr<ContentNode<Position>>& node,
                                                        std::vector<std::shared_ptr<PositionDetailChange>>* ret) {
  if (!ret) {
    SendAssertionFailure("position_detail_calculator", 111, "nullptr != ret");
    return;
  }
  ret->clear();
  if (!node) {
    SendAssertionFailure("position_detail_calculator", 112, "nullptr != node");
    return;
  }
  // A null now reports every old batch as removed; a null before reports every batch as added.
  const Position* now = node->commit_content.get();
  const Position* before = node->prev_commit_content.get();
  if (!now && !before) return;
  using Slot = SubPosition PositionBase::*;
  static constexpr Slot kSlots[] = {&PositionBase::subpos_long_spec, &PositionBase::subpos_short_spec,
                                    &PositionBase::subpos_long_other, &PositionBase::subpos_short_other};
  bool any = false;
  for (Slot slot : kSlots) {
    auto change = std::make_shared<PositionDetailChange>();
    any |= CalcSubPositionDetailChange(now ? &(now->*slot) : nullptr, before ? &(before->*slot) : nullptr, *change);
    // Unchanged slots are pushed too, because an entry's index is what tells which sub-position it
    // describes.
    ret->push_back(std::move(change));
  }
  if (!any) ret->clear();
}

}  // namespace hwlib::future
