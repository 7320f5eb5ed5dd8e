#include "db/db_statement.h"

namespace lm {

void MaskSecrets(const std::vector<std::string>& secrets, std::string* text) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t pos = text->find(secret); pos != std::string::npos; pos = text->find(secret, pos + 3)) {
      text->replace(pos, secret.size(), "***");
    }
  }
}

}  // namespace lm
