/*
 * Turns the SQL literals of the statement path into bound SQLite values or PostgreSQL COPY fields,
 * and drives the batch around them. SqliteBatch goes through Start, Step for each row, then
 * Finish; open_ tells Abort, which the destructor also calls, whether there is still work to undo.
 * PostgresCopy goes through Start, Put and End, and a started COPY needs End even after a failed
 * row, since End reads the server's verdict.
 */
#include "db/db_batch_insert.h"

#include "db/pg_wait.h"

#include <cstdlib>
#include <string_view>

namespace lm {
namespace db_batch {

namespace {

constexpr std::size_t kCopySendBytes = 1 << 16;

// True for an optional minus and then digits only: "-12" passes, while "", "-" and "1.5" do not.
bool IsIntegerLiteral(const std::string& literal) {
  std::size_t i = literal.size() > 1 && literal[0] == '-' ? 1 : 0;
  if (i == literal.size()) return false;
  for (; i < literal.size(); ++i) {
    if (literal[i] < '0' || literal[i] > '9') return false;
  }
  return true;
}

// A raw tab would end the field and a raw newline the row; doubling the backslash keeps a text \N
// from being read as NULL.
void AppendCopyChar(char c, std::string* row) {
  switch (c) {
    case '\\':
      *row += "\\\\";
      break;
    case '\n':
      *row += "\\n";
      break;
    case '\r':
      *row += "\\r";
      break;
    case '\t':
      *row += "\\t";
      break;
    default:
      *row += c;
  }
}

bool Exec(sqlite3* db, const char* sql, std::string* text) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  if (text) *text = sqlite3_errmsg(db);
  return false;
}

}  // namespace

// `literal` must not be empty, as front() is read first; SqliteRowBinder skips empty ones.
void BindSqliteLiteral(sqlite3_stmt* stmt, int index, const std::string& literal) {
  if (literal.front() == '\'') {
    std::string text;
    text.reserve(literal.size());
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
      text += literal[i];
      if (literal[i] == '\'') ++i;  // a doubled quote
    }
    // SQLite must take its own copy here, because `text` dies before the row is stepped.
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  } else if (IsIntegerLiteral(literal)) {
    sqlite3_bind_int64(stmt, index, std::strtoll(literal.c_str(), nullptr, 10));
  } else {
    sqlite3_bind_text(stmt, index, literal.data(), static_cast<int>(literal.size()), SQLITE_TRANSIENT);
  }
}

void AppendCopyField(const std::string& literal, std::string* row) {
  std::string_view v(literal);
  for (std::string_view type : {"DATE ", "TIMESTAMP "}) {
    if (v.starts_with(type)) v.remove_prefix(type.size());
  }
  // libpq writes a text holding a backslash as " E'...'" with the backslashes doubled.
  bool backslashes_doubled = false;
  if (v.starts_with(" E'") || v.starts_with("E'")) {
    v.remove_prefix(v.find('\''));
    backslashes_doubled = true;
  }
  if (!v.starts_with('\'')) {
    for (char c : v) AppendCopyChar(c, row);
    return;
  }
  // Skips the outer quotes and undoes the doubling, so 'it''s' gives it's. AppendCopyChar then
  // escapes anew for COPY.
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    const char c = v[i];
    if (c == '\'' || (backslashes_doubled && c == '\\')) ++i;  // the doubled character
    AppendCopyChar(c, row);
  }
}

SqliteBatch::~SqliteBatch() { Abort(); }

bool SqliteBatch::Start(const std::string& sql, std::string* text) {
  if (!Exec(db_, in_transaction_ ? "SAVEPOINT lm_batch_insert;" : "BEGIN IMMEDIATE TRANSACTION;", text)) {
    return false;
  }
  // Set before the prepare, so that Abort also ends the transaction when the prepare fails.
  open_ = true;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    *text = sqlite3_errmsg(db_);
    Abort();
    return false;
  }
  return true;
}

bool SqliteBatch::Step(std::string* text) {
  const int rc = sqlite3_step(stmt_);
  // The message is read before the reset, as later calls on the connection may replace it.
  if (rc != SQLITE_DONE) *text = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  return rc == SQLITE_DONE;
}

bool SqliteBatch::Finish(std::string* text) {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  // open_ is still true here, so a failed COMMIT or RELEASE is rolled back by Abort.
  if (!Exec(db_, in_transaction_ ? "RELEASE lm_batch_insert;" : "COMMIT;", text)) {
    Abort();
    return false;
  }
  open_ = false;
  return true;
}

void SqliteBatch::Abort() {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  if (!open_) return;
  open_ = false;
  // ROLLBACK TO undoes the rows but leaves the savepoint in place, hence the RELEASE after it.
  if (in_transaction_) {
    // Fails harmlessly when an error has already ended the caller's transaction.
    Exec(db_, "ROLLBACK TO lm_batch_insert; RELEASE lm_batch_insert;", nullptr);
  } else if (!sqlite3_get_autocommit(db_)) {
    Exec(db_, "ROLLBACK;", nullptr);
  }
}

bool PostgresCopy::Start(const std::string& copy_sql, std::string* text) {
  std::string why;
  PGresult* r = db_detail::PgExchange(conn_, copy_sql, bound_, &why, timed_out_);
  const bool ok = PQresultStatus(r) == PGRES_COPY_IN;
  // Without a result, libpq reports a fatal status for null, and the text comes from `why`.
  if (!ok) *text = r ? PQresultErrorMessage(r) : why;
  PQclear(r);
  return ok;
}

bool PostgresCopy::Put(std::string* data, bool flush, std::string* text) {
  // Smaller chunks wait for more rows, so the caller must finish with a flush.
  if (data->empty() || (!flush && data->size() < kCopySendBytes)) return true;
  // Queued without blocking, then sent within the bound.
  if (PQsetnonblocking(conn_, 1) != 0 || PQputCopyData(conn_, data->data(), static_cast<int>(data->size())) != 1) {
    *text = PQerrorMessage(conn_);
    return false;
  }
  data->clear();
  return db_detail::PgFlush(conn_, bound_, text, timed_out_);
}

bool PostgresCopy::End(const std::string& abort_reason, std::string* text) {
  bool ended = PQsetnonblocking(conn_, 1) == 0 &&
               PQputCopyEnd(conn_, abort_reason.empty() ? nullptr : abort_reason.c_str()) == 1;
  if (!ended) {
    *text = PQerrorMessage(conn_);
    return false;
  }
  // The last result is the COPY's outcome.
  std::string why;
  PGresult* r = db_detail::PgResults(conn_, bound_, &why, timed_out_);
  const bool stored = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!stored && text->empty()) *text = r ? PQresultErrorMessage(r) : why;
  PQclear(r);
  // An aborted COPY never counts as stored.
  return stored && abort_reason.empty();
}

}  // namespace db_batch
}  // namespace lm
