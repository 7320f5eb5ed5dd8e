// Names that risk-rule expressions may read: constants, and numbers and texts bound to
// variables their owner keeps current. Names are ASCII case-insensitive; an expression
// can never change a value.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace lm::expr {

// True for a letter followed by letters, digits and '_'.
bool IsValidName(std::string_view name);
// True for a word of the language (keyword, literal, function or refused construct).
bool IsReservedWord(std::string_view name);
std::string LowerAscii(std::string_view text);

class SymbolTable {
 public:
  enum class Kind { kConstant, kNumber, kText };
  struct Entry {
    Kind kind = Kind::kConstant;
    std::string name;  // as registered
    double constant = 0;
    const double* number = nullptr;
    const std::string* text = nullptr;
  };

  // Each returns false when the name is not valid, is a word of the language, or is
  // already held by this table. Bound values must outlive every expression compiled
  // against the table.
  bool AddConstant(std::string_view name, double value);
  bool AddVariable(std::string_view name, const double* value);
  bool AddStringVariable(std::string_view name, const std::string* value);

  // The entry of a name in any letter case, or null.
  const Entry* Find(std::string_view name) const;
  size_t size() const { return entries_.size(); }

 private:
  bool Add(std::string_view name, Entry entry);
  std::map<std::string, Entry, std::less<>> entries_;  // by lower-case name
};

}  // namespace lm::expr
