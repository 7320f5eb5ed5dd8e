/*
 * Adds one to the reference from its rightmost character, moving left only while a step carries.
 * Once all twenty decimal places carry, numeric_ turns false for good and later calls step
 * character codes.
 */
#include "gateway/femas_order_ref_helper.h"

#include "base/hwassert.h"

namespace hwlib {

bool NumIncrease(char& c) {
  if (c < '0') {
    c = '1';
    return false;
  }
  if (c <= '8') {
    ++c;
    return false;
  }
  c = '0';
  return true;
}

bool CharIncrease(char& c) {
  // '}' itself still advances, to '~', which then wraps. The cast makes bytes from 0x80 up wrap
  // too where char is signed.
  if (static_cast<unsigned char>(c) > '}') {
    c = ' ';
    return true;
  }
  ++c;
  return false;
}

FemasOrderRefHelper::FemasOrderRefHelper(std::string initial) : order_ref_(std::move(initial)) {
  if (order_ref_.size() > kWidth) {
    SendAssertionFailure("femas_order_ref_helper", 38, "m_order_ref.size() <= 20");
  }
  for (char c : order_ref_) {
    if (c != ' ' && (c < '0' || c > '9')) numeric_ = false;
  }
  order_ref_.resize(kWidth, '0');
}

std::string FemasOrderRefHelper::GetNextOrderRef() {
  if (numeric_) {
    for (size_t i = kWidth; i-- > 0;) {
      if (!NumIncrease(order_ref_[i])) return order_ref_;
    }
    // The decimal range is used up: go on by character codes from all nines.
    order_ref_.assign(kWidth, '9');
    numeric_ = false;
  }
  for (size_t i = kWidth; i-- > 0;) {
    if (!CharIncrease(order_ref_[i])) break;
  }
  return order_ref_;
}

}  // namespace hwlib
