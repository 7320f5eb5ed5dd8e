// The listening side shared by the servers (client WebSocket, admin HTTP): TCP and unix-socket
// acceptors, owner-only socket files (stale files of an earlier run replaced, never another's),
// and an accept loop that outlives a failed accept.
#pragma once

#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hwlib {

// A socket file this process created: removed again only while the path still names it.
struct LocalSocketFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Opens acceptor and listens on path with mode 0600. A socket file nobody serves any more is
// replaced; anything else at path, or a socket still served, is refused. On success file
// names what was created; false with the reason in why (the acceptor is then closed).
bool ListenOnLocalPath(boost::asio::local::stream_protocol::acceptor& acceptor, const std::string& path,
                       LocalSocketFile* file, std::string* why);

// Removes file when its path still names the file that was created.
void RemoveLocalSocketFile(const LocalSocketFile& file);

// The acceptors of one server. Not thread-safe: used from the thread that starts and stops it.
class Listeners {
 public:
  using Tcp = boost::asio::ip::tcp;
  using Local = boost::asio::local::stream_protocol;

  // Listens on endpoint (address reuse, the system's backlog) with an acceptor on executor;
  // null with ec set when that fails.
  Tcp::acceptor* ListenTcp(const boost::asio::any_io_executor& executor, const Tcp::endpoint& endpoint,
                           boost::system::error_code& ec);

  // Listens on path as ListenOnLocalPath does; null with the reason in why.
  Local::acceptor* ListenLocal(const boost::asio::any_io_executor& executor, const std::string& path,
                               std::string* why);

  // The first TCP acceptor's endpoint, if there is one.
  std::optional<Tcp::endpoint> FirstTcpEndpoint() const;

  // The first socket file's path, or empty.
  std::string FirstLocalPath() const;

  // Closes every acceptor (their pending accepts end with operation_aborted) and removes the
  // socket files created here.
  void Close();

 private:
  std::vector<std::unique_ptr<Tcp::acceptor>> tcp_;
  std::vector<std::unique_ptr<Local::acceptor>> local_;
  std::vector<LocalSocketFile> files_;
};

// For an accept loop's failed accept: false when the acceptor was closed (the loop ends);
// otherwise true, and `again` runs after delay, so that a passing failure (a full file table)
// does not end the listener. The caller logs the failure.
template <class Again>
bool AcceptAgainLater(const boost::system::error_code& ec, const boost::asio::any_io_executor& executor,
                      std::chrono::milliseconds delay, Again again) {
  if (ec == boost::asio::error::operation_aborted) return false;
  auto timer = std::make_shared<boost::asio::steady_timer>(executor, delay);
  timer->async_wait([timer, again = std::move(again)](const boost::system::error_code& wait_ec) {
    if (!wait_ec) again();
  });
  return true;
}

}  // namespace hwlib
