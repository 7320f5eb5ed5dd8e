#include "db/db_hold.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/process_info.h"
#include "db/db_access.h"
#include "db/db_statement.h"
#include "db/pg_keepalive.h"

namespace lm {
namespace db_detail {
namespace {

constexpr char kApplication[] = "lm_server";
// How long a take of the hold waits for the sessions it ends (of a holder of this machine that
// has ended, or an earlier connection of this process's hold) to go, which a loaded machine may
// take a moment to do.
constexpr std::chrono::seconds kEndedHolderPatience{30};
// How long a take again waits for another process's session to let the key go: a start that is
// refused holds it while it finds this process's sessions.
constexpr std::chrono::seconds kOtherHolderPatience{2};
constexpr std::chrono::milliseconds kEndedHolderPoll{50};
// How often the watch of the hold's connection looks again (and, while PostgreSQL cannot be
// reached, tries to take the hold again).
constexpr int kWatchPeriodMs = 1000;
// How long a new session waits for the watch to take the hold again before its statements are
// refused (they ask again, each).
constexpr std::chrono::seconds kSessionPatience{5};
// A hold not confirmed for longer than this takes no orders: half the silence after which
// PostgreSQL can end its session and another process take the database, so that the process
// stops trading well before another one can start.
constexpr std::chrono::seconds kConfirmBound = kSilenceEndsSession / 2;
// How often the watch asks the hold's connection whether its session still holds the key, and
// how long it waits for the answer (a link gone mute answers nothing): a few unanswered asks fit
// in the bound before it is reached.
constexpr std::chrono::seconds kConfirmPeriod{2};
constexpr std::chrono::seconds kConfirmWait{4};
// How long a connection of the hold may take to be made.
constexpr std::chrono::seconds kConnectWait{10};
// The slice of the watch's waits on PostgreSQL: an ended hold is seen this soon.
constexpr int kSliceMs = 100;
// What PostgreSQL keeps of an application name (NAMEDATALEN - 1 bytes).
constexpr size_t kKeptNameBytes = 63;
// What begins the mark of a holder's pid namespace and boot in its name; no host name has it.
constexpr char kMarkPrefix[] = "ns:";

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// An advisory lock's key: the same for every process on this database and schema. The holder's
// key keeps the text it always had, so that servers of an earlier version meet it too.
int64_t KeyOf(const std::string& what, const std::string& database, const std::string& schema) {
  return static_cast<int64_t>(Fnv1a(what + " " + database + "." + schema));
}

// This process's pid namespace and boot, short ("ns:" and 12 hex digits): a process id means
// something only beside it. Empty when they cannot be read.
std::string PidNamespaceMark() {
  const std::string id = hwlib::PidNamespaceAndBoot();
  if (id.empty()) return "";
  static const char kDigits[] = "0123456789abcdef";
  const uint64_t hash = Fnv1a(id);
  std::string mark = kMarkPrefix;
  for (int shift = 44; shift >= 0; shift -= 4) mark += kDigits[(hash >> shift) & 0xf];
  return mark;
}

// "lm_server <pid> <mark> <host>": the mark before the host, so that what PostgreSQL keeps of
// the name holds it whole. Without a mark (it could not be read), the form of earlier versions.
std::string ApplicationName(int pid, const std::string& mark, const std::string& host) {
  return std::string(kApplication) + " " + std::to_string(pid) + " " + (mark.empty() ? "" : mark + " ") + host;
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

// The first row of a query with its parameters, its values as texts; false (with the server's
// message) on failure or no row.
bool FirstRow(PGconn* conn, const std::string& sql, const std::vector<const char*>& params,
              std::vector<std::string>* row, std::string* err) {
  PGresult* r =
      PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr, nullptr, 0);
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
// name "lm_server <pid> <mark> <host>", or "lm_server <pid> <host>" of an earlier version), the
// holder's process id, the mark of its pid namespace and boot, and its machine.
struct Holder {
  int session = 0;
  std::string application;
  int pid = 0;
  std::string mark;
  std::string host;
};

// The condition on pg_locks l of a granted lock on key, in this database.
std::string LockOn(int64_t key) {
  // A bigint key shows as its high half in classid and its low half in objid.
  const uint64_t bits = static_cast<uint64_t>(key);
  return "l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 "
         "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
         "AND l.classid = '" +
         std::to_string(bits >> 32) + "'::oid AND l.objid = '" + std::to_string(bits & 0xffffffffu) + "'::oid";
}

// Whether the session that runs it holds key.
std::string HeldBySelf(int64_t key) {
  return "SELECT EXISTS (SELECT 1 FROM pg_locks l WHERE l.pid = pg_backend_pid() AND " + LockOn(key) + ")";
}

// The sessions that hold key, in *holders; false with the server's message when it cannot tell.
bool HoldersOf(PGconn* conn, int64_t key, std::vector<Holder>* holders, std::string* err) {
  holders->clear();
  // The holders first and their names in a statement of its own after: a session of ours names
  // itself before it takes a key, so a name read after its lock is its own (a join's view of the
  // sessions may be taken before the name and its view of the locks after the lock).
  const std::string locks = "SELECT l.pid FROM pg_locks l WHERE " + LockOn(key) + " ORDER BY l.pid";
  std::string pids;
  PGresult* r = PQexec(conn, locks.c_str());
  const bool read = PQresultStatus(r) == PGRES_TUPLES_OK && PQnfields(r) == 1;
  if (read) {
    for (int i = 0; i < PQntuples(r); ++i) {
      pids += (pids.empty() ? "" : ",") + std::to_string(std::atoi(PQgetvalue(r, i, 0)));
    }
  } else {
    *err = OneLine(PQresultErrorMessage(r));
  }
  PQclear(r);
  if (!read) return false;
  if (pids.empty()) return true;
  // A holder whose session ended between the two reads holds nothing now, and is left out.
  const std::string names =
      "SELECT pid, coalesce(application_name, '') FROM pg_stat_activity WHERE pid IN (" + pids + ") ORDER BY pid";
  r = PQexec(conn, names.c_str());
  const bool named = PQresultStatus(r) == PGRES_TUPLES_OK && PQnfields(r) == 2;
  if (named) {
    for (int i = 0; i < PQntuples(r); ++i) {
      Holder h;
      h.session = std::atoi(PQgetvalue(r, i, 0));
      h.application = PQgetvalue(r, i, 1);
      const std::string prefix = std::string(kApplication) + " ";
      if (h.application.rfind(prefix, 0) == 0) {
        const size_t blank = h.application.find(' ', prefix.size());
        h.pid = std::atoi(h.application.substr(prefix.size(), blank - prefix.size()).c_str());
        if (blank != std::string::npos) h.host = h.application.substr(blank + 1);
        if (h.host.rfind(kMarkPrefix, 0) == 0) {
          const size_t end = h.host.find(' ');
          h.mark = h.host.substr(0, end);
          h.host = end == std::string::npos ? "" : h.host.substr(end + 1);
        }
      }
      holders->push_back(std::move(h));
    }
  } else {
    *err = OneLine(PQresultErrorMessage(r));
  }
  PQclear(r);
  return named;
}

// What a refusal names a holder by; ended: a holder of this pid namespace that has ended, while
// its session has not. A holder whose mark is not this process's is of a pid namespace whose
// processes cannot be seen from here.
std::string Describe(const Holder& holder, bool ended, const std::string& mark) {
  if (holder.pid > 0) {
    const bool unseen = !holder.mark.empty() && holder.mark != mark;
    return " (pid " + std::to_string(holder.pid) + (holder.host.empty() ? "" : " on " + holder.host) +
           (ended && holder.pid == hwlib::GetCurrentPID() ? ", an earlier process of this id" : "") +
           (ended ? ", which has ended; its database session has not" : "") +
           (unseen ? ", of another pid namespace or machine, whose processes this one cannot see; should it have "
                     "ended, PostgreSQL ends its session (database session pid " +
                         std::to_string(holder.session) + ") once it finds the connection dead, or pg_terminate_backend(" +
                         std::to_string(holder.session) + ") does"
                   : "") +
           ")";
  }
  if (holder.session > 0) return " (database session pid " + std::to_string(holder.session) + ")";
  return "";
}

// A name as an SQL identifier ("SysConfig" stays "SysConfig").
std::string QuotedIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

// The PostgreSQL side of a hold, shared with the session guards of the process's connections.
// The watch's thread alone uses the hold's connection; the sessions only read what it found.
struct PgHold {
  PgHold() {
    std::lock_guard<std::mutex> lock(Holds().mu);
    Holds().all.push_back(this);
  }
  ~PgHold() {
    {
      std::lock_guard<std::mutex> lock(Holds().mu);
      auto& all = Holds().all;
      all.erase(std::find(all.begin(), all.end(), this));
    }
    Finish(conn);
    for (int fd : wake) {
      if (fd >= 0) close(fd);
    }
  }

  // Whose a session that holds a key is: this process's (its name, and one of own), left by a
  // holder of this pid namespace that has ended, or another process's. A process id is judged
  // only beside the mark of the namespace and boot it belongs to: a holder whose mark is not this
  // process's, or who has none (an earlier version's, which may run in another namespace), is
  // another's whatever its id, and so is one on a machine of another name. A holder under this
  // process's very name that is not one of own is another hold's in this process, or was left by
  // an earlier process of this id (a namespace that ended may pass its inode on: a restarted
  // container's server is pid 1 again), which has ended.
  enum class Whose { kOurs, kEnded, kOther };
  Whose Of(const Holder& holder, const std::vector<int>& own) const {
    const bool named_as_this = holder.application == Kept(application);
    if (named_as_this && std::find(own.begin(), own.end(), holder.session) != own.end()) return Whose::kOurs;
    if (mark.empty() || holder.pid <= 0 || holder.application != Kept(ApplicationName(holder.pid, mark, here))) {
      return Whose::kOther;
    }
    if (named_as_this) return OfAnotherHoldHere(holder.session) ? Whose::kOther : Whose::kEnded;
    // A process of another user still runs.
    return hwlib::ProcessExists(holder.pid) ? Whose::kOther : Whose::kEnded;
  }
  // Every hold of this process, so that one can tell another's sessions from those an earlier
  // process of this id left.
  struct AllHolds {
    std::mutex mu;
    std::vector<PgHold*> all;
  };
  static AllHolds& Holds() {
    static AllHolds* holds = new AllHolds();
    return *holds;
  }
  bool OfAnotherHoldHere(int session) const {
    std::lock_guard<std::mutex> lock(Holds().mu);
    for (PgHold* other : Holds().all) {
      if (other == this) continue;
      std::lock_guard<std::mutex> its(other->mu);
      if (std::find(other->mine.begin(), other->mine.end(), session) != other->mine.end()) return true;
    }
    return false;
  }
  std::vector<int> Mine() {
    std::lock_guard<std::mutex> lock(mu);
    return mine;
  }
  // A new connection for the hold (one of mine), or null with why.
  PGconn* Connect(std::string* err);
  // Closes a connection of the hold.
  void Finish(PGconn* c);
  // The hold is confirmed now.
  void Confirmed() { confirmed_at = std::chrono::steady_clock::now().time_since_epoch().count(); }
  // Takes the holder's key on c and makes sure that no session of another process shares the
  // hold: an earlier connection of this hold that still holds the key, and the sessions of a
  // holder of this machine that has ended that hold either key, are ended and waited for;
  // another process's are not. False with why (*by_other: because another process holds the
  // database). again: a take of a hold that was this process's, which waits a moment for
  // another process's session to let the key go.
  bool Take(PGconn* c, bool again, std::string* err, bool* by_other);
  // On the watch's thread: the hold's connection answers, within a few seconds, that its session
  // holds the holder's key.
  bool Alive();
  // On the watch's thread: the hold on a new connection in place of the lost one; false with
  // why, and when another process holds the database now, the hold is lost for good.
  bool TakeAgain(std::string* why);
  bool Guard(PGconn* session, std::string* why);
  // Makes the watch look at its connection now.
  void Wake();
  // The watch of the hold's connection (a thread of its own): takes the hold again as soon as
  // its connection goes.
  void Watch();

  std::string host, port, user, password, dbname;
  std::string here;         // this machine's name
  std::string mark;         // this process's pid namespace and boot (PidNamespaceMark)
  std::string application;  // this process's application name
  std::string schema;       // where the hold's tables are
  jotlog::Logger logger;    // the hold's records, and the notices of its connection
  std::string what;         // "the database <name> (schema <schema>)"
  int64_t holder_key = 0;
  int64_t sessions_key = 0;
  std::string confirm;     // the statement that confirms the hold on its connection
  PGconn* conn = nullptr;  // the watch's
  // When the hold was last confirmed (steady clock): taken, or its connection's answer.
  std::atomic<int64_t> confirmed_at{0};

  std::mutex mu;
  std::condition_variable changed;  // the watch looked again, or the hold is lost or has ended
  std::vector<int> mine;            // the server processes of this process's sessions and hold connections
  std::atomic<bool> ended{false};   // the DatabaseHold has gone
  std::string lost;                 // why the hold is lost for good
  std::atomic<bool> lost_for_good{false};
  bool taking = false;               // the watch is trying to take the hold again
  uint64_t looks = 0;                // how often the watch has looked
  uint64_t stalled_at = UINT64_MAX;  // looks when a session waited for the watch in vain
  int busy = -1;                     // the socket of the hold's newest connection, which a stop shuts
  std::thread watcher;
  int wake[2] = {-1, -1};  // wakes the watch
};

PGconn* PgHold::Connect(std::string* err) {
  // dbname first and expanded as the sessions' is, the other settings over it: the sessions'
  // options (names resolve as theirs do), and TCP keepalive, so that a peer that went without a
  // word (a partition, a NAT that forgot the connection) is found within a minute, not hours.
  const std::string idle = std::to_string(kKeepaliveIdle);
  const std::string interval = std::to_string(kKeepaliveInterval);
  const std::string count = std::to_string(kKeepaliveCount);
  const std::string user_timeout = std::to_string(kUserTimeout.count());
  const std::pair<const char*, const char*> settings[] = {
      {"dbname", dbname.c_str()},     {"host", host.c_str()},         {"port", port.c_str()},
      {"user", user.c_str()},         {"password", password.c_str()}, {"application_name", application.c_str()},
      {"options", kPgSessionOptions}, {"keepalives", "1"},            {"keepalives_idle", idle.c_str()},
      {"keepalives_interval", interval.c_str()}, {"keepalives_count", count.c_str()},
      {"tcp_user_timeout", user_timeout.c_str()},
  };
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [key, value] : settings) {
    keys.push_back(key);
    values.push_back(value);
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // Made without blocking, so that neither a mute peer nor a stop waits on it.
  PGconn* c = PQconnectStartParams(keys.data(), values.data(), 1);
  std::string message = c ? "" : "out of memory";
  const auto deadline = std::chrono::steady_clock::now() + kConnectWait;
  for (PostgresPollingStatusType step = PGRES_POLLING_WRITING; c && message.empty();) {
    if (PQstatus(c) == CONNECTION_BAD || step == PGRES_POLLING_FAILED) {
      message = PQerrorMessage(c);
    } else if (step == PGRES_POLLING_OK) {
      break;
    } else if (ended) {
      message = "its hold has ended";
    } else if (std::chrono::steady_clock::now() >= deadline) {
      message = "no connection within " + std::to_string(kConnectWait.count()) + " s";
    } else {
      pollfd fd = {PQsocket(c), static_cast<short>(step == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      if (poll(&fd, 1, kSliceMs) > 0) step = PQconnectPoll(c);
    }
  }
  if (!message.empty()) {
    MaskSecrets({password}, &message);
    *err = "the database " + dbname + " cannot be held: " + OneLine(message);
    if (c) PQfinish(c);
    return nullptr;
  }
  PgNoticesToLog(c, &logger);
  {
    std::lock_guard<std::mutex> lock(mu);
    mine.push_back(PQbackendPID(c));
    // What a stop shuts, should a statement of the take wait on a link gone mute.
    busy = PQsocket(c);
  }
  // The connection is idle by design: a server's idle-session timeout (PostgreSQL 14 on) would
  // end it. The server's own keepalive ends the session soon after its client is gone without a
  // word. A server that does not know a setting needs none.
  PQclear(PQexec(c, "SET idle_session_timeout = 0"));
  for (const auto& [name, value] : kPgServerKeepalive) {
    PQclear(PQexec(c, ("SET " + std::string(name) + " = " + std::to_string(value)).c_str()));
  }
  return c;
}

void PgHold::Finish(PGconn* c) {
  if (c == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (busy == PQsocket(c)) busy = -1;
  }
  PQfinish(c);
}

bool PgHold::Take(PGconn* c, bool again, std::string* err, bool* by_other) {
  *by_other = false;
  const std::string cannot = "the database " + dbname + " cannot be held: ";
  const auto start = std::chrono::steady_clock::now();
  auto within = [&](std::chrono::seconds patience) { return std::chrono::steady_clock::now() < start + patience; };
  auto refuse = [&](const Holder& holder, bool ended_holder) {
    *err = what + " is held by another process" + Describe(holder, ended_holder, mark);
    *by_other = true;
    return false;
  };
  // The sessions whose end was logged, and those whose end failed, each logged once (a session
  // that is going is asked again until it has gone).
  std::vector<int> told;
  std::vector<int> failed;
  auto end_session = [&](const Holder& holder) {
    std::vector<std::string> row;
    std::string error;
    const bool ended_now =
        FirstRow(c, "SELECT pg_terminate_backend(" + std::to_string(holder.session) + ")", {}, &row, &error) &&
        row[0] == "t";
    if (!ended_now && error.empty()) error = "it is no session of the database now, or cannot be signalled";
    std::vector<int>& logged = ended_now ? told : failed;
    if (std::find(logged.begin(), logged.end(), holder.session) != logged.end()) return;
    // A session ended a moment ago may have gone before it is asked again.
    if (!ended_now && std::find(told.begin(), told.end(), holder.session) != told.end()) return;
    logged.push_back(holder.session);
    jotlog::Logger& record = logger.With("fun", "DatabaseHold")
                                 .With("database", what)
                                 .With("session", holder.session)
                                 .With("application", holder.application);
    if (ended_now) {
      record.Warning("database session left by a holder that is gone ended");
    } else {
      record.With("error", error).Warning("database session left by a holder that is gone not ended");
    }
  };
  const std::string lock = "SELECT pg_try_advisory_lock(" + std::to_string(holder_key) + ")";
  const std::string unlock = "SELECT pg_advisory_unlock(" + std::to_string(holder_key) + ")";
  std::vector<std::string> row;
  std::vector<Holder> holders;
  std::string why;
  for (;;) {
    if (ended) {
      *err = cannot + "its hold has ended";
      return false;
    }
    if (!FirstRow(c, lock, {}, &row, &why)) {
      *err = cannot + why;
      return false;
    }
    if (row[0] == "t") break;
    if (!HoldersOf(c, holder_key, &holders, &why)) {
      *err = cannot + why;
      return false;
    }
    // No holder: it let go since the try, which is tried again.
    if (holders.empty()) {
      if (!within(kEndedHolderPatience)) return refuse(Holder{}, false);
      std::this_thread::sleep_for(kEndedHolderPoll);
      continue;
    }
    const Holder& holder = holders.front();
    const Whose whose = Of(holder, Mine());
    if (whose == Whose::kOther) {
      if (!again || !within(kOtherHolderPatience)) return refuse(holder, false);
    } else if (within(kEndedHolderPatience)) {
      end_session(holder);
    } else if (whose == Whose::kOurs) {
      *err = cannot + "an earlier session of this process holds it and has not ended";
      return false;
    } else {
      return refuse(holder, true);
    }
    std::this_thread::sleep_for(kEndedHolderPoll);
  }
  // A process whose own hold went away may still have live sessions: the database stays
  // theirs until they end.
  for (;;) {
    std::vector<Holder> others;
    std::vector<Holder> left;
    const bool read = !ended && HoldersOf(c, sessions_key, &holders, &why);
    const std::vector<int> own = Mine();
    for (const Holder& h : holders) {
      const Whose whose = Of(h, own);
      if (whose != Whose::kOurs) (whose == Whose::kOther ? others : left).push_back(h);
    }
    if (read && others.empty() && left.empty()) return true;
    if (read && others.empty() && within(kEndedHolderPatience)) {
      for (const Holder& h : left) end_session(h);
      std::this_thread::sleep_for(kEndedHolderPoll);
      continue;
    }
    PQclear(PQexec(c, unlock.c_str()));
    if (!read) {
      *err = cannot + (ended ? "its hold has ended" : why);
      return false;
    }
    return others.empty() ? refuse(left.front(), true) : refuse(others.front(), false);
  }
}

bool PgHold::Alive() {
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) return false;
  // Sent and answered without blocking: a link gone mute holds the watch kConfirmWait at most.
  if (PQsetnonblocking(conn, 1) != 0 || PQsendQuery(conn, confirm.c_str()) != 1) return false;
  const auto deadline = std::chrono::steady_clock::now() + kConfirmWait;
  bool held = false;
  for (;;) {
    const int unsent = PQflush(conn);
    if (unsent < 0) return false;
    // Every result read: the answer is in (a null result ends them).
    while (unsent == 0 && PQisBusy(conn) == 0) {
      PGresult* r = PQgetResult(conn);
      if (r == nullptr) return held;
      held = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && std::string(PQgetvalue(r, 0, 0)) == "t";
      PQclear(r);
    }
    if (ended || std::chrono::steady_clock::now() >= deadline) return false;
    pollfd fd = {PQsocket(conn), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0};
    if (poll(&fd, 1, kSliceMs) > 0 && (fd.revents & ~POLLOUT) != 0 && PQconsumeInput(conn) != 1) return false;
  }
}

bool PgHold::TakeAgain(std::string* why) {
  Finish(conn);
  conn = nullptr;
  std::string err;
  PGconn* c = Connect(&err);
  bool by_other = false;
  if (c && Take(c, true, &err, &by_other)) {
    conn = c;
    Confirmed();
    logger.With("fun", "DatabaseHold").With("database", what).Warning("database hold taken again");
    return true;
  }
  Finish(c);
  if (!by_other) {
    *why = what + " is not held: " + err;
    return false;
  }
  std::lock_guard<std::mutex> lock(mu);
  lost = "hold lost: " + err;
  lost_for_good = true;
  logger.With("fun", "DatabaseHold").With("error", lost).Error("database hold lost");
  *why = lost;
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
    mine.push_back(PQbackendPID(session));
  }
  auto run = [&](const std::string& sql, const std::vector<const char*>& params, std::string* value) {
    std::vector<std::string> row;
    const bool ok = FirstRow(session, sql, params, &row, value);
    if (ok) *value = row[0];
    return ok;
  };
  // The name first, in a statement of its own, then the share: whoever sees the share sees
  // whose it is. A process that takes the holder's key from now on sees this session, and one
  // that took it before is seen below. Every name the session's statements use is the hold's
  // schema's.
  std::string value;
  if (!run("SELECT set_config('application_name', $1, false), set_config('search_path', quote_ident($2), false)",
           {application.c_str(), schema.c_str()}, &value)) {
    *why = what + " is not held: " + value;
    return false;
  }
  if (!run("SELECT pg_try_advisory_lock_shared(" + std::to_string(sessions_key) + ")", {}, &value) || value != "t") {
    *why = what + " is not held: " + (value == "f" ? "its sessions' lock is taken" : value);
    return false;
  }
  // The hold is this process's while a session of its own holds the holder's key: the hold's
  // connection, or an earlier one of it that PostgreSQL has not ended yet. Else the watch takes
  // it again, which the session waits a while for; what the watch itself waits for (PostgreSQL,
  // a holder's session that goes) it waits for on its own thread.
  const auto deadline = std::chrono::steady_clock::now() + kSessionPatience;
  for (;;) {
    uint64_t seen = 0;
    std::vector<int> own;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!lost.empty()) {
        *why = lost;
        return false;
      }
      seen = looks;
      own = mine;
    }
    std::vector<Holder> holders;
    if (!HoldersOf(session, holder_key, &holders, &value)) {
      *why = what + " is not held: " + value;
      return false;
    }
    if (!holders.empty() && Of(holders.front(), own) == Whose::kOurs) return true;
    Wake();
    std::unique_lock<std::mutex> lock(mu);
    // A watch that has not looked since a session last waited for it in vain is not waited for
    // again.
    const bool looked = seen != stalled_at &&
                        changed.wait_until(lock, deadline, [&] { return ended || !lost.empty() || looks != seen; });
    if (!lost.empty()) {
      *why = lost;
      return false;
    }
    if (!looked || ended) {
      if (!ended) stalled_at = seen;
      *why = what + " is not held: " + (ended ? "its hold has ended" : "it is not taken again yet");
      return false;
    }
  }
}

void PgHold::Wake() {
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(wake[1], &byte, 1);
}

void PgHold::Watch() {
  bool away = false;  // the hold's connection is gone and could not be replaced yet
  auto asked_at = std::chrono::steady_clock::now();  // when the connection was last asked
  for (;;) {
    const int fd = conn ? PQsocket(conn) : -1;
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    poll(fds, fd >= 0 ? 2 : 1, kWatchPeriodMs);
    const bool asked = fds[0].revents != 0;
    if (asked) {
      char bytes[64];
      while (read(wake[0], bytes, sizeof bytes) > 0) {
      }
    }
    if (ended) return;
    bool gone = conn == nullptr || PQstatus(conn) != CONNECTION_OK;
    // Nothing comes on the connection but its end (and the server's notices).
    if (!gone && fd >= 0 && fds[1].revents != 0) gone = PQconsumeInput(conn) != 1 || PQstatus(conn) != CONNECTION_OK;
    // The connection is asked at a period, and when a session that did not find the hold held
    // asks: it must answer, or it is taken for gone (the hold is taken again on a new one).
    const auto now = std::chrono::steady_clock::now();
    if (!gone && (asked || now >= asked_at + kConfirmPeriod)) {
      asked_at = now;
      gone = !Alive();
      if (!gone) Confirmed();
    }
    if (ended) return;
    if (gone) {
      if (!away) logger.With("fun", "DatabaseHold").With("database", what).Warning("database hold connection lost");
      {
        std::lock_guard<std::mutex> lock(mu);
        taking = true;
      }
      std::string why;
      away = !TakeAgain(&why);
      if (away && !lost_for_good) {
        logger.With("fun", "DatabaseHold").With("error", why).Warning("database hold not taken again yet");
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      taking = false;
      ++looks;
    }
    changed.notify_all();
    if (lost_for_good) return;
  }
}

}  // namespace db_detail

DatabaseHold::~DatabaseHold() {
  if (!pg_) return;
  {
    std::lock_guard<std::mutex> lock(pg_->mu);
    pg_->ended = true;
    // A statement of the watch's that waits on a link gone mute ends now, not when TCP gives up.
    if (pg_->busy >= 0) shutdown(pg_->busy, SHUT_RDWR);
  }
  pg_->changed.notify_all();
  pg_->Wake();
  if (pg_->watcher.joinable()) pg_->watcher.join();
  pg_->Finish(pg_->conn);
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
                                                       const std::string& dbname, const std::string& table,
                                                       jotlog::Logger& logger, std::string* err) {
  auto pg = std::make_shared<db_detail::PgHold>();
  pg->host = host;
  pg->port = port;
  pg->user = user;
  pg->password = password;
  pg->dbname = dbname;
  pg->here = db_detail::HostName();
  pg->mark = db_detail::PidNamespaceMark();
  pg->application = db_detail::ApplicationName(hwlib::GetCurrentPID(), pg->mark, pg->here);
  pg->logger = logger.With("c2", "db_hold").Clone();
  if (pipe2(pg->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *err = "the database " + dbname + " cannot be held: no pipe for its watch";
    return nullptr;
  }
  PGconn* c = pg->Connect(err);
  if (c == nullptr) return nullptr;
  pg->conn = c;
  // The schema where table's name resolves, as every statement's names do along the search path;
  // where it would be made (the first schema of the path) when none there has it.
  const std::string quoted = db_detail::QuotedIdentifier(table);
  std::vector<std::string> row;
  std::string why;
  if (!db_detail::FirstRow(c,
                           "SELECT current_database(), coalesce((SELECT n.nspname FROM pg_class t JOIN pg_namespace n "
                           "ON n.oid = t.relnamespace WHERE t.oid = to_regclass($1)), current_schema(), '')",
                           {quoted.c_str()}, &row, &why)) {
    *err = "the database " + dbname + " cannot be held: " + why;
    return nullptr;
  }
  if (row[1].empty()) {
    *err = "the database " + dbname + " cannot be held: its search_path names no schema that exists";
    return nullptr;
  }
  pg->schema = row[1];
  pg->what = "the database " + row[0] + " (schema " + row[1] + ")";
  pg->holder_key = db_detail::KeyOf(db_detail::kApplication, row[0], row[1]);
  pg->sessions_key = db_detail::KeyOf(std::string(db_detail::kApplication) + " sessions", row[0], row[1]);
  pg->confirm = db_detail::HeldBySelf(pg->holder_key);
  bool by_other = false;
  if (!pg->Take(c, false, err, &by_other)) return nullptr;
  pg->Confirmed();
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

bool DatabaseHold::Unconfirmed(std::string* why) const {
  if (!pg_) return false;
  const auto confirmed =
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(pg_->confirmed_at.load()));
  const auto since = std::chrono::steady_clock::now() - confirmed;
  if (since <= db_detail::kConfirmBound) return false;
  *why = pg_->what + " is not held: not confirmed for " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count()) + " s";
  return true;
}

bool DatabaseHold::LostOnceSettled(std::string* why) const {
  if (!pg_) return false;
  std::unique_lock<std::mutex> lock(pg_->mu);
  pg_->changed.wait_for(lock, db_detail::kSessionPatience, [this] { return !pg_->taking; });
  if (pg_->lost.empty()) return false;
  *why = pg_->lost;
  return true;
}

}  // namespace lm
