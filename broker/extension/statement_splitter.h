// The statement splitter: cuts the text of a broker settlement statement into titled
// sections, and writes sections back as text of the same grammar.
//
// Grammar: UTF-8 lines (LF or CRLF; a byte-order mark at the start of a line or of a key is
// dropped, so that no title or key begins with one).
//   - A line that holds one title alone (no "|", no colon, no run of two blanks) opens a
//     section of that title.
//   - Lines of "key：value" pairs (an ASCII or a full-width colon; pairs two or more blanks
//     apart) fill a one-row section whose column titles are the keys.
//   - A table is a header line of "|"-separated cells followed by rows, up to a blank line
//     or the next title. Cells are trimmed; an outer "|" at either end of a line is framing.
//   - Lines made of "-", "=", "+" (and blanks or "|") are rules and skipped.
//   - Rows whose first cell begins with "合计" or "共" (totals) are dropped.
//   - A row whose cell count differs from its header, a table in a pair section, or a title
//     met twice marks the section bad: its `problems` list names why.
// Any text is accepted; nothing throws.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hwlib::extension {

// One section: column titles, what is wrong with it (empty when sound), and data rows.
// A section of pairs has one row, holding a cell for each key, once any key was read.
struct ParseContent {
  std::vector<std::string> titles;
  std::vector<std::string> problems;
  std::vector<std::vector<std::string>> rows;
  bool pairs = false;  // read from "key：value" lines
};

// A section to write: with as_pairs its first row is written as "key：value" pairs.
struct StatementSection {
  std::string title;
  ParseContent content;
  bool as_pairs = false;
};

class SettlementParser {
 public:
  // The sections of text by title.
  static std::unordered_map<std::string, ParseContent> Parse(const std::string& text);
  // The text of sections, in order, that Parse reads back to the same titles, cells and
  // rows (cells must not hold "|", line breaks or leading/trailing blanks; keys no colon).
  static std::string Write(const std::vector<StatementSection>& sections);
  // The sections of a Parse result ordered by title, each written the way it was read:
  // Write of them reads back to the same titles, cells and rows.
  static std::vector<StatementSection> Sections(const std::unordered_map<std::string, ParseContent>& parsed);
};

}  // namespace hwlib::extension
