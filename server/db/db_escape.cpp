#include "db/db_escape.h"

#include <libpq-fe.h>

namespace lm {

std::string SqliteEscapeString(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::string();
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string PqEscapeString(const std::string& text, PGconn* conn) {
  // libpq's quoting stops at a NUL and still returns a valid literal, which would
  // store or match a shorter text than the caller's.
  if (text.find('\0') != std::string::npos) return std::string();
  char* literal = PQescapeLiteral(conn, text.data(), text.size());
  if (literal == nullptr) return std::string();
  std::string out(literal);
  PQfreemem(literal);
  return out;
}

}  // namespace lm
