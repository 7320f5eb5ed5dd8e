#include "foundation/exe_path.h"

#include <unistd.h>

#include <string>

namespace lm {

std::filesystem::path GetExePath() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0) return {};
  return std::filesystem::path(std::string(buffer, static_cast<size_t>(length))).parent_path();
}

}  // namespace lm
