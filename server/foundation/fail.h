// The "write the reason, return the failure" step of fallible operations.
#pragma once

#include <cstddef>
#include <string>

namespace lm {

// Writes message to err when err is given; returns false.
inline bool Fail(std::string* err, const std::string& message) {
  if (err) *err = message;
  return false;
}

// Writes message to err when err is given; returns nullptr, for operations that
// answer with a pointer.
inline std::nullptr_t FailNull(std::string* err, const std::string& message) {
  if (err) *err = message;
  return nullptr;
}

}  // namespace lm
