// What expressions may read: for rules, constants and numbers and texts bound to variables
// their owner keeps current, by ASCII case-insensitive names; for column expressions, typed
// cells by exact column name. An expression can never change a value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lm::expr {

enum class Type : int8_t { kFloat, kInteger, kBool, kText, kDate, kDateTime };

// "float", "integer", "boolean", "string", "date", "datetime".
const char* TypeName(Type type);

// One bound cell of any type, rewritten by its owner before each evaluation.
struct Datum {
  double number = 0;                  // kFloat; NaN is null
  int64_t integer = 0;                // kInteger, kBool (0 or 1), kDate, kDateTime
  bool valid = false;                 // for the types held in integer
  const std::string* text = nullptr;  // kText; null is null
};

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

// The columns a column expression may name in double quotes.
class ColumnTable {
 public:
  struct Entry {
    Type type = Type::kFloat;
    const Datum* value = nullptr;
    mutable bool referenced = false;  // set when an expression compiled against it names it
  };
  // False when the name is empty or already held, or value is null. The datum must outlive
  // every expression compiled against the table.
  bool Add(std::string_view name, Type type, const Datum* value);
  // The entry of exactly this name, or null.
  const Entry* Find(std::string_view name) const;
  // Whether an expression compiled against the table names the column.
  bool Referenced(std::string_view name) const {
    const Entry* e = Find(name);
    return e != nullptr && e->referenced;
  }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace lm::expr
