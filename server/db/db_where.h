// Conditions of selects and deletes, built from column names and values.
//
// Values never reach the statement as caller text: each is written as the literal of
// the named column's type in the open dialect (texts escaped), and the column must be
// "id" or one of the record's declared columns. This is the only form in which
// callers pass conditions to DBAccess.
//
//   Where w = Where::Eq("user_key", key) && Where::Ge("trading_day", day);
//   Where any = Where::Eq("status", a) || Where::Eq("status", b);
//   Where all;  // every row
#pragma once

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "db/db_codec.h"
#include "db/db_field.h"
#include "db/db_handles.h"
#include "db/db_statement.h"

namespace lm {

class Where {
 public:
  using Value = std::variant<long, double, bool, std::string>;

  Where() = default;  // no condition: every row

  template <class V>
  static Where Eq(const char* column, const V& v) { return Term(column, "=", v); }
  template <class V>
  static Where Ne(const char* column, const V& v) { return Term(column, "<>", v); }
  template <class V>
  static Where Lt(const char* column, const V& v) { return Term(column, "<", v); }
  template <class V>
  static Where Le(const char* column, const V& v) { return Term(column, "<=", v); }
  template <class V>
  static Where Gt(const char* column, const V& v) { return Term(column, ">", v); }
  template <class V>
  static Where Ge(const char* column, const V& v) { return Term(column, ">=", v); }
  // column IN (values); an empty list matches nothing.
  template <class V>
  static Where In(const char* column, const std::vector<V>& values) {
    Where w;
    w.kind_ = Kind::kIn;
    w.column_ = column;
    for (const V& v : values) w.AddValue(v);
    return w;
  }

  friend Where operator&&(Where a, Where b) { return Join(Kind::kAnd, std::move(a), std::move(b)); }
  friend Where operator||(Where a, Where b) { return Join(Kind::kOr, std::move(a), std::move(b)); }

  bool empty() const { return kind_ == Kind::kAll; }

  // Writes the condition for record type T: `sql` for the statement, `log` with the
  // values of secret columns masked; secret literals go to `notes`. False (with the
  // reason in `err`) for an unknown column or a value that does not fit its column.
  template <class T, class Dialect>
  bool Render(PGconn* conn, std::string* sql, std::string* log, StatementNotes* notes, std::string* err) const;

 private:
  enum class Kind { kAll, kTerm, kIn, kAnd, kOr };

  template <class V>
  static Where Term(const char* column, const char* op, const V& v) {
    Where w;
    w.kind_ = Kind::kTerm;
    w.column_ = column;
    w.op_ = op;
    w.AddValue(v);
    return w;
  }

  template <class V>
  void AddValue(const V& v) {
    if constexpr (std::is_same_v<V, bool>) {
      values_.emplace_back(v);
    } else if constexpr (std::is_enum_v<V>) {
      std::string name = db_detail::EnumName(v);
      if (name.empty()) unnamed_ = true;
      values_.emplace_back(std::move(name));
    } else if constexpr (std::is_integral_v<V>) {
      values_.emplace_back(static_cast<long>(v));
    } else if constexpr (std::is_floating_point_v<V>) {
      values_.emplace_back(static_cast<double>(v));
    } else {
      values_.emplace_back(db_detail::TextOf(v));
    }
  }

  static Where Join(Kind kind, Where a, Where b);

  Kind kind_ = Kind::kAll;
  std::string column_;
  std::string op_;
  std::vector<Value> values_;
  std::vector<Where> children_;
  bool unnamed_ = false;  // an enumerator without a name was given

  template <class T, class Dialect>
  friend struct WhereRenderer;
};

struct PostgresDialect {};
struct SqliteDialect {};

// The literal of a condition value for a column of tag Tag and member type C; empty
// when the value does not fit the column.
template <class Dialect, class C, class Tag>
std::string WhereLiteral(const Where::Value& v, PGconn* conn) {
  constexpr bool pg = std::is_same_v<Dialect, PostgresDialect>;
  const long* n = std::get_if<long>(&v);
  if constexpr (std::is_same_v<Tag, Integer>) {
    return n ? std::to_string(*n) : std::string();
  } else if constexpr (std::is_same_v<Tag, Date>) {
    if (!n) return std::string();
    return pg ? db_detail::PgDateLiteral(static_cast<int>(*n)) : std::to_string(*n);
  } else if constexpr (std::is_same_v<Tag, TimeStamp>) {
    if (!n) return std::string();
    return pg ? db_detail::PgTimeStampLiteral(*n) : std::to_string(*n);
  } else if constexpr (std::is_same_v<Tag, Boolean>) {
    const bool* b = std::get_if<bool>(&v);
    if (!b) return std::string();
    return pg ? (*b ? "TRUE" : "FALSE") : (*b ? "1" : "0");
  } else if constexpr (std::is_same_v<Tag, Text> || std::is_same_v<Tag, Enum>) {
    const std::string* s = std::get_if<std::string>(&v);
    if (!s) return std::string();
    return pg ? PqEscapeString(*s, conn) : SqliteEscapeString(*s);
  } else if constexpr (std::is_same_v<C, double>) {  // Numeric
    double d = 0;
    if (const double* p = std::get_if<double>(&v)) {
      d = *p;
    } else if (n) {
      d = static_cast<double>(*n);
    } else {
      return std::string();
    }
    return pg ? db_detail::PgDoubleLiteral(d, !std::is_same_v<Tag, Numeric<0, 0>>) : db_detail::SqliteDoubleLiteral(d);
  } else {
    return std::string();  // Json columns take no conditions
  }
}

// Finds one column of T and writes the literals of the values given for it.
template <class Dialect>
struct WhereColumnLookup {
  const std::string& column;
  const std::vector<Where::Value>& values;
  PGconn* conn;
  bool found = false;
  bool secret = false;
  std::vector<std::string> literals;

  template <class C, class Tag>
  WhereColumnLookup& operator&(DbField<C, Tag> f) {
    if (found || column != f.name) return *this;
    found = true;
    secret = IsSecretTag<Tag>::value;
    for (const auto& v : values) literals.push_back(WhereLiteral<Dialect, C, PlainTagT<Tag>>(v, conn));
    return *this;
  }
};

template <class T, class Dialect>
struct WhereRenderer {
  PGconn* conn;
  StatementNotes* notes;
  std::string* err;

  bool Node(const Where& w, std::string* sql, std::string* log) {
    switch (w.kind_) {
      case Where::Kind::kAll:
        return true;
      case Where::Kind::kAnd:
      case Where::Kind::kOr: {
        const char* glue = w.kind_ == Where::Kind::kAnd ? " AND " : " OR ";
        *sql += "(";
        *log += "(";
        for (size_t i = 0; i < w.children_.size(); ++i) {
          if (i > 0) {
            *sql += glue;
            *log += glue;
          }
          if (!Node(w.children_[i], sql, log)) return false;
        }
        *sql += ")";
        *log += ")";
        return true;
      }
      case Where::Kind::kTerm:
      case Where::Kind::kIn:
        return Term(w, sql, log);
    }
    return false;
  }

  bool Term(const Where& w, std::string* sql, std::string* log) {
    if (w.unnamed_) return Fail("condition on column " + w.column_ + ": enumerator without a name");
    WhereColumnLookup<Dialect> lookup{w.column_, w.values_, conn, false, false, {}};
    if (w.column_ == "id") {
      lookup.found = true;
      for (const auto& v : w.values_) lookup.literals.push_back(WhereLiteral<Dialect, long, Integer>(v, conn));
    } else {
      T record;
      record.serialize(lookup);
    }
    if (!lookup.found) return Fail("condition names an unknown column: " + w.column_);
    std::string name = std::is_same_v<Dialect, PostgresDialect> ? "\"" + w.column_ + "\"" : "[" + w.column_ + "]";
    if (w.kind_ == Where::Kind::kIn && w.values_.empty()) {
      *sql += "1 = 0";
      *log += "1 = 0";
      return true;
    }
    *sql += name;
    *log += name;
    std::string head = w.kind_ == Where::Kind::kIn ? " IN (" : " " + w.op_ + " ";
    *sql += head;
    *log += head;
    for (size_t i = 0; i < lookup.literals.size(); ++i) {
      const std::string& literal = lookup.literals[i];
      if (literal.empty()) return Fail("condition on column " + w.column_ + ": value does not fit the column");
      if (i > 0) {
        *sql += ", ";
        *log += ", ";
      }
      *sql += literal;
      if (lookup.secret) {
        *log += "'***'";
        notes->AddSecret(literal);
        if (const std::string* s = std::get_if<std::string>(&w.values_[i])) notes->AddSecret(*s);
      } else {
        *log += literal;
      }
    }
    if (w.kind_ == Where::Kind::kIn) {
      *sql += ")";
      *log += ")";
    }
    return true;
  }

  bool Fail(const std::string& message) {
    if (err) *err = message;
    return false;
  }
};

template <class T, class Dialect>
bool Where::Render(PGconn* conn, std::string* sql, std::string* log, StatementNotes* notes, std::string* err) const {
  WhereRenderer<T, Dialect> renderer{conn, notes, err};
  return renderer.Node(*this, sql, log);
}

}  // namespace lm
