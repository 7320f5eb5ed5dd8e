// WebSocket server of the table viewer protocol over hosted live tables.
//
// A browser table viewer connects, makes views of hosted tables by name, reads schemas,
// sizes and rows, and registers for a notice ({"id":<id>,"data":{"port_id":0}}) whenever a
// table changes; it then re-reads the view. The protocol has no authentication, so the
// server listens on loopback unless told otherwise (or on a unix socket, "unix:<path>").
// Everything runs on the thread that runs the io_context given to Create; nothing locks.
#pragma once

#include <memory>
#include <string>

#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}

namespace lm::ptdb {

class DataFrame;

// The address the server listens on when none is given.
inline constexpr const char* kViewerDefaultAddress = "127.0.0.1";

class PerspectiveServer {
 public:
  virtual ~PerspectiveServer() = default;

  // A server listening on address and port ("0" picks a free port). An empty address means
  // loopback; "unix:<path>" listens on a unix socket at path (mode 0600, port unused). The
  // logger (a default one when null) goes to the transport. io must outlive the server.
  // Null, with the reason in *err, when the address cannot be bound.
  static std::shared_ptr<PerspectiveServer> Create(boost::asio::io_context* io, const std::string& address,
                                                   const std::string& port, jotlog::Logger* logger,
                                                   std::string* err = nullptr);

  // Makes the frame readable under name (replacing an earlier table of that name) and sends
  // the update notices of its views after each of its changes. A null frame is ignored.
  virtual void HostTable(std::shared_ptr<DataFrame> frame, const std::string& name) = 0;
};

}  // namespace lm::ptdb
