// A PostgreSQL cluster of a test's own (scripts/pg), which the test may stop and start again, as
// an operator's restart would: the shared cluster of the CTest fixture stays up for the others.
#pragma once

#include <string>

namespace lm::server_test {

class PgCluster {
 public:
  // Makes and starts the cluster in dir (removed first); Port() is 0 when that failed.
  explicit PgCluster(std::string dir);
  ~PgCluster();  // stops it and removes dir
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  int Port() const { return port_; }
  // What making it said (why it failed).
  std::string Log() const;
  // pg_ctl stop -m fast: every session ended, everything committed on disk.
  bool Stop();
  // Started again on the same port and options.
  bool Start();
  // Started again listening on address too (an address of the host the test made), trusting
  // every client of the network clients ("10.1.2.0/30").
  bool ListenAlsoOn(const std::string& address, const std::string& clients);
  // Runs sql on database dbname as the cluster's superuser; its first value ("" on failure).
  std::string Value(const std::string& dbname, const std::string& sql) const;

 private:
  // pg_ctl as the cluster's owner.
  bool PgCtl(const std::string& args) const;

  std::string dir_;
  int port_ = 0;
};

}  // namespace lm::server_test
