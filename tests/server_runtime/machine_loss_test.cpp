// A machine that dies without a word: the server runs in a network and pid namespace of its own
// (a machine of its own, joined to the host by a veth pair), its link is taken down and it is
// killed -9; the same server started again on the host every few seconds, as a supervisor on the
// rebooted machine would, serves once PostgreSQL has ended the dead one's sessions by its
// keepalive, within about a minute, and none of them is left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pg_cluster.h"
#include "server_process.h"
#include "sim_server.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;

constexpr char kMachineRunning[] = "init success, running\n";
// The veth pair's addresses: the host's end and the machine's.
constexpr char kHostEnd[] = "10.213.7.1";
constexpr char kMachineEnd[] = "10.213.7.2";
constexpr char kLinkNet[] = "10.213.7.0/30";

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A network namespace joined to the host by a veth pair; a program run under Under() runs there
// as process 2 of a pid namespace of its own.
class Machine {
 public:
  Machine() : name_("lm_machine_" + std::to_string(getpid())), host_if_("lmh" + std::to_string(getpid() % 100000)) {
    const std::string machine_if = "lmm" + std::to_string(getpid() % 100000);
    const std::string in = "ip netns exec " + name_ + " ";
    ok_ = getuid() == 0 && Shell("ip netns add " + name_) &&
          Shell("ip link add " + host_if_ + " type veth peer name " + machine_if) &&
          Shell("ip link set " + machine_if + " netns " + name_) &&
          Shell("ip addr add " + std::string(kHostEnd) + "/30 dev " + host_if_) &&
          Shell("ip link set " + host_if_ + " up") &&
          Shell(in + "ip addr add " + kMachineEnd + "/30 dev " + machine_if) &&
          Shell(in + "ip link set " + machine_if + " up") && Shell(in + "ip link set lo up") &&
          Shell(in + "unshare --pid --fork --mount-proc --kill-child -- /bin/true");
  }
  ~Machine() {
    Shell("ip link del " + host_if_);
    Shell("ip netns del " + name_);
  }
  bool Ok() const { return ok_; }
  std::vector<std::string> Under() const {
    return {"ip",       "netns",        "exec", name_, "unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
            "--",       "/bin/sh",      "-c",
            // A /dev/shm of its own, as a machine has.
            "mount -t tmpfs tmpfs /dev/shm && \"$@\"; exit $?", "sh"};
  }
  // The machine is gone from the network: nothing more passes either way.
  bool TakeLinkDown() const { return Shell("ip link set " + host_if_ + " down"); }

 private:
  std::string name_;
  std::string host_if_;
  bool ok_ = false;
};

TEST(MachineLoss, AServerWhoseMachineDiedWithoutAWordIsServedAgainWithinAboutAMinute) {
  if (getuid() != 0) GTEST_SKIP() << "a network and pid namespace of its own needs root";
  Machine machine;
  if (!machine.Ok()) GTEST_SKIP() << "no network namespace with a veth pair here (ip netns, unshare)";
  // A short path: the cluster's socket's name must fit in 107 bytes.
  PgCluster cluster("/tmp/lm_pgm_" + std::to_string(getpid()));
  ASSERT_NE(cluster.Port(), 0) << cluster.Log();
  ASSERT_TRUE(cluster.ListenAlsoOn(kHostEnd, kLinkNet));
  ASSERT_EQ(cluster.Value("postgres", "CREATE DATABASE machine"), "ok");
  ScratchDir dir;
  const std::string port = std::to_string(cluster.Port());
  auto config_reaching = [&](const std::string& host) {
    return WriteConfig(dir.Path(), {{"db_driver", Quoted("PostgreSQL")},
                                    {"db_server", Quoted(host)},
                                    {"db_port", Quoted(port)},
                                    {"db_uid", Quoted("postgres")},
                                    {"db_name", Quoted("machine")}});
  };
  // The machine reaches PostgreSQL over its link; the host (the machine rebooted) over loopback.
  const fs::path on_machine = dir.Path() / "machine.json";
  fs::rename(config_reaching(kHostEnd), on_machine);
  const fs::path on_host = config_reaching("127.0.0.1");
  const RunResult init = RunServer({"--config", on_host.string(), "--init", "-y", "--adminid", "admin"}, dir.Path(),
                                   {{"LM_ADMIN_PASSWORD", kSimAdminPassword}});
  ASSERT_EQ(init.exit_code, 0) << init.out;

  const std::string of_machine =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = 'machine' AND client_addr = '" + std::string(kMachineEnd) +
      "'";
  {
    RunningServer dead({"--config", on_machine.string()}, dir.Path(), 0, machine.Under());
    ASSERT_TRUE(dead.WaitFor(kMachineRunning, std::chrono::seconds(120))) << dead.Output();
    ASSERT_GE(std::atoi(cluster.Value("machine", of_machine).c_str()), 2) << "the hold and the sessions";
    ASSERT_TRUE(machine.TakeLinkDown());
    dead.Signal(SIGKILL);
    dead.Wait();
  }
  const auto died = std::chrono::steady_clock::now();
  std::unique_ptr<RunningServer> served;
  std::string refusals;
  int starts = 0;
  // A supervisor's restarts, for longer than PostgreSQL's keepalive takes with a wide margin.
  while (std::chrono::steady_clock::now() - died < std::chrono::seconds(180)) {
    auto again = std::make_unique<RunningServer>(std::vector<std::string>{"--config", on_host.string()}, dir.Path());
    ++starts;
    if (again->WaitFor(kMachineRunning, std::chrono::seconds(90))) {
      served = std::move(again);
      break;
    }
    again->Wait();
    refusals = again->Output();
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - died);
  ASSERT_TRUE(served) << "not served after " << starts << " starts: " << refusals;
  std::printf("served %lld s after the machine died, at start %d\n", static_cast<long long>(took.count()), starts);
  RecordProperty("served_after_s", static_cast<int>(took.count()));
  EXPECT_EQ(cluster.Value("machine", of_machine), "0");
  served->Signal(SIGTERM);
  EXPECT_EQ(served->Wait(), 0) << served->Output();
}

}  // namespace
}  // namespace lm::server_test
