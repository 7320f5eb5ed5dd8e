#include "db/pg_wait.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace lm::db_detail {

namespace {

using PgWaitClock = std::chrono::steady_clock;

// The deadline of a wait that began now; none for a bound of zero.
PgWaitClock::time_point PgWaitDeadline(std::chrono::milliseconds bound) {
  return bound.count() > 0 ? PgWaitClock::now() + bound : PgWaitClock::time_point::max();
}

// Waits until conn's socket is ready for events or the deadline passes: 1 ready, 0 passed, -1 no
// socket or a failed poll.
int PgWaitPoll(PGconn* conn, short events, PgWaitClock::time_point deadline) {
  const int fd = PQsocket(conn);
  if (fd < 0) return -1;
  for (;;) {
    int timeout = -1;
    if (deadline != PgWaitClock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - PgWaitClock::now()).count();
      if (left <= 0) return 0;
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p = {fd, events, 0};
    const int n = poll(&p, 1, timeout);
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

std::string PgWaitOneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Ends the link after a wait that ran out of bound.
void PgWaitGiveUp(PGconn* conn, std::chrono::milliseconds bound, std::string* why, bool* timed_out) {
  PgEndLink(conn);
  *why = PgNoAnswerText(bound);
  if (timed_out) *timed_out = true;
}

// Polls a connection being made (PQconnectPoll or PQresetPoll) to its end within bound.
bool PgWaitConnecting(PGconn* conn, PostgresPollingStatusType (*step_of)(PGconn*), std::chrono::milliseconds bound,
                      std::string* why) {
  const auto wait = bound.count() > 0 ? bound : std::chrono::milliseconds(kPgConnectWait);
  const auto deadline = PgWaitClock::now() + wait;
  for (PostgresPollingStatusType step = PGRES_POLLING_WRITING;;) {
    if (PQstatus(conn) == CONNECTION_BAD || step == PGRES_POLLING_FAILED) {
      *why = PgWaitOneLine(PQerrorMessage(conn));
      return false;
    }
    if (step == PGRES_POLLING_OK) return true;
    const int ready = PgWaitPoll(conn, step == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
    if (ready == 0) {
      *why = "no connection within " + std::to_string(wait.count()) + " ms";
      return false;
    }
    if (ready < 0) {
      *why = PgWaitOneLine(PQerrorMessage(conn));
      return false;
    }
    step = step_of(conn);
  }
}

}  // namespace

std::string PgNoAnswerText(std::chrono::milliseconds bound) {
  return std::string(kPgNoAnswer) + std::to_string(bound.count()) + " ms; its connection is ended";
}

void PgEndLink(PGconn* conn) {
  const int fd = PQsocket(conn);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  // libpq reads the end and marks the connection gone (what was still to read comes first).
  for (int i = 0; i < 64 && PQstatus(conn) != CONNECTION_BAD; ++i) {
    if (PQconsumeInput(conn) != 1) break;
  }
}

bool PgFlush(PGconn* conn, std::chrono::milliseconds bound, std::string* why, bool* timed_out) {
  // Sent without blocking; blocking again after, for whoever uses the connection directly.
  struct Blocking {
    PGconn* conn;
    ~Blocking() { PQsetnonblocking(conn, 0); }
  } restore{conn};
  if (PQsetnonblocking(conn, 1) != 0) {
    *why = PgWaitOneLine(PQerrorMessage(conn));
    return false;
  }
  auto deadline = PgWaitDeadline(bound);
  for (;;) {
    const int unsent = PQflush(conn);
    if (unsent == 0) return true;
    if (unsent < 0) {
      *why = PgWaitOneLine(PQerrorMessage(conn));
      return false;
    }
    const int ready = PgWaitPoll(conn, POLLOUT | POLLIN, deadline);
    if (ready == 0) {
      PgWaitGiveUp(conn, bound, why, timed_out);
      return false;
    }
    if (ready < 0) {
      *why = PgWaitOneLine(PQerrorMessage(conn));
      return false;
    }
    // The server may answer (a notice, an error) while the rest is on its way.
    if (PQconsumeInput(conn) != 1) {
      *why = PgWaitOneLine(PQerrorMessage(conn));
      return false;
    }
    deadline = PgWaitDeadline(bound);  // something moved: the silence starts again
  }
}

PGresult* PgResults(PGconn* conn, std::chrono::milliseconds bound, std::string* why, bool* timed_out) {
  if (!PgFlush(conn, bound, why, timed_out)) return nullptr;
  auto deadline = PgWaitDeadline(bound);
  PGresult* last = nullptr;
  for (;;) {
    while (PQisBusy(conn) == 0) {
      PGresult* r = PQgetResult(conn);
      if (r == nullptr) return last;
      PQclear(last);
      last = r;
      const ExecStatusType status = PQresultStatus(r);
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH ||
          PQstatus(conn) == CONNECTION_BAD) {
        return last;
      }
    }
    const int ready = PgWaitPoll(conn, POLLIN, deadline);
    if (ready == 0) {
      PQclear(last);
      PgWaitGiveUp(conn, bound, why, timed_out);
      return nullptr;
    }
    if (ready < 0 || PQconsumeInput(conn) != 1) {
      // A link gone: libpq has an error result for it, or only its message.
      if (PQstatus(conn) == CONNECTION_BAD && PQisBusy(conn) == 0) continue;
      PQclear(last);
      *why = PgWaitOneLine(PQerrorMessage(conn));
      return nullptr;
    }
    deadline = PgWaitDeadline(bound);
  }
}

PGresult* PgExchange(PGconn* conn, const std::string& sql, std::chrono::milliseconds bound, std::string* why,
                     bool* timed_out) {
  if (PQsetnonblocking(conn, 1) != 0 || PQsendQuery(conn, sql.c_str()) != 1) {
    *why = PgWaitOneLine(PQerrorMessage(conn));
    return nullptr;
  }
  return PgResults(conn, bound, why, timed_out);
}

PGconn* PgConnect(const char* const* keys, const char* const* values, std::chrono::milliseconds bound,
                  std::string* why) {
  PGconn* conn = PQconnectStartParams(keys, values, 1);
  if (conn == nullptr) {
    *why = "out of memory";
    return nullptr;
  }
  if (!PgWaitConnecting(conn, &PQconnectPoll, bound, why)) {
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

bool PgReset(PGconn* conn, std::chrono::milliseconds bound, std::string* why) {
  if (PQresetStart(conn) != 1) {
    *why = PgWaitOneLine(PQerrorMessage(conn));
    return false;
  }
  return PgWaitConnecting(conn, &PQresetPoll, bound, why);
}

}  // namespace lm::db_detail
