// Cells of the live table engine: column types and one typed, possibly null value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace live_table {

// Every error the engine detects (an unknown column, a filter it cannot apply, a malformed
// batch) is thrown as Error, before anything changed. The layers above catch it where they
// build tables and views.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// kInt32 only serves the generated keys of tables without an index column; kDate only
// computed columns (a day as the time of its midnight, UTC).
enum class Type : int8_t { kNone = 0, kInt64, kInt32, kFloat64, kString, kBool, kTime, kDate };

// The type names of view schemas as the browser viewer spells them: "integer", "float",
// "string", "boolean", "datetime", "date"; "" for kNone.
const char* TypeName(Type type);

// int64, int32, float64, time and date: the types that take numbers, sums and means.
bool IsNumeric(Type type);

// One value with its type. A default Scalar is of type kNone; Null(type) is a typed null cell.
class Scalar {
 public:
  Scalar() = default;
  static Scalar Int64(int64_t v) { return Scalar(Type::kInt64, v); }
  static Scalar Int32(int32_t v) { return Scalar(Type::kInt32, int64_t{v}); }
  static Scalar Time(int64_t v) { return Scalar(Type::kTime, v); }
  static Scalar Date(int64_t v) { return Scalar(Type::kDate, v); }
  static Scalar Float64(double v) { return Scalar(Type::kFloat64, v); }
  static Scalar Bool(bool v) { return Scalar(Type::kBool, v); }
  static Scalar String(std::string v) { return Scalar(Type::kString, std::move(v)); }
  static Scalar Null(Type type);

  Type type() const { return type_; }
  // False for kNone and for null cells.
  bool valid() const { return value_.index() != 0; }
  bool IsNan() const;
  // The value as a number; requires a valid numeric or bool scalar (floats truncate).
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBool() const { return std::get<bool>(value_); }
  // Requires a valid string scalar.
  const std::string& AsString() const { return std::get<std::string>(value_); }

  // Display text: decimal integers (a time as its stored integer), the shortest text of a
  // float that reads back to it, "true"/"false", the string itself, "null" for no value.
  std::string ToString() const;

  // Total order used for keys, grouping and sorting: nulls first, then numbers by value
  // (integers exactly, mixed with floats as doubles, NaN before other numbers), bools,
  // strings by bytes. Values of different kinds order by kind.
  int Compare(const Scalar& other) const;
  bool operator==(const Scalar& other) const { return Compare(other) == 0; }
  bool operator<(const Scalar& other) const { return Compare(other) < 0; }

 private:
  template <typename T>
  Scalar(Type type, T v) : type_(type), value_(std::move(v)) {}

  Type type_ = Type::kNone;
  std::variant<std::monostate, int64_t, double, bool, std::string> value_;
};

// The texts of the scalars joined with "|": the key of a column path ("x|volume").
std::string JoinTexts(const std::vector<Scalar>& parts);

}  // namespace live_table
