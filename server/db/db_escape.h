// Quoting of text as an SQL string literal of each dialect.
#pragma once

#include <string>

#include "db/db_handles.h"

namespace lm {

// 'text' with every single quote doubled. Returns the empty string (never a valid
// literal) when the text holds a NUL byte, which the statement could not carry.
std::string SqliteEscapeString(const std::string& text);

// The literal libpq forms for the text on this connection (quotes included; the
// E'' form when the text holds a backslash). Returns the empty string when the text
// holds a NUL byte or libpq refuses (text invalid in the client encoding, memory
// exhausted); callers must then fail the operation rather than run the statement.
std::string PqEscapeString(const std::string& text, PGconn* conn);

}  // namespace lm
