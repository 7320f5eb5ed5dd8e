#include "db/db_hold.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/process_info.h"
#include "db/db_access.h"
#include "db/db_statement.h"

namespace lm {
namespace db_detail {
namespace {

constexpr char kApplication[] = "lm_server";
// How long a start waits for the sessions of a holder that has ended on this machine: its
// server processes end a session once they read the closed connection, which a loaded machine
// may take a moment to do.
constexpr std::chrono::seconds kEndedHolderPatience{30};
constexpr std::chrono::milliseconds kEndedHolderPoll{50};
// How often the watch of the hold's connection looks again (and, while PostgreSQL cannot be
// reached, tries to take the hold again).
constexpr int kWatchPeriodMs = 1000;
// What PostgreSQL keeps of an application name (NAMEDATALEN - 1 bytes).
constexpr size_t kKeptNameBytes = 63;

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// An advisory lock's key: the same for every process on this database and schema. The holder's
// key keeps the text it always had, so that servers of an earlier version meet it too.
int64_t KeyOf(const std::string& what, const std::string& database, const std::string& schema) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : what + " " + database + "." + schema) hash = (hash ^ c) * 1099511628211ull;
  return static_cast<int64_t>(hash);
}

std::string ApplicationName(int pid, const std::string& host) {
  return std::string(kApplication) + " " + std::to_string(pid) + " " + host;
}

// The application name as PostgreSQL shows it: cut to its kept bytes, not inside a UTF-8
// character.
std::string Kept(std::string name) {
  if (name.size() <= kKeptNameBytes) return name;
  size_t cut = kKeptNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

// A libpq message without the line ends it comes with.
std::string OneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The first row of a query, its values as texts; false (with the server's message) on failure
// or no row.
bool FirstRow(PGconn* conn, const std::string& sql, std::vector<std::string>* row, std::string* err) {
  PGresult* r = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
  if (ok) {
    row->clear();
    for (int i = 0; i < PQnfields(r); ++i) row->emplace_back(PQgetvalue(r, 0, i));
  } else {
    *err = OneLine(PQresultStatus(r) == PGRES_TUPLES_OK ? "no row" : PQresultErrorMessage(r));
  }
  PQclear(r);
  return ok;
}

// A session that holds a key: its server process and, when it is one of ours (its application
// name "lm_server <pid> <host>"), the holder's process id and machine.
struct Holder {
  int session = 0;
  std::string application;
  int pid = 0;
  std::string host;
};

std::vector<Holder> HoldersOf(PGconn* conn, int64_t key) {
  const uint64_t bits = static_cast<uint64_t>(key);
  // The holders first and their names in a statement of its own after: a session of ours names
  // itself before it takes a key, so a name read after its lock is its own (a join's view of the
  // sessions may be taken before the name and its view of the locks after the lock).
  // A bigint key shows as its high half in classid and its low half in objid.
  const std::string locks =
      "SELECT l.pid FROM pg_locks l "
      "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 "
      "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
      "AND l.classid = '" + std::to_string(bits >> 32) + "'::oid AND l.objid = '" +
      std::to_string(bits & 0xffffffffu) + "'::oid ORDER BY l.pid";
  std::string pids;
  PGresult* r = PQexec(conn, locks.c_str());
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQnfields(r) == 1) {
    for (int i = 0; i < PQntuples(r); ++i) {
      pids += (pids.empty() ? "" : ",") + std::to_string(std::atoi(PQgetvalue(r, i, 0)));
    }
  }
  PQclear(r);
  std::vector<Holder> holders;
  if (pids.empty()) return holders;
  // A holder whose session ended between the two reads holds nothing now, and is left out.
  const std::string names = "SELECT pid, coalesce(application_name, '') FROM pg_stat_activity WHERE pid IN (" + pids +
                            ") ORDER BY pid";
  r = PQexec(conn, names.c_str());
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQnfields(r) == 2) {
    for (int i = 0; i < PQntuples(r); ++i) {
      Holder h;
      h.session = std::atoi(PQgetvalue(r, i, 0));
      h.application = PQgetvalue(r, i, 1);
      const std::string prefix = std::string(kApplication) + " ";
      if (h.application.rfind(prefix, 0) == 0) {
        const size_t blank = h.application.find(' ', prefix.size());
        h.pid = std::atoi(h.application.substr(prefix.size(), blank - prefix.size()).c_str());
        if (blank != std::string::npos) h.host = h.application.substr(blank + 1);
      }
      holders.push_back(std::move(h));
    }
  }
  PQclear(r);
  return holders;
}

// A holder that was a process of this machine (its whole name, as PostgreSQL keeps it, is the
// one a process of ours with its id would have: "web1" is not "web10") and has ended, while its
// session has not. A process of another user still runs.
bool EndedHere(const Holder& holder, const std::string& here) {
  return holder.pid > 0 && holder.application == Kept(ApplicationName(holder.pid, here)) &&
         !hwlib::ProcessExists(holder.pid);
}

std::string Describe(const Holder& holder, bool ended) {
  if (holder.pid > 0) {
    return " (pid " + std::to_string(holder.pid) + (holder.host.empty() ? "" : " on " + holder.host) +
           (ended ? ", which has ended; its database session has not" : "") + ")";
  }
  if (holder.session > 0) return " (database session pid " + std::to_string(holder.session) + ")";
  return "";
}

}  // namespace

// The PostgreSQL side of a hold, shared with the session guards of the process's connections.
struct PgHold {
  ~PgHold() {
    if (conn) PQfinish(conn);
    for (int fd : wake) {
      if (fd >= 0) close(fd);
    }
  }

  // A new connection for the hold, or null with why.
  PGconn* Connect(std::string* err);
  // Takes the holder's key on c and makes sure that no session of another process shares the
  // hold; false with why (*by_other: because another process holds the database).
  bool Take(PGconn* c, std::string* err, bool* by_other);
  // Under mu: the hold's connection answers (a live session keeps its lock).
  bool Alive();
  // Under mu: the hold on a new connection in place of the lost one; false with why, and when
  // another process holds the database now, the hold is lost for good.
  bool TakeAgain(std::string* why);
  bool Guard(PGconn* session, std::string* why);
  // The watch of the hold's connection (a thread of its own): takes the hold again as soon as
  // its connection goes.
  void Watch();

  std::string host, port, user, password, dbname;
  std::string here;         // this machine's name
  std::string application;  // this process's application name
  jotlog::Logger logger;    // the hold's records, and the notices of its connection
  std::string what;         // "the database <name> (schema <schema>)"
  int64_t holder_key = 0;
  int64_t sessions_key = 0;

  std::mutex mu;
  PGconn* conn = nullptr;
  std::vector<int> sessions;  // the server processes of this process's sessions
  bool ended = false;         // the DatabaseHold has gone
  std::string lost;           // why the hold is lost for good
  std::atomic<bool> lost_for_good{false};
  std::thread watcher;
  int wake[2] = {-1, -1};  // ends the watch
};

PGconn* PgHold::Connect(std::string* err) {
  // dbname first and expanded as the main connection's is, the other settings over it.
  const char* keys[] = {"dbname", "host", "port", "user", "password", "application_name", "client_encoding", nullptr};
  const char* values[] = {dbname.c_str(), host.c_str(),        port.c_str(), user.c_str(),
                          password.c_str(), application.c_str(), "UTF8",       nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
    std::string message = c ? PQerrorMessage(c) : "out of memory";
    MaskSecrets({password}, &message);
    *err = "the database " + dbname + " cannot be held: " + OneLine(message);
    if (c) PQfinish(c);
    return nullptr;
  }
  PgNoticesToLog(c, &logger);
  // The connection is idle by design: a server's idle-session timeout (PostgreSQL 14 on) would
  // end it. An older server does not know the setting, and needs none.
  PQclear(PQexec(c, "SET idle_session_timeout = 0"));
  return c;
}

bool PgHold::Take(PGconn* c, std::string* err, bool* by_other) {
  *by_other = false;
  const std::string cannot = "the database " + dbname + " cannot be held: ";
  const auto deadline = std::chrono::steady_clock::now() + kEndedHolderPatience;
  auto refuse = [&](const Holder& holder, bool ended) {
    *err = what + " is held by another process" + Describe(holder, ended);
    *by_other = true;
    return false;
  };
  std::vector<std::string> row;
  std::string why;
  for (;;) {
    if (!FirstRow(c, "SELECT pg_try_advisory_lock(" + std::to_string(holder_key) + ")", &row, &why)) {
      *err = cannot + why;
      return false;
    }
    if (row[0] == "t") break;
    const std::vector<Holder> holders = HoldersOf(c, holder_key);
    const bool before_deadline = std::chrono::steady_clock::now() < deadline;
    // No holder: it let go since the try, which is tried again.
    const bool ended = !holders.empty() && EndedHere(holders.front(), here);
    if ((holders.empty() || ended) && before_deadline) {
      std::this_thread::sleep_for(kEndedHolderPoll);
      continue;
    }
    return refuse(holders.empty() ? Holder{} : holders.front(), ended);
  }
  // A process whose own hold went away may still have live sessions: the database stays
  // theirs until they end.
  for (;;) {
    std::vector<Holder> others = HoldersOf(c, sessions_key);
    others.erase(std::remove_if(others.begin(), others.end(),
                                [this](const Holder& h) {
                                  return h.application == Kept(application) &&
                                         std::find(sessions.begin(), sessions.end(), h.session) != sessions.end();
                                }),
                 others.end());
    if (others.empty()) return true;
    const bool ended = EndedHere(others.front(), here);
    if (ended && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kEndedHolderPoll);
      continue;
    }
    PQclear(PQexec(c, ("SELECT pg_advisory_unlock(" + std::to_string(holder_key) + ")").c_str()));
    return refuse(others.front(), ended);
  }
}

bool PgHold::Alive() {
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) return false;
  PGresult* r = PQexec(conn, "SELECT 1");
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

bool PgHold::TakeAgain(std::string* why) {
  if (conn) PQfinish(conn);
  conn = nullptr;
  std::string err;
  PGconn* c = Connect(&err);
  bool by_other = false;
  if (c && Take(c, &err, &by_other)) {
    conn = c;
    logger.With("fun", "DatabaseHold").With("database", what).Warning("database hold taken again");
    return true;
  }
  if (c) PQfinish(c);
  if (by_other) {
    lost = "hold lost: " + err;
    lost_for_good = true;
    logger.With("fun", "DatabaseHold").With("error", lost).Error("database hold lost");
    *why = lost;
  } else {
    *why = what + " is not held: " + err;
  }
  return false;
}

bool PgHold::Guard(PGconn* session, std::string* why) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!lost.empty()) {
      *why = lost;
      return false;
    }
    if (ended) {
      *why = what + " is not held: its hold has ended";
      return false;
    }
    // Known as ours before it shares the hold: a take of the hold (the watch's) that meets the
    // share in the meantime must not count it as another process's.
    sessions.push_back(PQbackendPID(session));
  }
  auto run = [&](const std::string& sql, const char* param, std::string* value) {
    const char* params[] = {param};
    PGresult* r = PQexecParams(session, sql.c_str(), param ? 1 : 0, nullptr, params, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    *value = ok ? PQgetvalue(r, 0, 0) : OneLine(PQresultErrorMessage(r));
    PQclear(r);
    return ok;
  };
  // The name first, in a statement of its own, then the share: whoever sees the share sees
  // whose it is. A process that takes the holder's key from now on sees this session, and one
  // that took it before is seen below.
  std::string value;
  if (!run("SELECT set_config('application_name', $1, false)", application.c_str(), &value)) {
    *why = what + " is not held: " + value;
    return false;
  }
  if (!run("SELECT pg_try_advisory_lock_shared(" + std::to_string(sessions_key) + ")", nullptr, &value) ||
      value != "t") {
    *why = what + " is not held: " + (value == "f" ? "its sessions' lock is taken" : value);
    return false;
  }
  std::lock_guard<std::mutex> lock(mu);
  if (!lost.empty()) {
    *why = lost;
    return false;
  }
  return Alive() || TakeAgain(why);
}

void PgHold::Watch() {
  bool away = false;  // the hold's connection is gone and could not be replaced yet
  for (;;) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (ended || !lost.empty()) return;
      // A copy of the socket: a guard may replace the connection while this waits.
      if (conn) fd = fcntl(PQsocket(conn), F_DUPFD_CLOEXEC, 0);
    }
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    poll(fds, fd >= 0 ? 2 : 1, kWatchPeriodMs);
    if (fd >= 0) close(fd);
    std::lock_guard<std::mutex> lock(mu);
    if (ended || !lost.empty()) return;
    if (conn && PQstatus(conn) == CONNECTION_OK) {
      // Nothing comes on the connection but its end (and the server's notices).
      if (fds[1].revents == 0 || (PQconsumeInput(conn) == 1 && PQstatus(conn) == CONNECTION_OK)) continue;
    }
    if (!away) logger.With("fun", "DatabaseHold").With("database", what).Warning("database hold connection lost");
    std::string why;
    away = !TakeAgain(&why);
    if (away && lost.empty()) {
      logger.With("fun", "DatabaseHold").With("error", why).Warning("database hold not taken again yet");
    }
  }
}

}  // namespace db_detail

DatabaseHold::~DatabaseHold() {
  if (!pg_) return;
  {
    std::lock_guard<std::mutex> lock(pg_->mu);
    pg_->ended = true;
  }
  if (pg_->wake[1] >= 0) {
    const char end = 0;
    [[maybe_unused]] const ssize_t n = write(pg_->wake[1], &end, 1);
  }
  if (pg_->watcher.joinable()) pg_->watcher.join();
  std::lock_guard<std::mutex> lock(pg_->mu);
  if (pg_->conn) PQfinish(pg_->conn);
  pg_->conn = nullptr;
}

std::unique_ptr<DatabaseHold> DatabaseHold::OnSqlite(const std::string& name, std::string* err) {
  std::unique_ptr<DatabaseHold> hold(new DatabaseHold());
  std::string file;
  std::string why;
  // What SQLite cannot open is neither read nor written: its open says why.
  if (!DBAccess::SqliteFileOf(name, &file, &why) || file.empty()) return hold;
  // SQLite resolves the name's symlinks itself; what is left (a file system of its own) too.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (!ec) file = real.string();
  if (!hold->file_.Take(file, file + ".lock", "the database " + file, err)) return nullptr;
  return hold;
}

std::unique_ptr<DatabaseHold> DatabaseHold::OnPostgres(const std::string& host, const std::string& port,
                                                       const std::string& user, const std::string& password,
                                                       const std::string& dbname, jotlog::Logger& logger,
                                                       std::string* err) {
  auto pg = std::make_shared<db_detail::PgHold>();
  pg->host = host;
  pg->port = port;
  pg->user = user;
  pg->password = password;
  pg->dbname = dbname;
  pg->here = db_detail::HostName();
  pg->application = db_detail::ApplicationName(hwlib::GetCurrentPID(), pg->here);
  pg->logger = logger.With("c2", "db_hold").Clone();
  PGconn* c = pg->Connect(err);
  if (c == nullptr) return nullptr;
  std::vector<std::string> row;
  std::string why;
  if (!db_detail::FirstRow(c, "SELECT current_database(), coalesce(current_schema(), '')", &row, &why)) {
    *err = "the database " + dbname + " cannot be held: " + why;
    PQfinish(c);
    return nullptr;
  }
  pg->what = "the database " + row[0] + " (schema " + row[1] + ")";
  pg->holder_key = db_detail::KeyOf(db_detail::kApplication, row[0], row[1]);
  pg->sessions_key = db_detail::KeyOf(std::string(db_detail::kApplication) + " sessions", row[0], row[1]);
  bool by_other = false;
  if (!pg->Take(c, err, &by_other)) {
    PQfinish(c);
    return nullptr;
  }
  pg->conn = c;
  if (pipe2(pg->wake, O_CLOEXEC) != 0) {
    *err = "the database " + dbname + " cannot be held: no pipe for its watch";
    return nullptr;
  }
  pg->watcher = std::thread([p = pg.get()] { p->Watch(); });
  std::unique_ptr<DatabaseHold> hold(new DatabaseHold());
  hold->pg_ = std::move(pg);
  return hold;
}

PgSessionGuard DatabaseHold::SessionGuard() const {
  if (!pg_) return {};
  return [pg = pg_](PGconn* session, std::string* why) { return pg->Guard(session, why); };
}

bool DatabaseHold::Lost(std::string* why) const {
  if (!pg_ || !pg_->lost_for_good) return false;
  std::lock_guard<std::mutex> lock(pg_->mu);
  *why = pg_->lost;
  return true;
}

}  // namespace lm
