/*
 * Opens a server's TCP and unix-socket acceptors and takes them down again. A unix path goes
 * through ListenOnLocalPath, which clears away a dead socket file, binds, narrows the mode and
 * only then listens. The device and inode it records let RemoveLocalSocketFile recognise the file
 * at shutdown. Listeners stores an acceptor only once it is listening, so a failed attempt leaves
 * nothing in its lists.
 */
#include "listener/listener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace hwlib {
namespace {

using Local = boost::asio::local::stream_protocol;
using boost::system::error_code;

bool RemoveStaleSocket(Local::acceptor& acceptor, const std::string& path, const Local::endpoint& endpoint,
                       std::string* why) {
  struct stat st {};
  // Every lstat failure counts as nothing being there; if the path is unusable for another reason,
  // bind reports it. lstat does not follow links, so a symlink to a socket is refused below.
  if (lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISSOCK(st.st_mode)) {
    *why = path + " exists and is not a socket";
    return false;
  }
  // A socket file outlives the process that bound it, so its presence alone proves nothing; a
  // connect that succeeds shows a live listener.
  Local::socket probe(acceptor.get_executor());
  error_code ec;
  probe.connect(endpoint, ec);
  if (!ec) {
    *why = path + " is in use by another server";
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    *why = "cannot remove the stale socket " + path;
    return false;
  }
  return true;
}

}  // namespace

bool ListenOnLocalPath(Local::acceptor& acceptor, const std::string& path, LocalSocketFile* file, std::string* why) {
  try {
    Local::endpoint endpoint(path);
    if (!RemoveStaleSocket(acceptor, path, endpoint, why)) return false;
    error_code ec;
    // Until listen() the socket takes no connection, so narrowing its mode in between leaves
    // no window in which another user can connect.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (ec) {
      *why = "cannot bind " + path + ": " + ec.message();
      // The message is built first because close overwrites ec.
      acceptor.close(ec);
      return false;
    }
    struct stat st {};
    if (chmod(path.c_str(), S_IRUSR | S_IWUSR) == 0 && lstat(path.c_str(), &st) == 0) {
      acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    } else {
      // Nothing runs between the failing chmod or lstat and this read, so errno is still theirs.
      ec = error_code(errno, boost::system::system_category());
    }
    if (ec) {
      *why = "cannot listen on " + path + ": " + ec.message();
      acceptor.close(ec);
      // The bind succeeded, so this file is ours to remove; after a failed bind it might be
      // another's and is left alone.
      unlink(path.c_str());
      return false;
    }
    *file = LocalSocketFile{path, st.st_dev, st.st_ino};
    return true;
  } catch (const std::exception& e) {  // a path too long for a socket address
    *why = "cannot listen on " + path + ": " + e.what();
    return false;
  }
}

void RemoveLocalSocketFile(const LocalSocketFile& file) {
  struct stat st {};
  if (lstat(file.path.c_str(), &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode) {
    unlink(file.path.c_str());
  }
}

Listeners::Tcp::acceptor* Listeners::ListenTcp(const boost::asio::any_io_executor& executor,
                                               const Tcp::endpoint& endpoint, error_code& ec) {
  auto acceptor = std::make_unique<Tcp::acceptor>(executor);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(Tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  // Held by unique_ptr, so the pointer returned stays good when the vector grows.
  tcp_.push_back(std::move(acceptor));
  return tcp_.back().get();
}

Listeners::Local::acceptor* Listeners::ListenLocal(const boost::asio::any_io_executor& executor,
                                                   const std::string& path, std::string* why) {
  auto acceptor = std::make_unique<Local::acceptor>(executor);
  LocalSocketFile file;
  if (!ListenOnLocalPath(*acceptor, path, &file, why)) return nullptr;
  files_.push_back(std::move(file));
  local_.push_back(std::move(acceptor));
  return local_.back().get();
}

std::optional<Listeners::Tcp::endpoint> Listeners::FirstTcpEndpoint() const {
  if (tcp_.empty()) return std::nullopt;
  error_code ec;
  // Asks the socket rather than the request: after listening on port 0 this gives the port the
  // system chose.
  auto endpoint = tcp_.front()->local_endpoint(ec);
  if (ec) return std::nullopt;
  return endpoint;
}

std::string Listeners::FirstLocalPath() const { return files_.empty() ? std::string() : files_.front().path; }

void Listeners::Close() {
  error_code ignored;
  for (auto& acceptor : tcp_) acceptor->close(ignored);
  for (auto& acceptor : local_) acceptor->close(ignored);
  // Acceptors stay in their lists, so pointers handed out remain valid; clearing files_ makes a
  // second Close remove nothing.
  for (const LocalSocketFile& file : files_) RemoveLocalSocketFile(file);
  files_.clear();
}

}  // namespace hwlib
