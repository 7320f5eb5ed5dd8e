// Where the running program lives.
#pragma once

#include <filesystem>

namespace lm {

// The directory that holds the running executable (from /proc/self/exe); empty when the
// link cannot be read.
std::filesystem::path GetExePath();

}  // namespace lm
