// Chooses the next query command from a rotating queue of rules.
#pragma once

#include <deque>
#include <functional>
#include <memory>

namespace hwlib {

class UserCommand;

// Each rule couples a condition with a command factory. GetQueryCommand asks the
// rules in queue order and returns the command of the first whose condition holds;
// every rule it asks moves to the back, so the next call starts after the rule
// that produced the last command. A rule registered with `once` leaves the queue
// after producing its command. One thread at a time; exceptions from the
// callables pass through.
class QueryPlanner {
 public:
  struct Item {
    std::function<bool()> condition;
    std::function<std::shared_ptr<UserCommand>()> command_factory;
    bool once = false;
  };

  // Appends a rule; empty callables are stored as given.
  void SetQryRule(std::function<bool()> condition, std::function<std::shared_ptr<UserCommand>()> factory,
                  bool once);

  // The command of the next due rule, or empty when no condition holds. A rule
  // whose condition throws (or is empty) is dropped; the exception passes through.
  std::shared_ptr<UserCommand> GetQueryCommand();

 private:
  std::deque<std::shared_ptr<Item>> items_;
};

}  // namespace hwlib
