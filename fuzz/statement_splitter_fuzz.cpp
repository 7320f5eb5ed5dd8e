// Broker statement text: every table row has its header's cell count and a section of pairs
// one row of a cell per key; no title or key begins with a byte-order mark; and the writer's
// text of the sections read reads back to the same titles, cells and rows, all sound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "extension/statement_splitter.h"

namespace {

using hwlib::extension::ParseContent;
using hwlib::extension::SettlementParser;

constexpr std::string_view kMark = "\xEF\xBB\xBF";

bool Marked(std::string_view s) { return s.substr(0, kMark.size()) == kMark; }

bool WellFormed(const std::string& title, const ParseContent& s) {
  if (title.empty() || Marked(title)) return false;
  if (!s.pairs) {
    for (const auto& row : s.rows) {
      if (row.size() != s.titles.size()) return false;
    }
    return true;
  }
  for (const auto& key : s.titles) {
    if (key.empty() || Marked(key)) return false;
  }
  return s.rows.empty() ? s.titles.empty() : s.rows.size() == 1 && s.rows[0].size() == s.titles.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = SettlementParser::Parse(text);
  for (const auto& [title, section] : parsed) {
    if (!WellFormed(title, section)) std::abort();
  }
  const auto back = SettlementParser::Parse(SettlementParser::Write(SettlementParser::Sections(parsed)));
  if (back.size() != parsed.size()) std::abort();
  for (const auto& [title, section] : parsed) {
    auto it = back.find(title);
    if (it == back.end() || !it->second.problems.empty()) std::abort();
    if (it->second.titles != section.titles || it->second.rows != section.rows) std::abort();
  }
  return 0;
}
