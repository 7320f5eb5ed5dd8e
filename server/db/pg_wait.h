// Waits on a PostgreSQL connection that end within a bound: a round trip sent and its answer read
// without blocking, a connection made or made again with a deadline. A wait that sees nothing
// come or go on the socket for its bound ends the connection, as a lost link would; a bound of
// zero waits as long as the link lives (TCP keepalive and the user timeout end a dead one).
#pragma once

#include <chrono>
#include <string>

#include "db/db_handles.h"

namespace lm::db_detail {

// What a round trip that got no answer within its bound fails with, the bound after it.
inline constexpr char kPgNoAnswer[] = "no answer from the database within ";
// How long a connection may take to be made when its waits have no bound of their own.
inline constexpr std::chrono::seconds kPgConnectWait{10};

// The failure text of a wait that ran out of bound.
std::string PgNoAnswerText(std::chrono::milliseconds bound);

// Sends sql and reads its results, each wait at most bound of silence: the last result (as
// PQexec returns it; a COPY's first), the caller's to PQclear. Null, with why, when the
// connection failed or no answer came in the bound (then the connection is ended:
// PQstatus(conn) is CONNECTION_BAD, and *timed_out is set when given).
PGresult* PgExchange(PGconn* conn, const std::string& sql, std::chrono::milliseconds bound, std::string* why,
                     bool* timed_out = nullptr);
// Sends what libpq holds to send, then reads the results as PgExchange does.
PGresult* PgResults(PGconn* conn, std::chrono::milliseconds bound, std::string* why, bool* timed_out = nullptr);
// Sends what libpq holds to send (COPY data it queued); false, with why, as PgExchange fails.
bool PgFlush(PGconn* conn, std::chrono::milliseconds bound, std::string* why, bool* timed_out = nullptr);
// Ends conn's link at once: its socket is shut and libpq finds the connection gone.
void PgEndLink(PGconn* conn);

// A connection made without blocking, done within bound (kPgConnectWait when zero); null, with
// why, when it cannot be made in time. keys and values end with a null key.
PGconn* PgConnect(const char* const* keys, const char* const* values, std::chrono::milliseconds bound,
                  std::string* why);
// conn made again with its parameters, within bound as PgConnect; false with why.
bool PgReset(PGconn* conn, std::chrono::milliseconds bound, std::string* why);

}  // namespace lm::db_detail
