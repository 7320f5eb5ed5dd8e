#include "extension/option_calculator.h"

#include <utility>

namespace hwlib::extension {
namespace {

class OptionCalculatorImpl : public OptionCalculator {
 public:
  explicit OptionCalculatorImpl(std::shared_ptr<JrApi> api) : api_(std::move(api)) {}
  std::shared_ptr<JrApi> Api() const override { return api_; }

 private:
  std::shared_ptr<JrApi> api_;
};

}  // namespace

std::shared_ptr<OptionCalculator> OptionCalculator::Create(std::shared_ptr<JrApi> api) {
  return std::make_shared<OptionCalculatorImpl>(std::move(api));
}

}  // namespace hwlib::extension
