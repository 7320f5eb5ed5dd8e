#include "gateway/trade_main.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/filter/lzma.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/iostreams/stream.hpp>

#include "base/date_time.h"
#include "base/dump_helper.h"
#include "base/encoding.h"
#include "base/hwassert.h"
#include "base/process_info.h"
#include "base/timer.h"
#include "gateway/trade_future.h"
#include "jotlog/jotlog.h"
#include "process/start_options.h"
#include "watchdog/watchdog.h"

namespace hwlib::future {
namespace {

namespace io = boost::iostreams;

// Set by the signal handler, read by the driver loop's thread: lock-free, so safe in both.
std::atomic<bool> g_stop_signal{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int) { g_stop_signal.store(true, std::memory_order_relaxed); }

// Watches the parent named on the command line. A child of that very process asks the kernel
// for SIGTERM at the parent's death (a kill -9 included) and compares getppid, which changes
// at once; a gateway started by someone else (a test, a wrapper) checks that the process
// still exists and has not ended (a parent killed while this gateway started is a zombie
// until reaped, and counts as gone). Either check is cheap enough for every turn of the loop, so a gateway whose
// parent died drops its broker session at once instead of competing with a restarted server.
class ParentWatch {
 public:
  explicit ParentWatch(int parent_pid) : parent_(parent_pid), direct_(getppid() == parent_pid) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    // The parent may have died before this call: the getppid check below still sees it.
    if (direct_) prctl(PR_SET_PDEATHSIG, SIGTERM);
  }
  bool ParentGone() const { return direct_ ? getppid() != parent_ : !IsProcessRunning(parent_); }
  bool StopAsked() const { return g_stop_signal.load(std::memory_order_relaxed); }

 private:
  const int parent_;
  const bool direct_;
};

// The log file and its two compressor chains. With compression the active chain holds an
// xz compressor over the file; a flush request starts the other chain and closes the old
// one, which completes its xz stream, so everything logged so far can be read.
io::stream<io::file_descriptor_sink> g_log_file;
io::filtering_ostream g_log_stream;
io::filtering_ostream g_log_stream1;
int g_log_index = 1;

void PushCompressor(io::filtering_ostream& chain) {
  chain.push(io::lzma_compressor(io::lzma_params(2, 1), 4096));
  chain.push(g_log_file);
}

// Opens the log file owner-only (it holds account activity) and points the logger at it.
bool OpenGatewayLog(const std::string& path, bool compress) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);  // an existing file keeps its old mode otherwise
  g_log_file.open(io::file_descriptor_sink(fd, io::close_handle), 0);
  if (!g_log_file.is_open()) return false;
  if (compress) {
    PushCompressor(g_log_stream);
    jotlog::SetOutput(&g_log_stream);
  } else {
    jotlog::SetOutput(&g_log_file);
  }
  return true;
}

void SwapLogChain() {
  io::filtering_ostream& next = g_log_index == 1 ? g_log_stream1 : g_log_stream;
  io::filtering_ostream& previous = g_log_index == 1 ? g_log_stream : g_log_stream1;
  PushCompressor(next);
  jotlog::SetOutput(&next);
  previous.reset();
  g_log_index = (g_log_index + 1) % 2;
}

void CloseLogChains(bool compress) {
  jotlog::SetOutput(nullptr);
  if (compress) {
    g_log_stream.reset();
    g_log_stream1.reset();
  }
  if (g_log_file.is_open()) g_log_file.close();
}

int CalcRangeRandom(int range) {
  std::random_device device("default");
  std::mt19937 engine(static_cast<uint32_t>(GetCurrentPID()) ^ device());
  std::uniform_int_distribution<int> dist(-range, range);
  return dist(engine);
}

std::string StartStamp() {
  LocalDateTime t = EpochNanoToLocalDateTime(NowAsEpochNano(), 8);
  char text[32];
  const std::tm& c = t.calendar;
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", c.tm_year + 1900, c.tm_mon + 1,
                c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec);
  return text;
}

void RegisterWatchdog(const FutureServiceOptions& options, const std::string& user_key) {
  watchdog::WatchDogOptions w;
  w.name = options.watchdog_name;
  w.number1 = 10;
  w.number2 = 10;
  w.number3 = 1024;
  w.number4 = 1000;
  w.address = options.watchdog_address;
  w.data_dir = options.config_directory;
  w.version = options.version;
  w.program_dir = options.run_directory;
  w.program = "trade_kdp";
  w.user = user_key + "_" + options.user_info;
  watchdog::WatchDog::Register(w);
}

}  // namespace

int TradeMain(int argc, char** argv) {
  if (argc != 4) return -1;
  const std::string stamp = StartStamp();
  const std::string user_key = argv[1];
  const std::string pid_text = argv[2];
  FutureServiceOptions options;
  try {
    std::string error;
    if (!DecodeStartOptions(argv[3], &options, &error)) throw std::invalid_argument(error);
  } catch (const std::exception& e) {
    std::cerr << "trade_kdp" << ":" << user_key << " exception:" << LocalToUtf8(e.what()) << std::endl;
    return -2;
  }
  // The parent hands the access token over in the environment, never on the command line.
  TakeAccessTokenFromEnvironment(&options);

  if (!options.log_directory.empty()) {
    options.log_directory += "/";
    std::string path = options.log_directory + stamp + "_trade_kdp_" + user_key + "_" + pid_text +
                       (options.log_compression ? ".log.xz" : ".log");
    for (char& c : path) {
      if (c == '|') c = '_';
    }
    OpenGatewayLog(path, options.log_compression);
    watchdog::WatchDog::SetAttachmentPath(path);
  } else {
    jotlog::SetOutput(nullptr);
  }
  jotlog::SetLevel(jotlog::kInfo);
  jotlog::Logger base;
  jotlog::Logger logger = base.With("main", "trade_kdp_" + pid_text).Clone();
  DumpHelper::InitDumpHelper(options.config_directory);
  if (!options.watchdog_address.empty() && !options.watchdog_name.empty()) {
    RegisterWatchdog(options, user_key);
  }

  auto io_context = std::make_unique<boost::asio::io_context>();
  std::unique_ptr<TradeFuture> driver;
  try {
    ParentWatch parent(std::stoi(pid_text));
    driver = std::make_unique<TradeFuture>(io_context.get(), user_key, pid_text, options, logger);
    logger.With("user_key", user_key).Info("trade future create");
    if (!driver->Init()) {
      SendAssertionFailure("trade_main", 260, "false");
      logger.Error("trade future init fail");
      std::cerr << "trade_kdp" << ":" << user_key << " error:" << "初始化失败" << std::endl;
      watchdog::WatchDog::Unregister();
      return -3;
    }
    logger.With("user_key", user_key).Info("trade future run");
    const int period = 4000 + CalcRangeRandom(500);
    Timer timer;
    timer.Reset(period);
    while (true) {
      if (parent.ParentGone()) {
        logger.With("user_key", user_key).With("pid", pid_text).Info("parent process exit");
        break;
      }
      if (parent.StopAsked()) {
        logger.With("user_key", user_key).Info("stop signal");
        break;
      }
      if (timer.IsExpired()) {
        watchdog::WatchDog::SendHeartbeat();
        timer.Reset(period);
      }
      const char r = driver->RunOnce();
      if (r == 'E') {
        logger.With("user_key", user_key).Info("trade future exit");
        break;
      }
      if (r == 'F' && !options.log_directory.empty() && options.log_compression) SwapLogChain();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (const std::exception& e) {
    const std::string text = LocalToUtf8(e.what());
    std::cerr << "main:" << user_key << " exception:" << text << std::endl;
    driver.reset();
    logger.With("user_key", user_key).With("exception", text).Info("main exit with exception");
    CloseLogChains(options.log_compression);
    watchdog::WatchDog::Unregister();
    SendAssertionFailure("trade_main", 320, "false");
    return -4;
  }
  // The driver's clean-up logs as well: it ends while the log is still open.
  driver.reset();
  io_context.reset();
  logger.With("user_key", user_key).Info("main exit");
  CloseLogChains(options.log_compression);
  watchdog::WatchDog::Unregister();
  return 0;
}

}  // namespace hwlib::future
