#include "extension/statement_splitter.h"

#include <algorithm>
#include <cstddef>

namespace hwlib::extension {

namespace {

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";
constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Length of the blank at the front of s: 1 for a space or tab, 3 for U+3000, else 0.
size_t BlankAt(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\v' || s[0] == '\f') return 1;
  if (s.substr(0, kFullWidthSpace.size()) == kFullWidthSpace) return kFullWidthSpace.size();
  return 0;
}

std::string_view Trim(std::string_view s) {
  while (size_t n = BlankAt(s)) s.remove_prefix(n);
  for (;;) {
    if (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\v' ||
                       s.back() == '\f')) {
      s.remove_suffix(1);
    } else if (s.size() >= kFullWidthSpace.size() &&
               s.substr(s.size() - kFullWidthSpace.size()) == kFullWidthSpace) {
      s.remove_suffix(kFullWidthSpace.size());
    } else {
      return s;
    }
  }
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// s trimmed and without byte-order marks at its front: a mark there would vanish when the
// line is written first in a file, where a leading mark is dropped.
std::string_view TrimMarks(std::string_view s) {
  for (s = Trim(s); StartsWith(s, kBom); s = Trim(s)) s.remove_prefix(kBom.size());
  return s;
}

// The position and length of the first colon (ASCII or full-width), or npos.
size_t FindColon(std::string_view s, size_t* len) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ':') {
      *len = 1;
      return i;
    }
    if (s.substr(i, kFullWidthColon.size()) == kFullWidthColon) {
      *len = kFullWidthColon.size();
      return i;
    }
  }
  return std::string_view::npos;
}

bool IsRule(std::string_view line) {
  bool mark = false;
  for (size_t i = 0; i < line.size();) {
    if (size_t n = BlankAt(line.substr(i))) {
      i += n;
      continue;
    }
    const char c = line[i];
    if (c == '-' || c == '=' || c == '+') {
      mark = true;
    } else if (c != '|') {
      return false;
    }
    ++i;
  }
  return mark;
}

// The parts of line separated by runs of two or more blanks.
std::vector<std::string_view> Chunks(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  size_t i = 0;
  while (i < line.size()) {
    size_t run = 0;
    size_t units = 0;
    while (size_t n = BlankAt(line.substr(i + run))) {
      run += n;
      ++units;
    }
    if (units >= 2) {
      std::string_view part = Trim(line.substr(start, i - start));
      if (!part.empty()) out.push_back(part);
      i += run;
      start = i;
    } else {
      i += run > 0 ? run : 1;
    }
  }
  std::string_view part = Trim(line.substr(start));
  if (!part.empty()) out.push_back(part);
  return out;
}

std::vector<std::string> Cells(std::string_view line) {
  if (!line.empty() && line.front() == '|') line.remove_prefix(1);
  if (!line.empty() && line.back() == '|') line.remove_suffix(1);
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    const size_t bar = line.find('|', start);
    cells.emplace_back(Trim(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

class Splitter {
 public:
  std::unordered_map<std::string, ParseContent> Run(std::string_view text) {
    size_t line_no = 0;
    while (!text.empty()) {
      const size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      ++line_no;
      Line(TrimMarks(line), line_no);
    }
    return std::move(sections_);
  }

 private:
  void Line(std::string_view line, size_t line_no) {
    if (line.empty()) {
      if (current_ && header_seen_) table_closed_ = true;
      return;
    }
    if (IsRule(line)) return;
    if (line.find('|') != std::string_view::npos) return TableLine(line, line_no);
    size_t colon_len = 0;
    if (FindColon(line, &colon_len) != std::string_view::npos) return PairLine(line);
    if (Chunks(line).size() == 1) return Title(std::string(line), line_no);
    // Free text between sections (notes, signatures) belongs to no section.
  }

  void Title(const std::string& title, size_t line_no) {
    auto [it, added] = sections_.try_emplace(title);
    current_ = &it->second;
    if (!added) current_->problems.push_back("line " + std::to_string(line_no) + ": title repeated");
    header_seen_ = !current_->titles.empty() && !current_->pairs;
    table_closed_ = header_seen_;
  }

  void TableLine(std::string_view line, size_t line_no) {
    if (!current_) return;
    auto where = [line_no] { return "line " + std::to_string(line_no) + ": "; };
    if (current_->pairs) {
      current_->problems.push_back(where() + "table in a section of pairs");
      return;
    }
    std::vector<std::string> cells = Cells(line);
    if (!header_seen_) {
      current_->titles = std::move(cells);
      header_seen_ = true;
      return;
    }
    if (table_closed_) {
      current_->problems.push_back(where() + "row after the end of the table");
      return;
    }
    if (StartsWith(cells.front(), "合计") || StartsWith(cells.front(), "共")) return;
    if (cells.size() != current_->titles.size()) {
      current_->problems.push_back(where() + std::to_string(cells.size()) + " cells under " +
                                   std::to_string(current_->titles.size()) + " titles");
      return;
    }
    current_->rows.push_back(std::move(cells));
  }

  void PairLine(std::string_view line) {
    if (!current_ || header_seen_) return;
    current_->pairs = true;
    auto& rows = current_->rows;
    for (std::string_view chunk : Chunks(line)) {
      size_t len = 0;
      const size_t colon = FindColon(chunk, &len);
      if (colon == std::string_view::npos) {
        // A value set off from its key by a wide gap.
        if (!rows.empty() && rows.front().back().empty()) rows.front().back() = std::string(chunk);
        continue;
      }
      std::string_view key = TrimMarks(chunk.substr(0, colon));
      // The row comes with its first key: a row without cells would not be written back.
      if (key.empty()) continue;
      if (rows.empty()) rows.emplace_back();
      current_->titles.emplace_back(key);
      rows.front().emplace_back(Trim(chunk.substr(colon + len)));
    }
  }

  std::unordered_map<std::string, ParseContent> sections_;
  ParseContent* current_ = nullptr;
  bool header_seen_ = false;
  bool table_closed_ = false;
};

void WriteRow(const std::vector<std::string>& cells, std::string* out) {
  *out += '|';
  for (const auto& c : cells) {
    *out += ' ';
    *out += c;
    *out += " |";
  }
  *out += "\r\n";
}

}  // namespace

std::unordered_map<std::string, ParseContent> SettlementParser::Parse(const std::string& text) {
  return Splitter().Run(text);
}

std::string SettlementParser::Write(const std::vector<StatementSection>& sections) {
  std::string out;
  for (const auto& section : sections) {
    out += section.title;
    out += "\r\n";
    const ParseContent& c = section.content;
    if (section.as_pairs) {
      const std::vector<std::string> empty;
      const auto& row = c.rows.empty() ? empty : c.rows.front();
      for (size_t i = 0; i < c.titles.size(); ++i) {
        out += c.titles[i];
        out += kFullWidthColon;
        if (i < row.size()) out += row[i];
        out += "\r\n";
      }
    } else if (!c.titles.empty()) {
      WriteRow(c.titles, &out);
      out += '|';
      for (size_t i = 0; i < c.titles.size(); ++i) out += "---|";
      out += "\r\n";
      for (const auto& row : c.rows) WriteRow(row, &out);
    }
    out += "\r\n";
  }
  return out;
}

std::vector<StatementSection> SettlementParser::Sections(const std::unordered_map<std::string, ParseContent>& parsed) {
  std::vector<StatementSection> out;
  out.reserve(parsed.size());
  for (const auto& [title, content] : parsed) out.push_back({title, content, content.pairs});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.title < b.title; });
  return out;
}

}  // namespace hwlib::extension
