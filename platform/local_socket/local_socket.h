// Unix-socket listeners shared by the servers that may listen on a path (client WebSocket,
// admin HTTP): owner-only files, stale files of an earlier run replaced, never another's.
#pragma once

#include <sys/types.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <string>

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

}  // namespace hwlib
