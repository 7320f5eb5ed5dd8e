// The real lm_server under client load over loopback TCP: N WebSocket sessions log in, deposit,
// and send orders at a fixed total rate (open buy at the ask, close sell at the bid, so each
// fills at once and positions stay flat). For every order the time from its send to the first
// message naming it is taken; an order the server sheds (refused as busy, naming no order) is
// counted apart. Beside each server run, the same generator against a bare Beast echo server (a
// child process) gives the floor of the transport and of the generator itself. Per order the
// growth of the server's log folder (log and journal) and of its resident memory is shown, and
// the CPU time the server's main loop thread spent ("main us/o": what caps the rate), and where
// its wall time went: on a CPU ("main cpu"), runnable but waiting for one ("main runq": a busy
// machine, or the server's own threads), the rest asleep (idle, or blocked in a call or a lock).
//
//   bench_server_load [--sessions N] [--rates 500,1000,...] [--seconds S] [--set key=json]...
//                     [--server path]
// --set overrides a configuration key of the server (trade_io_threads=0, say); --server runs
// another lm_server build. Google Benchmark flags (from scripts/bench) are ignored.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server_process.h"
#include "sim_server.h"

namespace lm::server_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// ---- the echo floor -------------------------------------------------------------------------

class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  explicit EchoSession(Tcp::socket socket) : stream_(std::move(socket)) {}
  void Start() {
    stream_.async_accept([self = shared_from_this()](error_code ec) {
      if (!ec) self->Read();
    });
  }

 private:
  void Read() {
    stream_.async_read(buffer_, [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return;
      self->queue_.push_back(beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      if (self->queue_.size() == 1) self->Write();
      self->Read();
    });
  }
  void Write() {
    stream_.text(true);
    stream_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return;
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->Write();
    });
  }
  ws::stream<Tcp::socket> stream_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
};

void Accept(Tcp::acceptor& acceptor) {
  acceptor.async_accept([&acceptor](error_code ec, Tcp::socket socket) {
    if (!ec) {
      socket.set_option(Tcp::no_delay(true), ec);
      std::make_shared<EchoSession>(std::move(socket))->Start();
    }
    Accept(acceptor);
  });
}

// Forks the echo server on a free port (one thread, like the server's main loop).
pid_t StartEcho(uint16_t* port) {
  asio::io_context probe_io;
  Tcp::acceptor probe(probe_io, {asio::ip::make_address("127.0.0.1"), 0});
  *port = probe.local_endpoint().port();
  probe.close();
  pid_t pid = fork();
  if (pid == 0) {
    asio::io_context io;
    Tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), *port});
    Accept(acceptor);
    io.run();
    _exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return pid;
}

// ---- process figures ------------------------------------------------------------------------

// CPU seconds of the process, or with main of its first thread only (the server's main loop).
double ProcessCpuSeconds(pid_t pid, bool main = false) {
  const std::string id = std::to_string(pid);
  std::ifstream in(main ? "/proc/" + id + "/task/" + id + "/stat" : "/proc/" + id + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Nanoseconds the server's main loop thread ran and waited runnable (its schedstat).
std::pair<double, double> MainSchedNs(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream in("/proc/" + id + "/task/" + id + "/schedstat");
  double run = 0, wait = 0;
  in >> run >> wait;
  return {run, wait};
}

double SelfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- the generator --------------------------------------------------------------------------

struct Phase {
  std::vector<Clock::time_point> sent;  // by order number
  std::vector<double> latency_us;       // by order number; <0 while unanswered
  size_t answered = 0;
  size_t refused = 0;  // shed as busy
  Clock::time_point last_answer;
};

class Load;

class GenSession : public std::enable_shared_from_this<GenSession> {
 public:
  GenSession(asio::io_context& io, Load* load, int index) : stream_(io), load_(load), index_(index) {}
  bool Connect(uint16_t port) {
    error_code ec;
    stream_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    stream_.next_layer().set_option(Tcp::no_delay(true), ec);
    stream_.handshake("localhost", "/", ec);
    return !ec;
  }
  void StartReading() { Read(); }
  void Send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) Write();
  }
  int index() const { return index_; }
  int next_order = 0;  // this session's orders so far (even: open, odd: close)

 private:
  void Read();
  void Write() {
    stream_.text(true);
    stream_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](error_code ec, size_t) {
      if (ec) return;
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->Write();
    });
  }
  ws::stream<Tcp::socket> stream_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  Load* load_;
  int index_;
};

class Load {
 public:
  // real: the sessions speak to lm_server (log in, deposit, keep a peek pending).
  Load(bool real) : real_(real) {}
  bool Open(uint16_t port, int sessions, double* login_seconds);
  void Run(double rate, double seconds, Phase* phase);
  void OnMessage(GenSession& s, const char* data, size_t size);
  void Stop() {
    io_.stop();
  }

 private:
  bool real_;
  asio::io_context io_;
  std::vector<std::shared_ptr<GenSession>> sessions_;
  Phase* phase_ = nullptr;
  std::string tag_;
  int logged_in_ = 0;
  int deposited_ = 0;
};

void GenSession::Read() {
  stream_.async_read(buffer_, [self = shared_from_this()](error_code ec, size_t) {
    if (ec) return;
    const auto data = self->buffer_.data();
    self->load_->OnMessage(*self, static_cast<const char*>(data.data()), data.size());
    self->buffer_.consume(self->buffer_.size());
    self->Read();
  });
}

constexpr char kDeposit[] = "100000000";

void Load::OnMessage(GenSession& s, const char* data, size_t size) {
  std::string_view text(data, size);
  if (real_) {
    if (text.find("\"error_code\":1010") != std::string_view::npos) {
      ++logged_in_;
      s.Send(R"({"aid":"req_transfer","currency":"CNY","amount":)" + std::string(kDeposit) + "}");
      s.Send(R"({"aid":"peek_message"})");
      return;
    }
    if (text.find("\"error_code\":1041") != std::string_view::npos) ++deposited_;
    // Each data diff answers the pending peek: a client keeps one pending.
    if (text.find("\"trade\":{") != std::string_view::npos) s.Send(R"({"aid":"peek_message"})");
  }
  if (!phase_) return;
  if (real_ && text.find("服务器繁忙") != std::string_view::npos) {
    ++phase_->refused;
    phase_->last_answer = Clock::now();
    return;
  }
  // The first order named in the message.
  const std::string key = "\"order_id\":\"" + tag_;
  auto at = text.find(key);
  while (at != std::string_view::npos) {
    const char* p = text.data() + at + key.size();
    size_t n = 0;
    auto [end, ec] = std::from_chars(p, text.data() + text.size(), n);
    if (ec == std::errc() && *end == '"' && n < phase_->latency_us.size() && phase_->latency_us[n] < 0) {
      auto now = Clock::now();
      phase_->latency_us[n] = std::chrono::duration<double, std::micro>(now - phase_->sent[n]).count();
      ++phase_->answered;
      phase_->last_answer = now;
    }
    at = text.find(key, at + 1);
  }
}

bool Load::Open(uint16_t port, int sessions, double* login_seconds) {
  for (int i = 0; i < sessions; ++i) {
    auto s = std::make_shared<GenSession>(io_, this, i);
    if (!s->Connect(port)) {
      std::fprintf(stderr, "connection %d failed\n", i);
      return false;
    }
    sessions_.push_back(s);
  }
  for (auto& s : sessions_) s->StartReading();
  if (!real_) return true;
  const auto start = Clock::now();
  for (auto& s : sessions_) {
    s->Send(std::string(R"({"aid":"req_login","bid":")") + kSimGroup + R"(","user_name":")" +
            TraderName(s->index()) + R"(","password":")" + kTraderPassword + R"("})");
  }
  const auto deadline = start + std::chrono::seconds(120);
  while (logged_in_ < sessions && Clock::now() < deadline) io_.run_for(std::chrono::milliseconds(5));
  *login_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  while (deposited_ < sessions && Clock::now() < deadline) io_.run_for(std::chrono::milliseconds(5));
  if (logged_in_ < sessions || deposited_ < sessions) {
    std::fprintf(stderr, "logged in %d, deposited %d of %d\n", logged_in_, deposited_, sessions);
    return false;
  }
  io_.run_for(std::chrono::milliseconds(200));
  return true;
}

void Load::Run(double rate, double seconds, Phase* phase) {
  static int phases = 0;
  tag_ = "L" + std::to_string(++phases) + "_";
  const size_t total = static_cast<size_t>(rate * seconds);
  phase->sent.assign(total, Clock::time_point{});
  phase->latency_us.assign(total, -1);
  phase_ = phase;
  const auto start = Clock::now();
  size_t next = 0;
  size_t round_robin = 0;
  asio::steady_timer timer(io_);
  std::function<void()> tick = [&] {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t due = std::min(total, static_cast<size_t>(elapsed * rate) + 1);
    for (; next < due; ++next) {
      auto& s = *sessions_[round_robin++ % sessions_.size()];
      const bool buy = s.next_order++ % 2 == 0;
      phase->sent[next] = Clock::now();
      s.Send(FillingOrder(TraderName(s.index()), tag_ + std::to_string(next), buy));
    }
    if (next < total) {
      timer.expires_after(std::chrono::microseconds(500));
      timer.async_wait([&](error_code ec) {
        if (!ec) tick();
      });
    }
  };
  tick();
  // Sending, then up to 3 s for the last answers.
  const auto stop_at = start + std::chrono::duration<double>(seconds) + std::chrono::seconds(3);
  while (Clock::now() < stop_at && (next < total || phase->answered + phase->refused < total)) {
    io_.run_for(std::chrono::milliseconds(5));
  }
  timer.cancel();
  io_.poll();
  phase_ = nullptr;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Row {
  double p50, p90, p99, max, achieved, cpu, gen_cpu;
  double main_us_per_order;  // CPU time of the main loop's thread per order answered
  double main_cpu, main_runq;  // % of the wall time the main loop's thread ran, waited for a CPU
  size_t unanswered, refused;
  long rss_kb;
  double log_bytes_per_order, rss_bytes_per_order;
};

// Bytes of the files below dir (0 without one).
double DirBytes(const std::filesystem::path& dir) {
  std::error_code ec;
  double bytes = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) bytes += static_cast<double>(it->file_size(ec));
  }
  return bytes;
}

Row Measure(Load& load, pid_t pid, double rate, double seconds, const std::filesystem::path& logs = {}) {
  Phase phase;
  const double log0 = logs.empty() ? 0 : DirBytes(logs);
  const long rss0 = RssKb(pid);
  const double cpu0 = ProcessCpuSeconds(pid);
  const double main0 = ProcessCpuSeconds(pid, true);
  const auto sched0 = MainSchedNs(pid);
  const double gen0 = SelfCpuSeconds();
  const auto start = Clock::now();
  load.Run(rate, seconds, &phase);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Row row{};
  std::vector<double> answered;
  for (double l : phase.latency_us) {
    if (l >= 0) answered.push_back(l);
  }
  row.p50 = Percentile(answered, 0.5);
  row.p90 = Percentile(answered, 0.9);
  row.p99 = Percentile(answered, 0.99);
  row.max = answered.empty() ? 0 : *std::max_element(answered.begin(), answered.end());
  row.refused = phase.refused;
  const size_t told = answered.size() + phase.refused;
  row.unanswered = phase.latency_us.size() > told ? phase.latency_us.size() - told : 0;
  const double span = std::max(seconds, std::chrono::duration<double>(phase.last_answer - start).count());
  row.achieved = static_cast<double>(answered.size()) / span;
  row.cpu = 100 * (ProcessCpuSeconds(pid) - cpu0) / wall;
  row.gen_cpu = 100 * (SelfCpuSeconds() - gen0) / wall;
  row.rss_kb = RssKb(pid);
  const double orders = static_cast<double>(std::max<size_t>(1, answered.size()));
  row.log_bytes_per_order = logs.empty() ? 0 : (DirBytes(logs) - log0) / orders;
  row.rss_bytes_per_order = static_cast<double>(row.rss_kb - rss0) * 1024 / orders;
  row.main_us_per_order = (ProcessCpuSeconds(pid, true) - main0) * 1e6 / orders;
  const auto sched1 = MainSchedNs(pid);
  row.main_cpu = 100 * (sched1.first - sched0.first) / 1e9 / wall;
  row.main_runq = 100 * (sched1.second - sched0.second) / 1e9 / wall;
  return row;
}

void Print(const char* who, double rate, const Row& r) {
  std::printf("%-6s %7.0f %9.0f %9.3f %9.3f %9.3f %9.2f %10zu %8zu %7.0f%% %9.1f %7.0f%% %8.0f %8.0f %9.1f %8.0f%% %8.0f%%\n",
              who, rate, r.achieved, r.p50 / 1000, r.p90 / 1000, r.p99 / 1000, r.max / 1000, r.unanswered, r.refused,
              r.cpu, static_cast<double>(r.rss_kb) / 1024, r.gen_cpu, r.log_bytes_per_order, r.rss_bytes_per_order,
              r.main_us_per_order, r.main_cpu, r.main_runq);
  std::fflush(stdout);
}

int Main(int argc, char** argv) {
  int sessions = 1000;
  double seconds = 5;
  std::vector<double> rates = {500, 1000, 2000, 5000, 10000, 20000};
  ConfigValues values;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--set" && i + 1 < argc) {
      std::string kv = argv[++i];
      auto eq = kv.find('=');
      if (eq != std::string::npos) values[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else if (a == "--server" && i + 1 < argc) {
      setenv("LM_SERVER_BINARY", argv[++i], 1);
    } else if (a == "--sessions" && i + 1 < argc) sessions = std::stoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) seconds = std::stod(argv[++i]);
    else if (a == "--rates" && i + 1 < argc) {
      rates.clear();
      std::stringstream list(argv[++i]);
      std::string item;
      while (std::getline(list, item, ',')) rates.push_back(std::stod(item));
    }
  }
  signal(SIGPIPE, SIG_IGN);
  uint16_t echo_port = 0;
  const pid_t echo = StartEcho(&echo_port);

  ScratchDir dir;
  std::filesystem::path config;
  uint16_t port = 0;
  std::string err;
  if (!values.count("trade_max_connections_per_ip")) {
    values["trade_max_connections_per_ip"] = std::to_string(sessions + 16);
  }
  if (!PrepareSimServer(dir.Path(), sessions, values, &config, &port, &err)) {
    std::fprintf(stderr, "preparation failed: %s\n", err.c_str());
    kill(echo, SIGKILL);
    return 1;
  }
  RunningServer server({"--config", config.string()}, dir.Path());
  if (!server.WaitFor("init success, running\n")) {
    std::fprintf(stderr, "server did not start: %s\n", server.Output().c_str());
    kill(echo, SIGKILL);
    return 1;
  }
  Load echo_load(false);
  Load server_load(true);
  double login_seconds = 0;
  double unused = 0;
  const long rss_before_login = RssKb(server.Pid());
  if (!echo_load.Open(echo_port, sessions, &unused) || !server_load.Open(port, sessions, &login_seconds)) {
    kill(echo, SIGKILL);
    return 1;
  }
  std::printf("%d sessions; %d logins and deposits in %.2f s; server RSS %.1f MiB before, %.1f MiB after\n",
              sessions, sessions, login_seconds, static_cast<double>(rss_before_login) / 1024,
              static_cast<double>(RssKb(server.Pid())) / 1024);
  std::printf("%-6s %7s %9s %9s %9s %9s %9s %10s %8s %8s %9s %8s %8s %8s %9s %9s %9s\n", "target", "rate/s",
              "achieved", "p50 ms", "p90 ms", "p99 ms", "max ms", "unanswered", "refused", "cpu", "rss MiB", "gen cpu",
              "log B/o", "rss B/o", "main us/o", "main cpu", "main runq");
  std::vector<std::pair<Row, Row>> rows;
  for (double rate : rates) {
    // The server first: its sessions would otherwise sit unread through a long echo run and
    // be closed as idle (the echo server has no idle limit).
    Row s = Measure(server_load, server.Pid(), rate, seconds, dir.Path() / "logs");
    Print("server", rate, s);
    Row e = Measure(echo_load, echo, rate, seconds);
    Print("echo", rate, e);
    rows.emplace_back(e, s);
  }
  std::printf("\nserver/echo  rate/s  p50x  p99x\n");
  for (size_t i = 0; i < rates.size(); ++i) {
    const auto& [e, s] = rows[i];
    std::printf("             %6.0f %5.1f %5.1f\n", rates[i], e.p50 > 0 ? s.p50 / e.p50 : 0,
                e.p99 > 0 ? s.p99 / e.p99 : 0);
  }
  echo_load.Stop();
  server_load.Stop();
  kill(echo, SIGKILL);
  waitpid(echo, nullptr, 0);
  server.Signal(SIGTERM);
  server.Wait();
  return 0;
}

}  // namespace
}  // namespace lm::server_test

int main(int argc, char** argv) { return lm::server_test::Main(argc, argv); }
