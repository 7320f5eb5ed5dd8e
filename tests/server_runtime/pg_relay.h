// A TCP relay on 127.0.0.1 in front of a PostgreSQL server, to do to a client's connections what
// a NAT, a load balancer's idle reset or a network partition does: the client's side of a
// connection ends while PostgreSQL's side stays open, so that its database session lives on.
// It passes everything both ways until told otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lm::server_test {

class PgRelay {
 public:
  // Listens on a free loopback port; each connection goes on to 127.0.0.1:pg_port.
  explicit PgRelay(int pg_port);
  ~PgRelay();  // closes everything
  PgRelay(const PgRelay&) = delete;
  PgRelay& operator=(const PgRelay&) = delete;

  int Port() const { return port_; }
  // Ends the client's side of the connection that reaches PostgreSQL from client_port (what
  // pg_stat_activity shows as its client_port) and keeps PostgreSQL's side open; false when no
  // connection leaves from there.
  bool CutClientSide(int client_port);
  // From now on the connection from client_port passes nothing either way while both its sides
  // stay open (a middlebox that black-holes it, a peer that froze); false when there is none.
  bool Mute(int client_port);
  // From now on a client that ends its side (a kill -9) leaves PostgreSQL's side open too.
  void KeepDatabaseSides();
  // A partition: from now on every connection, and every new one, passes nothing either way and
  // no side closes; what is sent waits (the senders' buffers fill) until Heal passes it on, as
  // TCP's retransmission would.
  void Partition();
  void Heal();
  // Ends PostgreSQL's side of every connection (what the database's keepalive does to a client
  // that went silent); the clients' sides stay open and silent.
  void CloseDatabaseSides();
  // Once: the first connection whose client sends a statement holding marker has its next
  // COMMIT passed to PostgreSQL and its client's side ended before the answer comes back (the
  // transaction commits; the client never hears so). PostgreSQL's side stays open.
  void CutAfterCommit(const std::string& marker);
  // Whether that COMMIT went out and its connection was cut.
  bool CommitCut() const { return commit_cut_; }
  // Once, as CutAfterCommit, but the client's side stays open and hears nothing more: the
  // COMMIT's answer is held (dropped), and the client's side closes only with PostgreSQL's (a
  // PostgreSQL that stops ends both). CommitCut tells when the COMMIT went out.
  void HoldCommitAnswer(const std::string& marker);
  // Once, as HoldCommitAnswer, but the COMMIT itself is dropped too: it never reaches
  // PostgreSQL, whose side stays open with the transaction in it.
  void DropCommit(const std::string& marker);

 private:
  struct Link;
  void Accept();
  void Carry(const std::shared_ptr<Link>& link, bool from_database);
  // Waits for the COMMIT after a statement naming marker, afresh (CutAfterCommit and its kin).
  void Arm(const std::string& marker, bool hold_answer, bool drop_commit);
  // Whether message, from link's client, is the COMMIT that CutAfterCommit waits for.
  bool CommitToCut(Link& link, std::string_view message);

  int pg_port_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  bool keep_database_sides_ = false;
  bool partitioned_ = false;
  bool closing_ = false;
  std::condition_variable healed_;
  std::string cut_marker_;  // empty: no cut waited for
  bool hold_answer_ = false;  // the cut leaves the client's side open (HoldCommitAnswer)
  bool drop_commit_ = false;  // and the COMMIT is not passed on (DropCommit)
  std::atomic<bool> commit_cut_{false};
  std::list<std::shared_ptr<Link>> links_;
  std::list<std::thread> threads_;
};

}  // namespace lm::server_test
