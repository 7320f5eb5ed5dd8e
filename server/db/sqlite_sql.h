// SQLite statement builders and the row adapter. Names stand in square brackets;
// values are written as literals by SqliteTypeSelector, by position: the tables are
// the id column followed by the declared columns in declaration order.
#pragma once

#include <string>
#include <vector>

#include "db/db_codec.h"
#include "db/db_field.h"
#include "db/db_statement.h"

namespace lm {

class SqliteCreateTableSql {
 public:
  template <class T>
  std::string Create() {
    T record;
    record.serialize(*this);
    return std::string("CREATE TABLE [") + T::TABLENAME + "] ( [id] INTEGER PRIMARY KEY AUTOINCREMENT" + cols + ");";
  }

  template <class C, class Tag>
  SqliteCreateTableSql& operator&(DbField<C, Tag> f) {
    cols += ", [";
    cols += f.name;
    cols += "] ";
    cols += SqliteColumnType<Tag>::Name();
    return *this;
  }

  std::string cols;
};

class SqliteInsertSql {
 public:
  template <class T>
  std::string Create(T& record) {
    record.serialize(*this);
    std::string head = std::string("INSERT INTO [") + T::TABLENAME + "] VALUES (NULL";
    log_sql = head + log_values + ");";
    return head + values + ");";
  }

  template <class C, class Tag>
  SqliteInsertSql& operator&(DbField<C, Tag> f) {
    values += ",";
    log_values += ",";
    notes.Add<C, Tag>(f.name, *f.value, SqliteTypeSelector<C, Tag>::ToString(*f.value), &values, &log_values);
    return *this;
  }

  std::string values;
  std::string log_values;
  std::string log_sql;
  StatementNotes notes;
};

class SqliteBatchInsertSql {
 public:
  // One INSERT for all records (at least one; an empty vector gives the empty text).
  template <class T>
  std::string Create(const std::vector<T>& records) {
    if (records.empty()) return std::string();
    std::string sql = std::string("INSERT INTO [") + T::TABLENAME + "] VALUES";
    log_sql = sql;
    bool first = true;
    for (const T& record : records) {
      values.clear();
      log_values.clear();
      // The builders only read the members; serialize() is a non-const template.
      const_cast<T&>(record).serialize(*this);
      if (!first) {
        sql += ",";
        log_sql += ",";
      }
      first = false;
      sql += " (NULL" + values + ")";
      log_sql += " (NULL" + log_values + ")";
    }
    sql += ";";
    log_sql += ";";
    return sql;
  }

  template <class C, class Tag>
  SqliteBatchInsertSql& operator&(DbField<C, Tag> f) {
    values += ",";
    log_values += ",";
    notes.Add<C, Tag>(f.name, *f.value, SqliteTypeSelector<C, Tag>::ToString(*f.value), &values, &log_values);
    return *this;
  }

  std::string values;
  std::string log_values;
  std::string log_sql;
  StatementNotes notes;
};

class SqliteUpdateSql {
 public:
  template <class T>
  std::string Create(T& record) {
    record.serialize(*this);
    std::string id = std::to_string(record.id);
    std::string head = std::string("UPDATE [") + T::TABLENAME + "] SET [id]=" + id;
    std::string tail = " WHERE [id]=" + id + ";";
    log_sql = head + log_sets + tail;
    return head + sets + tail;
  }

  template <class C, class Tag>
  SqliteUpdateSql& operator&(DbField<C, Tag> f) {
    std::string name = std::string(", [") + f.name + "]=";
    sets += name;
    log_sets += name;
    notes.Add<C, Tag>(f.name, *f.value, SqliteTypeSelector<C, Tag>::ToString(*f.value), &sets, &log_sets);
    return *this;
  }

  std::string sets;
  std::string log_sets;
  std::string log_sql;
  StatementNotes notes;
};

// Turns each row that sqlite3_exec delivers into a fresh record, by position: the id
// first, then the declared columns. Gathers the names and value texts for the "select
// result" log record, with the values of secret columns masked.
template <class T>
class SqliteSelectResultAdapter {
 public:
  explicit SqliteSelectResultAdapter(std::vector<T>* out) : result(out) {}

  void ProcessRow(int count, char** values, char** /*names*/) {
    column_count = count;
    row_values = values;
    column_index = 0;
    T record;
    *this & DbField<long, Integer>("id", &record.id);
    record.serialize(*this);
    result->push_back(std::move(record));
    ++row_count;
  }

  template <class C, class Tag>
  SqliteSelectResultAdapter& operator&(DbField<C, Tag> f) {
    // A row with fewer columns than the record reads leaves the rest at defaults.
    const char* text = column_index < column_count ? row_values[column_index] : nullptr;
    if (text != nullptr) SqliteTypeSelector<C, Tag>::FromString(std::string(text), f.value);
    if (row_count == 0) {
      if (!columns_name.empty()) columns_name += ", ";
      columns_name += f.name;
    }
    if (column_index == 0) columns_value += columns_value.empty() ? "(" : "; (";
    if (text != nullptr) {
      if constexpr (IsSecretTag<Tag>::value) {
        columns_value += "***";
      } else {
        columns_value += text;
      }
    }
    columns_value += column_index == column_count - 1 ? ")" : ", ";
    ++column_index;
    return *this;
  }

  int column_count = 0;
  char** row_values = nullptr;
  int column_index = 0;
  int row_count = 0;
  std::vector<T>* result;
  std::string columns_value;
  std::string columns_name;
};

template <class T>
int SqliteSelectCallback(void* arg, int count, char** values, char** names) {
  static_cast<SqliteSelectResultAdapter<T>*>(arg)->ProcessRow(count, values, names);
  return 0;
}

}  // namespace lm
