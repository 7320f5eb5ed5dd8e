// Successive fixed-width order references for a Femas back end, continuing from the last
// reference the back end reported: decimal counting while the reference is all digits and
// blanks, then counting by character codes.
#pragma once

#include <string>

namespace hwlib {

// Advances a digit; a character below '0' becomes '1'. True on carry ('9' and above wrap to '0').
bool NumIncrease(char& c);

// Advances a character code; above '}' wraps to a blank with carry.
bool CharIncrease(char& c);

class FemasOrderRefHelper {
 public:
  static constexpr size_t kWidth = 20;

  // Keeps initial padded at the right with '0' (or cut) to 20 characters; a reference longer
  // than 20 characters is reported as a failed assertion first.
  explicit FemasOrderRefHelper(std::string initial);
  virtual ~FemasOrderRefHelper() = default;

  // Advances the reference and returns it.
  std::string GetNextOrderRef();

 private:
  std::string order_ref_;
  bool numeric_ = true;
};

}  // namespace hwlib
