#include "live_table/scalar.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace live_table {

const char* TypeName(Type type) {
  switch (type) {
    case Type::kInt64:
    case Type::kInt32:
      return "integer";
    case Type::kFloat64:
      return "float";
    case Type::kString:
      return "string";
    case Type::kBool:
      return "boolean";
    case Type::kTime:
      return "datetime";
    case Type::kDate:
      return "date";
    case Type::kNone:
      break;
  }
  return "";
}

bool IsNumeric(Type type) {
  return type == Type::kInt64 || type == Type::kInt32 || type == Type::kFloat64 || type == Type::kTime ||
         type == Type::kDate;
}

Scalar Scalar::Null(Type type) {
  Scalar s;
  s.type_ = type;
  return s;
}

bool Scalar::IsNan() const {
  const double* d = std::get_if<double>(&value_);
  return d != nullptr && std::isnan(*d);
}

int64_t Scalar::AsInt64() const {
  if (const double* d = std::get_if<double>(&value_)) {
    // Truncated toward zero; out of range saturates and NaN is 0 (the bare cast is undefined).
    if (std::isnan(*d)) return 0;
    if (*d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (*d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*d);
  }
  if (const bool* b = std::get_if<bool>(&value_)) return *b ? 1 : 0;
  return std::get<int64_t>(value_);
}

double Scalar::AsDouble() const {
  if (const double* d = std::get_if<double>(&value_)) return *d;
  if (const bool* b = std::get_if<bool>(&value_)) return *b ? 1.0 : 0.0;
  return static_cast<double>(std::get<int64_t>(value_));
}

std::string Scalar::ToString() const {
  switch (value_.index()) {
    case 1:
      return std::to_string(std::get<int64_t>(value_));
    case 2: {
      char buffer[32];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(value_));
      return std::string(buffer, result.ptr);
    }
    case 3:
      return std::get<bool>(value_) ? "true" : "false";
    case 4:
      return std::get<std::string>(value_);
    default:
      return "null";
  }
}

namespace {

// Kind ranks of the total order: null, number, bool, string.
int KindRank(size_t index) {
  switch (index) {
    case 0:
      return 0;
    case 1:
    case 2:
      return 1;
    case 3:
      return 2;
    default:
      return 3;
  }
}

template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareDoubles(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return Order(!std::isnan(a), !std::isnan(b));
  return Order(a, b);
}

}  // namespace

int Scalar::Compare(const Scalar& other) const {
  const size_t a = value_.index();
  const size_t b = other.value_.index();
  if (KindRank(a) != KindRank(b)) return Order(KindRank(a), KindRank(b));
  if (a == 1 && b == 1) return Order(std::get<int64_t>(value_), std::get<int64_t>(other.value_));
  if (KindRank(a) == 1) return CompareDoubles(AsDouble(), other.AsDouble());
  if (a == 3) return Order(std::get<bool>(value_), std::get<bool>(other.value_));
  if (a == 4) {
    const int c = std::get<std::string>(value_).compare(std::get<std::string>(other.value_));
    return Order(c, 0);
  }
  return 0;
}

std::string JoinTexts(const std::vector<Scalar>& parts) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined.push_back('|');
    joined.append(parts[i].ToString());
  }
  return joined;
}

}  // namespace live_table
