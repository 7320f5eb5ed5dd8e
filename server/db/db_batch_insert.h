// Batch inserts that run as one atomic operation without one giant statement:
// SQLite steps one prepared single-row INSERT per record inside a transaction (or a
// savepoint when the caller's transaction is open); PostgreSQL streams the rows
// with COPY. Each value is the very literal the statement path would write, turned
// into a bound value or a COPY field, so that the stored rows are the same.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <type_traits>
#include <vector>

#include "db/db_codec.h"
#include "db/db_field.h"
#include "db/db_statement.h"

namespace lm {

// How a batch ended. `refused`: a value had no literal, so nothing was stored and
// the statement counts as not run (text: the notes' message).
struct BatchOutcome {
  bool ok = false;
  bool refused = false;
  std::string text;  // the error text, secrets of the batch masked
};

namespace db_batch {

// Binds one SQLite literal (as SqliteTypeSelector writes it) to parameter `index`:
// a quoted text as its text; an integer as an integer; anything else (reals and
// their overflow forms) as text, which the column's numeric affinity converts as
// it converts the literal.
void BindSqliteLiteral(sqlite3_stmt* stmt, int index, const std::string& literal);

// Appends the COPY text field of one PostgreSQL literal (as PostgresTypeSelector
// writes it) to `row`.
void AppendCopyField(const std::string& literal, std::string* row);

// One SQLite batch: opens a transaction or, inside the caller's, a savepoint;
// prepares the statement; steps rows; ends by releasing or rolling back.
class SqliteBatch {
 public:
  SqliteBatch(sqlite3* db, bool in_transaction) : db_(db), in_transaction_(in_transaction) {}
  ~SqliteBatch();
  SqliteBatch(const SqliteBatch&) = delete;
  SqliteBatch& operator=(const SqliteBatch&) = delete;

  // Opens the transaction or savepoint and prepares `sql`; false with the text.
  bool Start(const std::string& sql, std::string* text);
  sqlite3_stmt* statement() const { return stmt_; }
  // Runs the bound row and resets the statement; false with the text.
  bool Step(std::string* text);
  // Makes the rows stored; false (rolled back) with the text.
  bool Finish(std::string* text);
  // Takes every row of the batch back.
  void Abort();

 private:
  sqlite3* db_;
  bool in_transaction_;
  bool open_ = false;
  sqlite3_stmt* stmt_ = nullptr;
};

// One COPY ... FROM STDIN on a connection, each wait on it bounded as db_detail::PgExchange's
// (bound zero: none); *timed_out (when given) is set when one ran out of it.
class PostgresCopy {
 public:
  explicit PostgresCopy(PGconn* conn, std::chrono::milliseconds bound = {}, bool* timed_out = nullptr)
      : conn_(conn), bound_(bound), timed_out_(timed_out) {}
  // Enters COPY mode; false with the text (a broken connection shows in PQstatus).
  bool Start(const std::string& copy_sql, std::string* text);
  // Sends the whole rows gathered in `data` once enough have gathered, or at once
  // with `flush`, and empties it; false with the text.
  bool Put(std::string* data, bool flush, std::string* text);
  // Ends the COPY, as failed with `abort_reason` when that is not empty, and reads
  // the server's answer: true when the rows are stored, else false with the text.
  bool End(const std::string& abort_reason, std::string* text);

 private:
  PGconn* conn_;
  std::chrono::milliseconds bound_;
  bool* timed_out_;
};

// Walks one record's declared columns for SQLite: binds each literal from
// parameter 2 on (parameter 1 does not exist: the id is written as NULL).
struct SqliteRowBinder {
  sqlite3_stmt* stmt;
  StatementNotes* notes;
  int index = 1;

  template <class C, class Tag>
  SqliteRowBinder& operator&(DbField<C, Tag> f) {
    const C& value = *f.value;
    if constexpr (std::is_same_v<Tag, Text> && std::is_same_v<C, std::string>) {
      // The literal is the text quoted; there is none for a text with a NUL byte.
      if (value.find('\0') == std::string::npos) {
        sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      } else {
        Note<C, Tag>(f.name, value, std::string(), notes);
      }
    } else if constexpr ((std::is_same_v<Tag, Integer> || std::is_same_v<Tag, Date> ||
                          std::is_same_v<Tag, TimeStamp>)&&std::is_integral_v<C>) {
      sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value));  // the literal's number
    } else if constexpr (std::is_same_v<Tag, Boolean>) {
      sqlite3_bind_int64(stmt, index, value ? 1 : 0);
    } else {
      const std::string literal = SqliteTypeSelector<C, Tag>::ToString(value);
      Note<C, Tag>(f.name, value, literal, notes);
      if (!literal.empty()) BindSqliteLiteral(stmt, index, literal);
    }
    ++index;
    return *this;
  }

  // Records a missing literal and the secrets of one value, as the statement path does.
  template <class C, class Tag>
  static void Note(const char* column, const C& value, const std::string& literal, StatementNotes* notes) {
    if (literal.empty() && !notes->missing_literal) {
      notes->missing_literal = true;
      notes->missing_column = column;
    }
    if constexpr (IsSecretTag<Tag>::value) {
      notes->AddSecret(literal);
      if constexpr (std::is_constructible_v<std::string, const C&>) notes->AddSecret(db_detail::TextOf(value));
    }
  }
};

// Walks one record's declared columns for PostgreSQL: their names (once) and the
// COPY line of the record.
struct PostgresRowWriter {
  PGconn* conn;
  StatementNotes* notes;
  std::string* line;
  std::string* names = nullptr;  // set for the names walk
  bool first = true;

  template <class C, class Tag>
  PostgresRowWriter& operator&(DbField<C, Tag> f) {
    if (names) {
      if (!names->empty()) *names += ", ";
      *names += "\"";
      *names += f.name;
      *names += "\"";
      return *this;
    }
    const std::string literal = PostgresTypeSelector<C, Tag>::ToString(*f.value, conn);
    SqliteRowBinder::Note<C, Tag>(f.name, *f.value, literal, notes);
    if (!first) *line += '\t';
    first = false;
    AppendCopyField(literal, line);
    return *this;
  }
};

// Counts the declared columns of a record.
struct ColumnCounter {
  int count = 0;
  template <class C, class Tag>
  ColumnCounter& operator&(DbField<C, Tag>) {
    ++count;
    return *this;
  }
};

}  // namespace db_batch

// Inserts every record with one prepared single-row INSERT, all or none.
template <class T>
BatchOutcome SqliteInsertBatch(sqlite3* db, bool in_transaction, const std::vector<T>& records) {
  BatchOutcome outcome;
  db_batch::ColumnCounter columns;
  T probe;
  probe.serialize(columns);
  std::string sql = std::string("INSERT INTO [") + T::TABLENAME + "] VALUES (NULL";
  for (int i = 0; i < columns.count; ++i) sql += ",?";
  sql += ");";
  db_batch::SqliteBatch batch(db, in_transaction);
  if (!batch.Start(sql, &outcome.text)) return outcome;
  StatementNotes notes;
  for (const T& record : records) {
    db_batch::SqliteRowBinder binder{batch.statement(), &notes};
    // The walk only reads the members; serialize() is a non-const template.
    const_cast<T&>(record).serialize(binder);
    if (notes.missing_literal) {
      batch.Abort();
      outcome.refused = true;
      outcome.text = notes.MissingMessage();
      return outcome;
    }
    if (!batch.Step(&outcome.text)) {
      batch.Abort();
      MaskSecrets(notes.secrets, &outcome.text);
      return outcome;
    }
  }
  outcome.ok = batch.Finish(&outcome.text);
  MaskSecrets(notes.secrets, &outcome.text);
  return outcome;
}

// Inserts every record with one COPY, all or none; its waits bounded as PostgresCopy's.
template <class T>
BatchOutcome PostgresCopyBatch(PGconn* conn, const std::vector<T>& records, std::chrono::milliseconds bound = {},
                               bool* timed_out = nullptr) {
  BatchOutcome outcome;
  StatementNotes notes;
  std::string names;
  std::string data;
  db_batch::PostgresRowWriter names_walk{conn, &notes, &data, &names};
  T probe;
  probe.serialize(names_walk);
  db_batch::PostgresCopy copy(conn, bound, timed_out);
  if (!copy.Start(std::string("COPY \"") + T::TABLENAME + "\" (" + names + ") FROM STDIN", &outcome.text)) {
    return outcome;
  }
  std::string send_failure;
  for (const T& record : records) {
    db_batch::PostgresRowWriter writer{conn, &notes, &data, nullptr};
    const_cast<T&>(record).serialize(writer);
    data += '\n';
    if (notes.missing_literal || !copy.Put(&data, false, &send_failure)) break;
  }
  if (!notes.missing_literal && send_failure.empty()) copy.Put(&data, true, &send_failure);
  const std::string abort_reason = notes.missing_literal ? notes.MissingMessage() : send_failure;
  const bool stored = copy.End(abort_reason, &outcome.text);
  if (notes.missing_literal) {
    outcome.refused = true;
    outcome.text = notes.MissingMessage();
    return outcome;
  }
  if (!send_failure.empty()) {
    outcome.text = send_failure;
  } else {
    outcome.ok = stored;
  }
  MaskSecrets(notes.secrets, &outcome.text);
  return outcome;
}

}  // namespace lm
