// PostgreSQL statement builders and the result walker. Each is a visitor of a record's
// serialize(); names are double-quoted, values written as literals by
// PostgresTypeSelector. Every builder serves one statement.
#pragma once

#include <string>
#include <vector>

#include "db/db_codec.h"
#include "db/db_field.h"
#include "db/db_handles.h"
#include "db/db_statement.h"

namespace lm {

class PostgresCreateTableSql {
 public:
  template <class T>
  std::string Create() {
    T record;
    record.serialize(*this);
    return std::string("CREATE TABLE \"") + T::TABLENAME + "\" (id integer primary key generated always as identity" +
           cols + ");";
  }

  template <class C, class Tag>
  PostgresCreateTableSql& operator&(DbField<C, Tag> f) {
    cols += ", \"";
    cols += f.name;
    cols += "\" ";
    cols += PgColumnType<Tag>::Name();
    return *this;
  }

  std::string cols;
};

class PostgresSelectSql {
 public:
  // The select list "id" and the declared columns, the condition "1 = 1" and, when
  // `where` is not empty, " AND " and `where` (already rendered); no ordering.
  template <class T>
  std::string Create(const std::string& where) {
    T record;
    record.serialize(*this);
    std::string sql = "SELECT \"id\", \"" + cols + "\" FROM \"" + T::TABLENAME + "\" WHERE 1 = 1 ";
    if (!where.empty()) sql += " AND " + where;
    return sql;
  }

  template <class C, class Tag>
  PostgresSelectSql& operator&(DbField<C, Tag> f) {
    if (!cols.empty()) cols += "\", \"";
    cols += f.name;
    return *this;
  }

  std::string cols;
};

class PostgresInsertSql {
 public:
  // The INSERT of one record, asking for the new id. `log_sql` receives the text to
  // log (secret values masked) and `notes` what the adaptor needs to know.
  template <class T>
  std::string Create(T& record, PGconn* connection) {
    conn = connection;
    record.serialize(*this);
    std::string head = std::string("INSERT INTO \"") + T::TABLENAME + "\" (\"" + cols + "\")" + " VALUES (";
    log_sql = head + log_values + ") RETURNING id;";
    return head + values + ") RETURNING id;";
  }

  template <class C, class Tag>
  PostgresInsertSql& operator&(DbField<C, Tag> f) {
    if (!cols.empty()) cols += "\", \"";
    cols += f.name;
    if (!values.empty()) {
      values += ", ";
      log_values += ", ";
    }
    notes.Add<C, Tag>(f.name, *f.value, PostgresTypeSelector<C, Tag>::ToString(*f.value, conn), &values, &log_values);
    return *this;
  }

  std::string cols;
  std::string values;
  PGconn* conn = nullptr;
  std::string log_values;
  std::string log_sql;
  StatementNotes notes;
};

class PostgresBatchInsertSql {
 public:
  // One INSERT for all records (at least one; an empty vector gives the empty text).
  template <class T>
  std::string Create(const std::vector<T>& records, PGconn* connection) {
    if (records.empty()) return std::string();
    conn = connection;
    // The builders only read the members; serialize() is a non-const template.
    const_cast<T&>(records.front()).serialize(*this);
    collecting_names_ = false;
    std::string sql = std::string("INSERT INTO \"") + T::TABLENAME + "\" (\"" + cols + "\")" + " VALUES";
    log_sql = sql;
    bool first_row = true;
    for (const T& record : records) {
      values.clear();
      log_values.clear();
      const_cast<T&>(record).serialize(*this);
      if (!first_row) {
        sql += ",";
        log_sql += ",";
      }
      first_row = false;
      sql += " (" + values + ")";
      log_sql += " (" + log_values + ")";
    }
    sql += ";";
    log_sql += ";";
    return sql;
  }

  template <class C, class Tag>
  PostgresBatchInsertSql& operator&(DbField<C, Tag> f) {
    if (collecting_names_) {
      if (!cols.empty()) cols += "\", \"";
      cols += f.name;
      return *this;
    }
    if (!values.empty()) {
      values += ", ";
      log_values += ", ";
    }
    notes.Add<C, Tag>(f.name, *f.value, PostgresTypeSelector<C, Tag>::ToString(*f.value, conn), &values, &log_values);
    return *this;
  }

  std::string cols;
  std::string values;
  PGconn* conn = nullptr;
  std::string log_values;
  std::string log_sql;
  StatementNotes notes;

 private:
  bool collecting_names_ = true;
};

class PostgresUpdateSql {
 public:
  template <class T>
  std::string Create(T& record, PGconn* connection) {
    conn = connection;
    record.serialize(*this);
    std::string head = std::string("UPDATE \"") + T::TABLENAME + "\" SET ";
    std::string tail = " WHERE id=" + std::to_string(record.id) + ";";
    log_sql = head + log_sets + tail;
    return head + sets + tail;
  }

  template <class C, class Tag>
  PostgresUpdateSql& operator&(DbField<C, Tag> f) {
    if (!sets.empty()) {
      sets += ", ";
      log_sets += ", ";
    }
    std::string name = std::string("\"") + f.name + "\"=";
    sets += name;
    log_sets += name;
    notes.Add<C, Tag>(f.name, *f.value, PostgresTypeSelector<C, Tag>::ToString(*f.value, conn), &sets, &log_sets);
    return *this;
  }

  std::string sets;
  PGconn* conn = nullptr;
  std::string log_sets;
  std::string log_sql;
  StatementNotes notes;
};

// Reads every row of a tuples result into fresh records, by position: the id first,
// then the declared columns. Gathers the names and value texts for the "select result"
// log record, with the values of secret columns masked.
template <class T>
class PostgresSelectResultAdapter {
 public:
  explicit PostgresSelectResultAdapter(std::vector<T>* out) : result(out) {}

  void ProcessRes(PGresult* r) {
    res = r;
    ntuples = db_detail::PgRowCount(res);
    nfields = db_detail::PgFieldCount(res);
    result->reserve(result->size() + static_cast<size_t>(ntuples));
    for (int i = 0; i < ntuples; ++i) {
      column_index = 0;
      row = i;
      T record;
      *this & DbField<long, Integer>("id", &record.id);
      record.serialize(*this);
      result->push_back(std::move(record));
    }
  }

  template <class C, class Tag>
  PostgresSelectResultAdapter& operator&(DbField<C, Tag> f) {
    // A table with fewer fields than the record declares leaves the rest at defaults.
    const char* text = column_index < nfields ? db_detail::PgValue(res, row, column_index) : "";
    PostgresTypeSelector<C, Tag>::FromString(std::string(text), f.value);
    if (row == 0) {
      if (!columns_name.empty()) columns_name += ", ";
      columns_name += f.name;
    }
    if (column_index == 0) columns_value += columns_value.empty() ? "(" : "; (";
    if constexpr (IsSecretTag<Tag>::value) {
      columns_value += "***";
    } else {
      columns_value += text;
    }
    columns_value += column_index + 1 == nfields ? ")" : ", ";
    ++column_index;
    return *this;
  }

  PGresult* res = nullptr;
  int nfields = 0;
  int ntuples = 0;
  int column_index = 0;
  int row = 0;
  std::vector<T>* result;
  std::string columns_name;
  std::string columns_value;
};

}  // namespace lm
