// Rewrite of the viewer's computed-column expressions into the engine's four-part form.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace lm::ptdb {

// Longest expression text rewritten; longer ones give no entry. The rewrite scans the text
// once per match, so its cost grows with the square of the length.
inline constexpr size_t kMaxExpressionLength = 4096;

// Most expressions rewritten in one call, and most distinct columns they may name together:
// every entry carries the column list of the whole call so far, so without both bounds the
// output would grow with the square of the input.
inline constexpr size_t kMaxExpressions = 256;
inline constexpr size_t kMaxExpressionColumns = 256;

// alias, expression as given, rewritten expression, (identifier, column name) pairs.
using ParsedExpression = std::tuple<std::string, std::string, std::string, std::vector<std::pair<std::string, std::string>>>;

// One entry per accepted expression, in input order. Per expression: the alias is the text of
// the first "//" comment ended by a line feed (else the whole expression); the words true and
// false become True and False; each "quoted" column becomes COLUMN<n> (numbered across the
// whole call, one identifier per name); 'literals' become intern('literals') except the
// pattern or unit argument of bucket, match, match_all, search, indexof, replace and
// replace_all. The column list holds every identifier made so far in the call, in byte-wise
// order. Expressions with an empty column name ("") or longer than kMaxExpressionLength give
// no entry, and so do those after the first kMaxExpressions and those that would bring the
// call's distinct columns above kMaxExpressionColumns (their names get no identifier).
// Matching is by RE2: time linear in the text, no recursion.
std::vector<ParsedExpression> ParseExpression(std::vector<std::string> expressions);

}  // namespace lm::ptdb
