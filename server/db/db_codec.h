// Value codecs: the SQL literal of one member in each dialect, and the reading of a
// column text back into the member.
//
// ToString returns the empty string when a value has no literal (a text the escaping
// refuses); a literal is never empty, so callers treat the
// empty string as a failure of the whole statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "db/db_escape.h"
#include "db/db_field.h"
#include "db/db_handles.h"
#include "db/db_json.h"

namespace lm {

namespace db_detail {

long ParseInt64(const std::string& text);  // strtoll base 10: 0 without digits, clamped
inline int LowInt32(long v) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
double ParseDouble(const std::string& text);  // strtod: 0.0 without a number
// "%f"; NaN, +-Infinity get the dialect's forms (see the .cpp).
// `bounded`: the column has a precision and scale, which cannot hold an infinity.
std::string PgDoubleLiteral(double v, bool bounded = false);
std::string SqliteDoubleLiteral(double v);
std::string PgDateLiteral(int yyyymmdd);
std::string PgTimeStampLiteral(long epoch_nano);
int PgParseDate(const std::string& text);
long PgParseTimeStamp(const std::string& text);

// An enum column holds the value's name; a value the table cannot name is stored as its
// decimal code (the serializer's rule), so such rows are kept instead of refused.
template <class E>
std::string EnumName(E value) {
  const auto& names = GetEnumStringMap<E>();
  auto it = names.find(value);
  return it == names.end() ? brisk_serialize::detail::CodeToText(value) : std::string(it->second);
}

template <class E>
void EnumFromName(const std::string& text, E* value) {
  for (const auto& [v, name] : GetEnumStringMap<E>()) {
    if (text == name) {
      *value = v;
      return;
    }
  }
  E code{};
  if (brisk_serialize::detail::TextToCode(text, &code) && GetEnumStringMap<E>().count(code) == 0) *value = code;
}

template <class C>
std::string TextOf(const C& value) {
  if constexpr (std::is_same_v<C, std::string>) {
    return value;
  } else {
    return static_cast<std::string>(value);
  }
}

template <class C>
void AssignText(const std::string& text, C* value) {
  if constexpr (std::is_same_v<C, std::string>) {
    *value = text;
  } else {
    *value = std::string_view(text);
  }
}

}  // namespace db_detail

// ---- column types ----------------------------------------------------------

template <class Tag>
struct PgColumnType;
template <>
struct PgColumnType<Integer> {
  static std::string Name() { return "BIGINT"; }
};
template <>
struct PgColumnType<Text> {
  static std::string Name() { return "TEXT"; }
};
template <>
struct PgColumnType<Date> {
  static std::string Name() { return "DATE"; }
};
template <>
struct PgColumnType<TimeStamp> {
  static std::string Name() { return "TIMESTAMP"; }
};
template <>
struct PgColumnType<Boolean> {
  static std::string Name() { return "BOOLEAN"; }
};
template <>
struct PgColumnType<Enum> {
  static std::string Name() { return "TEXT"; }
};
template <int P, int S>
struct PgColumnType<Numeric<P, S>> {
  static std::string Name() {
    if (P == 0 && S == 0) return "DOUBLE PRECISION";
    return "NUMERIC(" + std::to_string(P) + "," + std::to_string(S) + ")";
  }
};
template <class S>
struct PgColumnType<Json<S>> {
  static std::string Name() { return "jsonb"; }
};
template <class Tag>
struct PgColumnType<Secret<Tag>> : PgColumnType<Tag> {};

template <class Tag>
struct SqliteColumnType;
template <>
struct SqliteColumnType<Integer> {
  static std::string Name() { return "INTEGER"; }
};
template <>
struct SqliteColumnType<Text> {
  static std::string Name() { return "TEXT"; }
};
template <>
struct SqliteColumnType<Date> {
  static std::string Name() { return "INTEGER"; }
};
template <>
struct SqliteColumnType<TimeStamp> {
  static std::string Name() { return "INTEGER"; }
};
template <>
struct SqliteColumnType<Boolean> {
  static std::string Name() { return "NUMERIC"; }
};
template <>
struct SqliteColumnType<Enum> {
  static std::string Name() { return "TEXT"; }
};
template <int P, int S>
struct SqliteColumnType<Numeric<P, S>> {
  static std::string Name() { return "REAL"; }
};
template <class S>
struct SqliteColumnType<Json<S>> {
  static std::string Name() { return "TEXT"; }
};
template <class Tag>
struct SqliteColumnType<Secret<Tag>> : SqliteColumnType<Tag> {};

// ---- PostgreSQL ------------------------------------------------------------

template <class C, class Tag>
struct PostgresTypeSelector;

template <class C>
struct PostgresTypeSelector<C, Integer> {
  static std::string ToString(const C& v, PGconn*) { return std::to_string(v); }
  static void FromString(const std::string& text, C* v) {
    if constexpr (sizeof(C) == 4) {
      *v = db_detail::LowInt32(db_detail::ParseInt64(text));
    } else {
      *v = db_detail::ParseInt64(text);
    }
  }
};

template <>
struct PostgresTypeSelector<int, Date> {
  static std::string ToString(const int& v, PGconn*) { return db_detail::PgDateLiteral(v); }
  static void FromString(const std::string& text, int* v) { *v = db_detail::PgParseDate(text); }
};

template <>
struct PostgresTypeSelector<long, TimeStamp> {
  static std::string ToString(const long& v, PGconn*) { return db_detail::PgTimeStampLiteral(v); }
  static void FromString(const std::string& text, long* v) { *v = db_detail::PgParseTimeStamp(text); }
};

template <>
struct PostgresTypeSelector<bool, Boolean> {
  static std::string ToString(const bool& v, PGconn*) { return v ? "TRUE" : "FALSE"; }
  static void FromString(const std::string& text, bool* v) { *v = text == "t"; }
};

template <class E>
struct PostgresTypeSelector<E, Enum> {
  static std::string ToString(const E& v, PGconn* conn) {
    std::string name = db_detail::EnumName(v);
    return name.empty() ? std::string() : PqEscapeString(name, conn);
  }
  static void FromString(const std::string& text, E* v) { db_detail::EnumFromName(text, v); }
};

template <int P, int S>
struct PostgresTypeSelector<double, Numeric<P, S>> {
  static std::string ToString(const double& v, PGconn*) { return db_detail::PgDoubleLiteral(v, P != 0); }
  static void FromString(const std::string& text, double* v) { *v = db_detail::ParseDouble(text); }
};

template <class C>
struct PostgresTypeSelector<C, Text> {
  static std::string ToString(const C& v, PGconn* conn) { return PqEscapeString(db_detail::TextOf(v), conn); }
  static void FromString(const std::string& text, C* v) { db_detail::AssignText(text, v); }
};

template <class C, class S>
struct PostgresTypeSelector<C, Json<S>> {
  static std::string ToString(const C& v, PGconn* conn) {
    return PqEscapeString(JsonbSafe(JsonColumn<S, C>::Write(v)), conn);
  }
  static void FromString(const std::string& text, C* v) { JsonColumn<S, C>::Read(text, v); }
};

template <class C, class Tag>
struct PostgresTypeSelector<C, Secret<Tag>> : PostgresTypeSelector<C, Tag> {};

// ---- SQLite ----------------------------------------------------------------

template <class C, class Tag>
struct SqliteTypeSelector;

template <class C>
struct SqliteTypeSelector<C, Integer> {
  static std::string ToString(const C& v) { return std::to_string(v); }
  static void FromString(const std::string& text, C* v) {
    if constexpr (sizeof(C) == 4) {
      *v = db_detail::LowInt32(db_detail::ParseInt64(text));
    } else {
      *v = db_detail::ParseInt64(text);
    }
  }
};

template <>
struct SqliteTypeSelector<int, Date> : SqliteTypeSelector<int, Integer> {};

template <>
struct SqliteTypeSelector<long, TimeStamp> : SqliteTypeSelector<long, Integer> {};

template <>
struct SqliteTypeSelector<bool, Boolean> {
  static std::string ToString(const bool& v) { return v ? "1" : "0"; }
  static void FromString(const std::string& text, bool* v) {
    *v = db_detail::LowInt32(db_detail::ParseInt64(text)) != 0;
  }
};

template <class E>
struct SqliteTypeSelector<E, Enum> {
  static std::string ToString(const E& v) {
    std::string name = db_detail::EnumName(v);
    return name.empty() ? std::string() : SqliteEscapeString(name);
  }
  static void FromString(const std::string& text, E* v) { db_detail::EnumFromName(text, v); }
};

template <int P, int S>
struct SqliteTypeSelector<double, Numeric<P, S>> {
  static std::string ToString(const double& v) { return db_detail::SqliteDoubleLiteral(v); }
  static void FromString(const std::string& text, double* v) { *v = db_detail::ParseDouble(text); }
};

template <class C>
struct SqliteTypeSelector<C, Text> {
  static std::string ToString(const C& v) { return SqliteEscapeString(db_detail::TextOf(v)); }
  static void FromString(const std::string& text, C* v) { db_detail::AssignText(text, v); }
};

template <class C, class S>
struct SqliteTypeSelector<C, Json<S>> {
  static std::string ToString(const C& v) { return SqliteEscapeString(JsonColumn<S, C>::Write(v)); }
  static void FromString(const std::string& text, C* v) { JsonColumn<S, C>::Read(text, v); }
};

template <class C, class Tag>
struct SqliteTypeSelector<C, Secret<Tag>> : SqliteTypeSelector<C, Tag> {};

}  // namespace lm
