// The loop's shared memory beside servers that cannot see each other's processes: server A (a
// PROXY group, its gateway child trading on B) and a third server C started in a pid namespace
// of its own, where no process id of A's names a process. C keeps A's entries in /dev/shm; and
// once they are gone anyway (removed by hand) A makes them again when its gateway restarts, and
// trades.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base_test_wait.h"
#include "loop_servers.h"
#include "server_process.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The entries of /dev/shm named after process id pid.
std::vector<std::string> ShmEntriesOf(pid_t pid) {
  std::vector<std::string> found;
  const std::string prefix = std::to_string(pid) + "_";
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

// Why this machine cannot start a server in a pid namespace of its own; "" when it can.
std::string NoPidNamespace() {
  if (geteuid() != 0) return "needs root to start a server in a pid namespace of its own (unshare --pid)";
  if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0) {
    return "unshare --pid --fork --mount-proc does not run here";
  }
  return "";
}

// The first child of process pid (unshare's, the server in its namespace), -1 when none.
pid_t FirstChild(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

// A server in "lm" mode on data of its own in dir, run as pid 1 of a pid namespace of its own
// (lm_server behind unshare, which kills it when it ends).
class UnsharedServer {
 public:
  bool Start(std::string* err) {
    const fs::path config = WriteConfig(dir_.Path(), {{"trade_port", std::to_string(FreeLoopbackPort())},
                                                      {"admin_unix_socket_path", Quoted((dir_.Path() / "admin.sock").string())}});
    const RunResult init = RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir_.Path(),
                                     {{"LM_ADMIN_PASSWORD", kLoopAdminPassword}});
    if (init.exit_code != 0) {
      *err = "C's --init failed: " + init.out;
      return false;
    }
    const fs::path wrapper = dir_.Path() / "unshared_lm_server";
    std::ofstream(wrapper) << "#!/bin/sh\nexec unshare --pid --fork --mount-proc --kill-child " << LM_SERVER_BINARY
                           << " \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    // RunningServer runs the program LM_SERVER_BINARY names, when it names one.
    const char* before = std::getenv("LM_SERVER_BINARY");
    const std::string saved = before ? before : "";
    setenv("LM_SERVER_BINARY", wrapper.c_str(), 1);
    server_ = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config.string()}, dir_.Path());
    if (saved.empty()) {
      unsetenv("LM_SERVER_BINARY");
    } else {
      setenv("LM_SERVER_BINARY", saved.c_str(), 1);
    }
    if (!server_->WaitFor("init success, running\n")) {
      *err = "C did not start: " + server_->Output();
      return false;
    }
    return true;
  }

  // SIGTERM to the server itself (unshare passes no signal on), and the end of both.
  int Stop() {
    const pid_t inner = FirstChild(server_->Pid());
    if (inner > 0) kill(inner, SIGTERM);
    return server_->Wait();
  }

  const fs::path& Dir() const { return dir_.Path(); }

 private:
  ScratchDir dir_;
  std::unique_ptr<RunningServer> server_;
};

TEST(LoopShm, AServerInAnotherPidNamespaceKeepsTheGatewaysEntriesAndTheGatewayRestartsAfterTheyVanish) {
  if (const std::string why = NoPidNamespace(); !why.empty()) GTEST_SKIP() << why;
  LoopServers servers;
  std::string err;
  ASSERT_TRUE(servers.Prepare(&err)) << err;
  ASSERT_TRUE(servers.Start(&err)) << err;
  const pid_t a = servers.A().Pid();
  const auto entries = ShmEntriesOf(a);
  // Both queues of the backend account, the segment and its two mutexes.
  ASSERT_GE(entries.size(), 5u);

  UnsharedServer c;
  ASSERT_TRUE(c.Start(&err)) << err;
  // C may sweep what servers of other tests left (a killed one's entries, its lock free); A's it
  // must keep.
  for (const std::string& prefix : {std::string(), std::string("sem.")}) {
    EXPECT_FALSE(LogHas(c.Dir(), {"stale shared memory removed", "\"name\":\"" + prefix + std::to_string(a) + "_"}));
  }
  for (const auto& name : entries) EXPECT_TRUE(fs::exists("/dev/shm/" + name)) << name << " removed by C";
  EXPECT_EQ(c.Stop(), 0);

  // Gone anyway (an operator's rm, an earlier version's sweep), then the gateway killed: the
  // restarted gateway finds what it opens, logs in, and orders reach B again.
  for (const auto& name : ShmEntriesOf(a)) fs::remove("/dev/shm/" + name);
  const auto gateways = GatewayChildren(a);
  ASSERT_EQ(gateways.size(), 1u);
  // B's record of each login it receives.
  const std::vector<std::string> login = {"\"recv message\"", "\"aid\":\"req_login\""};
  const size_t logins = LogCount(servers.BDir(), login);
  ASSERT_EQ(kill(gateways.front(), SIGKILL), 0);
  ASSERT_TRUE(WaitForLogCount(servers.BDir(), login, logins + 1, 90s)) << "the gateway did not log in again";
  EXPECT_FALSE(LogHas(servers.ADir(), {"open shared memory fail"}));
  for (const auto& name : entries) EXPECT_TRUE(fs::exists("/dev/shm/" + name)) << name << " not made again";

  WsClient client;
  ASSERT_TRUE(client.Open(servers.ClientSocket()));
  std::string told;
  ASSERT_TRUE(client.LogIn(kLoopGroup, kLoopSubAccount, kLoopSubPassword, &told)) << told;
  client.Send(R"({"aid":"insert_order","user_id":"sub1","order_id":"o1","exchange_id":"SHFE","instrument_id":"rb2301",)"
              R"("direction":"BUY","offset":"OPEN","volume":1,"price_type":"LIMIT","limit_price":4000,)"
              R"("volume_condition":"ANY","time_condition":"GFD"})");
  EXPECT_TRUE(client.PeekUntil({"\"order_id\":\"o1\"", "\"exchange_trade_id\"", "\"status\":\"FINISHED\""}, &told))
      << told;
  // A stop removes what it made again, its lock file last.
  servers.A().Signal(SIGTERM);
  EXPECT_EQ(servers.A().Wait(), 0);
  EXPECT_TRUE(ShmEntriesOf(a).empty());
}

}  // namespace
}  // namespace lm::server_test
