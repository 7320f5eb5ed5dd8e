// Option figures over the trading client's instruments, for the daily trading report.
#pragma once

#include <memory>

namespace hwlib {
class JrApi;
}

namespace hwlib::extension {

class OptionCalculator {
 public:
  static std::shared_ptr<OptionCalculator> Create(std::shared_ptr<JrApi> api);
  virtual ~OptionCalculator() = default;
  // The trading client whose instruments it reads.
  virtual std::shared_ptr<JrApi> Api() const = 0;
};

}  // namespace hwlib::extension
