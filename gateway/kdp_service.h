// The gateway's trading service for a kdp trade server: a WebSocket client (TLS, or plain
// to a loopback address only) that logs one account in, sends its commands as kdp JSON
// messages and turns the server's data into records of the gateway's node database.
#pragma once

#include <memory>
#include <string>

#include "gateway/future_node_db.h"
#include "jotlog/jotlog.h"
#include "process/md_service_shm_helper.h"
#include "process/service_interface.h"
#include "process/start_options.h"

namespace boost::asio {
class io_context;
}

namespace hwlib::future::kdp {

class KdpService : public ServiceInterface {
 public:
  // A service for the account user_key that hands received messages to the thread running
  // driver_io and writes node_db on that thread. Connects nothing until a ReqLogin arrives.
  static std::shared_ptr<KdpService> Create(boost::asio::io_context* driver_io,
                                            const std::string& user_key,
                                            const FutureServiceOptions& options,
                                            std::shared_ptr<FutureNodeDb> node_db,
                                            std::shared_ptr<md::MdServiceShmHelper> md_helper,
                                            jotlog::Logger& logger);
};

// Process-wide session number: starts at the current time in seconds, then counts up.
int CreateKdpSessionID();

// True when a plain (unencrypted) connection to host is allowed: the host is "localhost"
// or a loopback address literal. Passwords and tokens travel in the login, so anything
// else must use wss.
bool IsLoopbackHost(const std::string& host);

}  // namespace hwlib::future::kdp
