#include "foundation/utility.h"

#include <vector>

namespace lm {

namespace {

// Splits at every `separator`; consecutive separators give empty parts and an empty text
// gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (true) {
    size_t end = text.find(separator, begin);
    if (end == std::string::npos) {
      parts.push_back(text.substr(begin));
      return parts;
    }
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

}  // namespace

void CutDigital(std::string& id) {
  size_t digit = id.find_first_of("0123456789");
  if (digit != std::string::npos) id.resize(digit);
}

void CutDigital_Ex(std::string& id) {
  std::string product = id;
  std::vector<std::string> parts = Split(id, ' ');
  if (parts.size() == 2) {
    product = parts[1];
    std::vector<std::string> legs = Split(product, '&');
    if (legs.size() == 2) product = legs[0];
  }
  if (!product.empty()) {
    CutDigital(product);
    id = product;
  }
}

bool IsCombinationInst(const std::string& id) {
  std::vector<std::string> parts = Split(id, ' ');
  return parts.size() == 2 && Split(parts[1], '&').size() == 2;
}

}  // namespace lm
