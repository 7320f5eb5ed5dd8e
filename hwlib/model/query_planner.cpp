/*
 * Keeps query rules in a queue and turns the first one that is due into a command, rotating the
 * queue as it asks.
 */
#include "model/query_planner.h"

#include <cstddef>
#include <utility>

namespace hwlib {

void QueryPlanner::SetQryRule(std::function<bool()> condition,
                              std::function<std::shared_ptr<UserCommand>()> factory, bool once) {
  auto item = std::make_shared<Item>();
  item->condition = std::move(condition);
  item->command_factory = std::move(factory);
  item->once = once;
  items_.push_back(std::move(item));
}

std::shared_ptr<UserCommand> QueryPlanner::GetQueryCommand() {
  // The bound is read again at every step: a condition may add rules.
  for (std::size_t step = 0; step < items_.size();) {
    // The rule is out of the queue while its condition runs, so an exception there drops it.
    std::shared_ptr<Item> item = std::move(items_.front());
    items_.pop_front();
    if (!item->condition()) {
      items_.push_back(std::move(item));
      ++step;
      continue;
    }
    // Requeuing comes before the factory call, so a repeating rule survives a factory that throws;
    // a once rule is gone by then.
    if (!item->once) items_.push_back(item);
    return item->command_factory();
  }
  return nullptr;
}

}  // namespace hwlib
