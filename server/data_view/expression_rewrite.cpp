/*
 * Viewer expressions are rewritten by a fixed chain of regular-expression passes, each working on
 * the output of the one before: boolean words, quoted columns, literals, then the arguments that
 * must stay plain. The two maps and the counter live for one call, so expressions share column
 * identifiers, and a rejected expression has to give its own back.
 */
#include "data_view/expression_rewrite.h"

#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include <re2/re2.h>

namespace lm::ptdb {

namespace {

// Every byte is one character, as for the viewer's own (byte-wise) patterns; "." of those
// patterns excludes line feed and carriage return, hence the explicit classes.
std::unique_ptr<RE2> Compile(const char* pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return std::make_unique<RE2>(pattern, options);
}

// text with each non-overlapping match of pattern, left to right, replaced by f(groups);
// groups[0] is the whole match.
std::string Rewrite(const std::string& text, const RE2& pattern,
                    const std::function<std::string(const std::vector<std::string_view>&)>& f) {
  // One more than the pattern's groups, since slot 0 takes the whole match.
  const int n = pattern.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(static_cast<size_t>(n));
  std::vector<std::string_view> groups(static_cast<size_t>(n));
  std::string out;
  size_t pos = 0;
  while (pos <= text.size() &&
         pattern.Match(text, pos, text.size(), RE2::UNANCHORED, pieces.data(), n)) {
    for (size_t i = 0; i < pieces.size(); ++i) groups[i] = std::string_view(pieces[i].data(), pieces[i].size());
    // The matched pieces point into text, so the pointer difference is an offset from its start,
    // not from pos. For "x + true" the second match starts at 4, and " + " is copied from position
    // 1 before the replacement.
    const size_t start = static_cast<size_t>(groups[0].data() - text.data());
    out.append(text, pos, start - pos);
    out.append(f(groups));
    const size_t end = start + groups[0].size();
    if (end == start) {  // the patterns never match empty; guard the loop anyway
      if (start < text.size()) out.push_back(text[start]);
      pos = start + 1;
      continue;
    }
    pos = end;
  }
  // The check matters: after an empty match at the end, pos is size + 1, and append would throw.
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

// The match with its intern('...') call (group 2) replaced by the quoted text (group 3).
std::string Unintern(const std::vector<std::string_view>& g) {
  // "match(COLUMN0, intern('a.*'))" becomes "match(COLUMN0, 'a.*')"; the text around the call is
  // kept.
  const std::string whole(g[0]);
  const size_t at = whole.find(g[2]);
  return whole.substr(0, at) + "'" + std::string(g[3]) + "'" + whole.substr(at + g[2].size());
}

}  // namespace

std::vector<ParsedExpression> ParseExpression(std::vector<std::string> expressions) {
  const auto alias_pattern = Compile(R"(//([^\n\r]+)\n)");
  // The re delimiter is needed because the pattern itself contains )", which would end a plain raw
  // string. A quote after a backslash does not close the name.
  const auto column_pattern = Compile(R"re("([^\n\r]*?[^\\])")re");
  const auto literal_pattern = Compile(R"re('([^\n\r]*?[^\\])')re");
  const auto argument_pattern =
      Compile(R"re((bucket|match|match_all|search|indexof)\([^\n\r]*?,\s*(intern\('([^\n\r]+)'\))[^\n\r]*\))re");
  const auto replace_pattern =
      Compile(R"re((replace_all|replace)\([^\n\r]*?,\s*(intern\('([^\n\r]*)'\)),[^\n\r]*\))re");
  const auto word_pattern = Compile(R"(([a-zA-Z_]+[a-zA-Z0-9_]*))");

  std::map<std::string, std::string> id_of_name;
  std::map<std::string, std::string> name_of_id;
  uint32_t counter = 0;
  std::vector<ParsedExpression> parsed;
  size_t taken = 0;
  for (const std::string& expression : expressions) {
    if (taken == kMaxExpressions) break;
    // The column pattern needs at least one character, so in "" + "a" it would take the second
    // quote and what follows as a name. Skipped expressions do not count towards taken.
    if (expression.size() > kMaxExpressionLength || expression.find("\"\"") != std::string::npos) continue;
    std::string alias = expression;
    std::string comment;
    if (RE2::PartialMatch(expression, *alias_pattern, &comment)) alias = comment;

    // Whole words are matched, so trueValue stays. Quotes are still in place, so 'true' ends up as
    // intern('True'), while the alias and the original keep their spelling.
    std::string text = Rewrite(expression, *word_pattern, [](const std::vector<std::string_view>& g) {
      if (g[0] == "true") return std::string("True");
      if (g[0] == "false") return std::string("False");
      return std::string(g[0]);
    });
    std::vector<std::string> new_names;
    // Runs before the literal pass, so an apostrophe inside a column name is gone by then.
    text = Rewrite(text, *column_pattern, [&](const std::vector<std::string_view>& g) {
      const std::string name(g[1]);
      auto it = id_of_name.find(name);
      if (it != id_of_name.end()) return it->second;
      const std::string id = "COLUMN" + std::to_string(counter++);
      id_of_name.emplace(name, id);
      name_of_id.emplace(id, name);
      new_names.push_back(name);
      return id;
    });
    if (id_of_name.size() > kMaxExpressionColumns) {
      // Too many columns: the expression gives no entry and leaves no identifier behind.
      for (const std::string& name : new_names) {
        // The identifier is read from id_of_name, so that entry must be erased second. Only names
        // new to this expression go; lowering the counter afterwards keeps the numbering without
        // gaps.
        name_of_id.erase(id_of_name[name]);
        id_of_name.erase(name);
      }
      counter -= static_cast<uint32_t>(new_names.size());
      continue;
    }
    // All literals are wrapped first and the exceptions undone below: replace(COLUMN0, 'a', 'b')
    // gets two intern calls, then loses the first, because the replace pattern requires a comma
    // after it.
    text = Rewrite(text, *literal_pattern,
                   [](const std::vector<std::string_view>& g) { return "intern(" + std::string(g[0]) + ")"; });
    text = Rewrite(text, *argument_pattern, Unintern);
    text = Rewrite(text, *replace_pattern, Unintern);

    // A copy, so columns found by later expressions do not appear in this entry.
    std::vector<std::pair<std::string, std::string>> columns(name_of_id.begin(), name_of_id.end());
    parsed.emplace_back(std::move(alias), expression, std::move(text), std::move(columns));
    ++taken;
  }
  return parsed;
}

}  // namespace lm::ptdb
