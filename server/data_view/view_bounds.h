// What one view definition and one reply may ask of the server: the same bounds for the
// viewer protocol and the admin data views. A view's work and a reply's size grow with the
// product of these, so each is bounded; a request above a bound is refused with a text that
// names the bound.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace lm::ptdb {

inline constexpr size_t kMaxPivotDepth = 16;         // grouping columns, and splitting columns
inline constexpr size_t kMaxConfigEntries = 256;     // columns, aggregates, sorts, filters: each
inline constexpr size_t kMaxViewCells = 2u << 20;    // aggregate cells of a grouped or split view
inline constexpr long kMaxReplyCells = 1L << 20;     // cells of one reply, row paths included
inline constexpr size_t kMaxReplyBytes = 32u << 20;  // one reply's text

// One list of a view definition, under the key its sender named it by.
struct ConfigList {
  const char* key;
  size_t size;
};

// The refusal of the first list above its bound, or "" when none is: each of pivots may name
// kMaxPivotDepth columns (key + " names more than 16 columns"), each of lists may hold
// kMaxConfigEntries entries (key + " has more than 256 entries").
std::string ConfigTooLarge(std::initializer_list<ConfigList> pivots, std::initializer_list<ConfigList> lists);

// The refusal of a reply of rows rows by columns value columns, each row also carrying its
// path (counted as kMaxPivotDepth cells), when that exceeds kMaxReplyCells; "" otherwise.
std::string ReplyCellsTooMany(long rows, long columns);

// The refusal of a reply whose text exceeds kMaxReplyBytes.
std::string ReplyTooLarge();

}  // namespace lm::ptdb
