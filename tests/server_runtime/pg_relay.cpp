#include "pg_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string_view>

#include "loopback_socket.h"

namespace lm::server_test {

// One carried connection: the client's socket and PostgreSQL's.
struct PgRelay::Link {
  int client = -1;
  int database = -1;
  int database_port = 0;  // the local port of the socket to PostgreSQL
  // The client's side is gone (ended by the relay, or by the client while the relay keeps
  // PostgreSQL's sides): PostgreSQL's side stays open.
  std::atomic<bool> database_kept{false};
  std::atomic<bool> mute{false};
  bool marked = false;  // its client sent the marker of CutAfterCommit
};

PgRelay::PgRelay(int pg_port) : pg_port_(pg_port) {
  listener_ = ListenOnLoopback(&port_);
  if (listener_ >= 0) acceptor_ = std::thread([this] { Accept(); });  // else Port() stays 0
}

PgRelay::~PgRelay() {
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    healed_.notify_all();
    for (auto& link : links_) {
      ::shutdown(link->client, SHUT_RDWR);
      ::shutdown(link->database, SHUT_RDWR);
    }
  }
  for (auto& thread : threads_) thread.join();
  for (auto& link : links_) {
    ::close(link->client);
    ::close(link->database);
  }
  if (listener_ >= 0) ::close(listener_);
}

void PgRelay::Accept() {
  while (true) {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;  // shut down
    int database_port = 0;
    const int database = ConnectToLoopback(pg_port_, &database_port);
    if (database < 0) {
      ::close(client);
      continue;
    }
    auto link = std::make_shared<Link>();
    link->client = client;
    link->database = database;
    link->database_port = database_port;
    std::lock_guard<std::mutex> lock(mu_);
    links_.push_back(link);
    threads_.emplace_back([this, link] { Carry(link, false); });
    threads_.emplace_back([this, link] { Carry(link, true); });
  }
}

void PgRelay::Carry(const std::shared_ptr<Link>& link, bool from_database) {
  const int in = from_database ? link->database : link->client;
  const int out = from_database ? link->client : link->database;
  char buffer[16384];
  // A partition holds what is on its way, read or not.
  auto wait_healed = [this] {
    std::unique_lock<std::mutex> lock(mu_);
    healed_.wait(lock, [this] { return !partitioned_ || closing_; });
  };
  while (true) {
    wait_healed();
    const ssize_t n = ::recv(in, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    wait_healed();
    // A mute connection passes nothing on, and what PostgreSQL says to a client whose side is
    // gone is dropped, as the network would.
    if (link->mute) continue;
    if (!from_database && CommitToCut(*link, std::string_view(buffer, static_cast<size_t>(n)))) {
      // The answer is dropped before the COMMIT goes out, so that the client never gets it.
      bool hold = false;
      bool drop = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        hold = hold_answer_;
        drop = drop_commit_;
      }
      if (!hold) link->database_kept = true;
      link->mute = true;
      if (!drop) SendAll(out, std::string_view(buffer, static_cast<size_t>(n)));
      if (!hold) ::shutdown(link->client, SHUT_RDWR);
      commit_cut_ = true;
      continue;
    }
    if (!SendAll(out, std::string_view(buffer, static_cast<size_t>(n))) && !(from_database && link->database_kept)) {
      break;
    }
  }
  if (!from_database) {
    std::lock_guard<std::mutex> lock(mu_);
    if (keep_database_sides_) link->database_kept = true;
    // PostgreSQL's side stays as it is: its session lives on until the relay goes.
    if (link->database_kept) return;
  }
  ::shutdown(link->client, SHUT_RDWR);
  ::shutdown(link->database, SHUT_RDWR);
}

bool PgRelay::CutClientSide(int client_port) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& link : links_) {
    if (link->database_port != client_port || link->database_kept) continue;
    link->database_kept = true;
    ::shutdown(link->client, SHUT_RDWR);
    return true;
  }
  return false;
}

bool PgRelay::Mute(int client_port) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& link : links_) {
    if (link->database_port != client_port) continue;
    link->mute = true;
    return true;
  }
  return false;
}

void PgRelay::CutAfterCommit(const std::string& marker) {
  Arm(marker, false, false);
}

void PgRelay::HoldCommitAnswer(const std::string& marker) {
  Arm(marker, true, false);
}

void PgRelay::DropCommit(const std::string& marker) {
  Arm(marker, true, true);
}

void PgRelay::Arm(const std::string& marker, bool hold_answer, bool drop_commit) {
  std::lock_guard<std::mutex> lock(mu_);
  cut_marker_ = marker;
  hold_answer_ = hold_answer;
  drop_commit_ = drop_commit;
  // Each cut is of the first COMMIT after a statement naming marker from now on: what an earlier
  // cut saw (its COMMIT, the links it marked) says nothing of this one.
  commit_cut_ = false;
  for (auto& link : links_) link->marked = false;
}

bool PgRelay::CommitToCut(Link& link, std::string_view message) {
  std::lock_guard<std::mutex> lock(mu_);
  if (cut_marker_.empty()) return false;
  if (!link.marked) {
    link.marked = message.find(cut_marker_) != std::string_view::npos;
    return false;
  }
  if (message.find("COMMIT") == std::string_view::npos) return false;
  cut_marker_.clear();
  return true;
}

void PgRelay::KeepDatabaseSides() {
  std::lock_guard<std::mutex> lock(mu_);
  keep_database_sides_ = true;
}

}  // namespace lm::server_test

namespace lm::server_test {

void PgRelay::Partition() {
  std::lock_guard<std::mutex> lock(mu_);
  partitioned_ = true;
}

void PgRelay::Heal() {
  std::lock_guard<std::mutex> lock(mu_);
  partitioned_ = false;
  healed_.notify_all();
}

void PgRelay::CloseDatabaseSides() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& link : links_) {
    link->database_kept = true;  // its client's side stays as it is
    ::shutdown(link->database, SHUT_RDWR);
  }
}

}  // namespace lm::server_test
