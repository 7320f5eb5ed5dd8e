#include "expr/symbol_table.h"


namespace lm::expr {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every word the parser gives a meaning to, refused ones included, in lower case.
constexpr std::string_view kWords[] = {
    "and",     "or",       "nor",   "xor",   "xnor",   "nand",   "not",   "in",     "like",  "ilike",
    "true",    "false",    "if",    "abs",   "min",    "max",    "avg",   "sum",    "mul",   "ceil",
    "floor",   "round",    "roundn", "trunc", "frac",   "sgn",    "sqrt",  "exp",    "log",   "log10",
    "clamp",   "inrange",  "equal", "nequal", "var",   "for",    "while", "repeat", "until", "switch",
    "case",    "default",  "break", "continue", "return", "swap", "else",  "function", "null", "ifelse",
    "pow",     "concat",   "upper", "lower", "length", "bucket", "now",   "today",  "is_null", "is_not_null",
    "integer", "float",    "string",
};

}  // namespace

const char* TypeName(Type type) {
  switch (type) {
    case Type::kFloat: return "float";
    case Type::kInteger: return "integer";
    case Type::kBool: return "boolean";
    case Type::kText: return "string";
    case Type::kDate: return "date";
    case Type::kDateTime: return "datetime";
  }
  return "";
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsValidName(std::string_view name) {
  if (name.empty() || !IsLetter(name[0])) return false;
  for (char c : name) {
    if (!IsLetter(c) && !IsDigit(c) && c != '_') return false;
  }
  return true;
}

bool IsReservedWord(std::string_view name) {
  const std::string lower = LowerAscii(name);
  for (std::string_view w : kWords) {
    if (w == lower) return true;
  }
  return false;
}

bool SymbolTable::Add(std::string_view name, Entry entry) {
  if (!IsValidName(name) || IsReservedWord(name)) return false;
  entry.name = std::string(name);
  return entries_.emplace(LowerAscii(name), std::move(entry)).second;
}

bool SymbolTable::AddConstant(std::string_view name, double value) {
  Entry e;
  e.kind = Kind::kConstant;
  e.constant = value;
  return Add(name, std::move(e));
}

bool SymbolTable::AddVariable(std::string_view name, const double* value) {
  if (!value) return false;
  Entry e;
  e.kind = Kind::kNumber;
  e.number = value;
  return Add(name, std::move(e));
}

bool SymbolTable::AddStringVariable(std::string_view name, const std::string* value) {
  if (!value) return false;
  Entry e;
  e.kind = Kind::kText;
  e.text = value;
  return Add(name, std::move(e));
}

const SymbolTable::Entry* SymbolTable::Find(std::string_view name) const {
  auto it = entries_.find(LowerAscii(name));
  return it == entries_.end() ? nullptr : &it->second;
}

bool ColumnTable::Add(std::string_view name, Type type, const Datum* value) {
  if (name.empty() || value == nullptr) return false;
  return entries_.emplace(std::string(name), Entry{type, value}).second;
}

const ColumnTable::Entry* ColumnTable::Find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace lm::expr
