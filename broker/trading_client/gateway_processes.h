// The trading client's gateway processes: one hwlib_kdp child per KDP account login,
// reached through two process queues named after this process and the account's user key,
// and fed market data through a shared segment written from the client's instruments.
//
// Everything here runs on the thread that calls JrApi::RunOnce: Submit and Poll are the
// client's, and records and replies of the children are applied inside Poll, before the
// client's commit; a child's login record is the last a Poll applies, so that each login state
// is committed on its own. A child that ends by itself (a refused login, an exit request) is
// forgotten; one that crashes is restarted after a pause, a few times an hour. Either way its
// account is marked disconnected (its trading day kept).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "process/start_options.h"
#include "trading_client/jr_api.h"

namespace hwlib {

struct GatewayProcessOptions {
  // Passed to every child: as its base64url start options, the access token through its
  // environment only.
  future::FutureServiceOptions service;
  // The gateway program (normally <run_directory>/hwlib_kdp).
  std::string program;
  int64_t restart_delay_ns = 10'000'000'000;
  int restarts_per_hour = 3;
  // How long CleanUp waits for the children to honour the exit request before it kills them.
  int exit_wait_ms = 2000;
  int in_queue_messages = 1024;
  int out_queue_messages = 4096;
  size_t md_segment_bytes = size_t{32} << 20;
  // Clock of the restart schedule; empty means NowAsEpochNano.
  std::function<int64_t()> clock;
};

class GatewayProcesses : public GatewayLink {
 public:
  // A link over the client's node database (records and instruments); logger must outlive it.
  // Starts nothing until the first KDP login.
  static std::shared_ptr<GatewayProcesses> Create(const GatewayProcessOptions& options,
                                                  std::shared_ptr<TradingNodeDb> db,
                                                  jotlog::Logger& logger);

  // Process id of the child serving user_key; -1 when none runs (also while it waits to restart).
  virtual pid_t ChildPid(const std::string& user_key) const = 0;
};

// Whether a user key may name gateway queues, segments and log files: letters, digits
// and "_|.-", not empty, at most 64 characters.
bool IsSafeGatewayKey(const std::string& user_key);

// The lock file "<pid>_hwlib_owner" beside a server's entries in /dev/shm: the server keeps an
// exclusive flock on it for as long as it lives (taken before its first entry is made), so the
// lock ends with the server however it ends.
inline constexpr char kGatewayOwnerSuffix[] = "_hwlib_owner";

// Removes from dir (normally /dev/shm) the queues and market-data segments that a server that
// has gone left behind: entries of this naming scheme ("<pid>_..._msg_in", "<pid>_hwlib_shm",
// ...) whose owner lock file "<pid>_hwlib_owner" this process can lock, and that file last.
// Entries with no such file (of an earlier version, which kept none) or whose lock is held are
// kept, whatever kill(pid, 0) says: a pid of another pid namespace names no process here. A
// server killed with -9 cannot remove its own; this runs as a server starts its gateway link.
// Returns how many were removed (the lock files counted).
size_t RemoveStaleGatewayEntries(const std::string& dir, jotlog::Logger& logger);

}  // namespace hwlib
