// Loopback TCP sockets for the tests' relays.
#pragma once

#include <string_view>

namespace lm::server_test {

// A socket listening on 127.0.0.1 at a port the kernel picks, which *port is set to; -1 when it
// cannot be made.
int ListenOnLoopback(int* port);
// A socket connected to 127.0.0.1:port; -1 when nobody listens there. *local_port (when given):
// the port it leaves from.
int ConnectToLoopback(int port, int* local_port = nullptr);
// Sends all of bytes; false once the peer is gone.
bool SendAll(int fd, std::string_view bytes);

}  // namespace lm::server_test
