// The transport over real sockets: a Beast client (or raw bytes) on one side, the
// server's io_context on a thread of its own on the other.
#include "websocket/websocket_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using boost::system::error_code;
using hwlib::WebsocketServer;
using hwlib::WebsocketSession;
using Tcp = asio::ip::tcp;
using Local = asio::local::stream_protocol;
using namespace std::chrono_literals;

// Upper bound for anything that should happen: what a loaded machine under a sanitizer may take.
constexpr auto kWait = 60s;

// The handler calls seen by the server, in order, from any thread.
class Events {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    list_.push_back(event);
    cv_.notify_all();
  }
  // Waits until `event` has been seen `times` times.
  bool WaitFor(const std::string& event, long times = 1) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return std::count(list_.begin(), list_.end(), event) >= times; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    list_.clear();
  }
  std::vector<std::string> List() {
    std::lock_guard<std::mutex> lock(mu_);
    return list_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> list_;
};

// A message as an event: short ones in full, long ones by size.
std::string MessageEvent(const std::string& text) {
  return text.size() <= 32 ? "msg:" + text : "msg:<" + std::to_string(text.size()) + " bytes>";
}

// A blocking WebSocket client whose every step gives up after kWait.
template <class Socket>
class Client {
 public:
  Client() : stream_(io_) {}

  // Connects and runs the handshake; false when either fails.
  bool Open(const typename Socket::endpoint_type& endpoint, const std::string& agent = "lm-test/1") {
    error_code ec;
    stream_.next_layer().connect(endpoint, ec);
    if (ec) return false;
    stream_.set_option(ws::stream_base::decorator(
        [agent](ws::request_type& request) { request.set(http::field::user_agent, agent); }));
    return !Run([&](auto done) { stream_.async_handshake("localhost", "/", done); });
  }
  error_code Send(const std::string& text, bool binary = false) {
    stream_.binary(binary);
    return Run([&](auto done) { stream_.async_write(asio::buffer(text), done); });
  }
  // The next message; the error when the connection ended instead.
  std::optional<std::string> Read(error_code* ec = nullptr) {
    beast::flat_buffer buffer;
    error_code got = Run([&](auto done) { stream_.async_read(buffer, done); });
    if (ec) *ec = got;
    if (got) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  error_code Close() {
    return Run([&](auto done) { stream_.async_close(ws::close_code::normal, done); });
  }
  // Ends the connection with a reset instead of a close.
  void Reset() {
    error_code ignored;
    stream_.next_layer().set_option(asio::socket_base::linger(true, 0), ignored);
    stream_.next_layer().close(ignored);
  }
  ws::stream<Socket>& stream() { return stream_; }

 private:
  template <class Start>
  error_code Run(Start start) {
    error_code result = asio::error::timed_out;
    bool done = false;
    start([&](error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    io_.restart();
    io_.run_for(kWait);
    if (!done) {
      error_code ignored;
      stream_.next_layer().close(ignored);
      io_.restart();
      io_.run();
    }
    return result;
  }

  asio::io_context io_;
  ws::stream<Socket> stream_;
};

// Raw bytes over TCP: the reply up to the end of the connection, or up to the end of the
// response head when `head_only`.
std::string RawExchange(uint16_t port, const std::string& request, bool head_only = false) {
  asio::io_context io;
  Tcp::socket socket(io);
  error_code ec;
  socket.connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return "connect failed";
  if (!request.empty()) asio::write(socket, asio::buffer(request), ec);
  std::string reply;
  char chunk[4096];
  bool ended = false;
  // Reads until the server ends the connection (or the reply holds a whole head).
  std::function<void()> next = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](error_code read_ec, size_t n) {
      reply.append(chunk, n);
      if (read_ec || (head_only && reply.find("\r\n\r\n") != std::string::npos)) {
        ended = true;
        return;
      }
      next();
    });
  };
  next();
  io.run_for(kWait);
  return ended ? reply : "not ended by the server: " + reply;
}

class WebsocketTest : public testing::Test {
 protected:
  void SetUp() override {
    jotlog::SetOutput(&log_);
    server_ = WebsocketServer::Create(&io_, logger_, io_threads_, handler_thread_);
    server_->SetOpenHandler([this](std::weak_ptr<WebsocketSession> weak) {
      NoteThread();
      auto session = weak.lock();
      if (!session) return events_.Add("open(dead)");
      {
        std::lock_guard<std::mutex> lock(seen_mu_);
        remote_ = session->RemoteEndpoint();
        headers_ = session->RequestHeaders();
      }
      events_.Add("open");
      if (close_on_open_) session->Close();
    });
    server_->SetMessageHandler([this](std::weak_ptr<WebsocketSession> weak, const std::string& text) {
      NoteThread();
      auto session = weak.lock();
      if (!session) return events_.Add("msg(dead)");
      events_.Add(MessageEvent(text));
      React(session, text);
    });
    server_->SetCloseHandler([this](std::weak_ptr<WebsocketSession> weak) {
      NoteThread();
      auto session = weak.lock();
      events_.Add(session ? "close" : "close(dead)");
      if (session) session->SendText("after close");  // must go nowhere
    });
  }

  void TearDown() override {
    StopIo();
    server_.reset();
    jotlog::SetOutput(nullptr);
  }

  // What the server does with a message.
  void React(const std::shared_ptr<WebsocketSession>& session, const std::string& text) {
    if (text.rfind("echo:", 0) == 0) {
      session->SendText(text.substr(5));
    } else if (text == "burst") {  // queued sends (one, then four at once), then a close behind them
      session->SendText("0" + std::string(256 << 10, 'b'));
      std::vector<std::string> rest;
      for (int i = 1; i < 5; ++i) rest.push_back(std::to_string(i) + std::string(256 << 10, 'b'));
      session->SendTexts(std::move(rest));
      session->Close();
    } else if (text == "overflow") {  // past the cap within one call
      // One call: with socket threads each SendText is a task of its own, and the socket's
      // thread may write each out before the next comes, so that the queue never fills.
      session->SendTexts(std::vector<std::string>(40, std::string(64 << 10, 'o')));
    } else if (text == "flood") {  // past the cap once the client stops reading
      Flood(session, 0);
    } else if (text.rfind("limit:", 0) == 0) {  // a new inbound limit for this session
      session->SetMaxMessageBytes(std::stoul(text.substr(6)));
    }
  }

  void Flood(std::weak_ptr<WebsocketSession> weak, int round) {
    auto session = weak.lock();
    if (!session || round > 2000) return;
    session->SendText(std::string(64 << 10, 'f'));
    asio::post(io_, [this, weak, round] { Flood(weak, round + 1); });
  }

  // Counts the handler calls that ran elsewhere than on io's thread.
  void NoteThread() {
    if (std::this_thread::get_id() != io_thread_id_.load()) ++calls_off_io_;
  }

  void StartIo() {
    io_.restart();
    io_thread_ = std::thread([this] {
      io_thread_id_ = std::this_thread::get_id();
      auto guard = asio::make_work_guard(io_);
      io_.run();
    });
  }
  void StopIo() {
    if (!io_thread_.joinable()) return;
    io_.stop();
    io_thread_.join();
  }

  uint16_t ListenTcp() {
    std::string err;
    EXPECT_TRUE(server_->Listen("127.0.0.1", "0", &err)) << err;
    EXPECT_NE(server_->LocalPort(), 0);
    return server_->LocalPort();
  }
  Tcp::endpoint Loopback(uint16_t port) { return Tcp::endpoint(asio::ip::make_address("127.0.0.1"), port); }

  // Runs fn on the server's thread and waits for it.
  template <class Fn>
  auto OnServer(Fn fn) {
    std::promise<decltype(fn())> result;
    asio::post(io_, [&] { result.set_value(fn()); });
    return result.get_future().get();
  }

  // The events once a short quiet spell shows that nothing more comes.
  std::vector<std::string> SettledEvents() {
    std::this_thread::sleep_for(100ms);
    return events_.List();
  }

  std::string Log() {
    StopIo();
    return log_.str();
  }

  std::ostringstream log_;
  jotlog::Logger logger_;
  asio::io_context io_;
  std::shared_ptr<WebsocketServer> server_;
  std::thread io_thread_;
  Events events_;
  bool close_on_open_ = false;
  int io_threads_ = 0;  // the server's socket threads
  WebsocketServer::HandlerThread handler_thread_ = WebsocketServer::HandlerThread::kIo;
  std::atomic<std::thread::id> io_thread_id_{};
  std::atomic<int> calls_off_io_{0};
  std::mutex seen_mu_;
  std::string remote_;
  std::map<std::string, std::string> headers_;
};

struct LifeCycle {
  std::string name;
  std::function<void(WebsocketServer::Limits&)> limits;
  bool close_on_open;
  // Drives the client; gets the events to wait on.
  std::function<void(Client<Tcp::socket>&, Events&)> script;
  std::vector<std::string> want;
  std::string warning;  // a warning the server must have logged
};

TEST_F(WebsocketTest, ConnectionLifeCyclesCallTheHandlersInOrder) {
  const std::string big_ok(1024, 'k');
  const LifeCycle cases[] = {
      {"messages in order, then the client closes", nullptr, false,
       [](auto& client, Events&) {
         for (int i = 0; i < 20; ++i) ASSERT_FALSE(client.Send("m" + std::to_string(i)));
         ASSERT_FALSE(client.Close());
       },
       {"open", "msg:m0", "msg:m1", "msg:m2", "msg:m3", "msg:m4", "msg:m5", "msg:m6", "msg:m7", "msg:m8", "msg:m9",
        "msg:m10", "msg:m11", "msg:m12", "msg:m13", "msg:m14", "msg:m15", "msg:m16", "msg:m17", "msg:m18", "msg:m19",
        "close"},
       ""},
      {"replies reach the client", nullptr, false,
       [](auto& client, Events&) {
         ASSERT_FALSE(client.Send("echo:hello"));
         EXPECT_EQ(client.Read(), "hello");
         ASSERT_FALSE(client.Close());
       },
       {"open", "msg:echo:hello", "close"}, ""},
      {"abrupt reset", nullptr, false,
       [](auto& client, Events& events) {
         ASSERT_FALSE(client.Send("a"));
         ASSERT_TRUE(events.WaitFor("msg:a"));
         client.Reset();
       },
       {"open", "msg:a", "close"}, ""},
      {"server close while sends are queued", nullptr, false,
       [](auto& client, Events&) {
         ASSERT_FALSE(client.Send("burst"));
         for (int i = 0; i < 5; ++i) {
           auto got = client.Read();
           ASSERT_TRUE(got) << i;
           EXPECT_EQ(got->size(), (256u << 10) + 1);
           EXPECT_EQ(got->front(), '0' + i);
         }
         error_code ec;
         EXPECT_FALSE(client.Read(&ec));
         EXPECT_EQ(ec, ws::error::closed);
         EXPECT_EQ(client.stream().reason().code, ws::close_code::normal);
       },
       {"open", "msg:burst", "close"}, ""},
      {"the client resets while a write is in flight and more are queued", nullptr, false,
       [](auto& client, Events& events) {
         ASSERT_FALSE(client.Send("burst"));
         ASSERT_TRUE(events.WaitFor("msg:burst"));
         client.Reset();
       },
       {"open", "msg:burst", "close"}, ""},
      {"closed by the open handler: messages dropped", nullptr, true,
       [](auto& client, Events&) {
         client.Send("dropped");
         error_code ec;
         EXPECT_FALSE(client.Read(&ec));
       },
       {"open", "close"}, ""},
      {"binary messages are ignored", nullptr, false,
       [](auto& client, Events&) {
         ASSERT_FALSE(client.Send("bin", true));
         ASSERT_FALSE(client.Send("bin again", true));
         ASSERT_FALSE(client.Send("t"));
         ASSERT_FALSE(client.Close());
       },
       {"open", "msg:t", "close"}, "binary message ignored"},
      {"inbound message over the limit",
       [](WebsocketServer::Limits& limits) { limits.max_message_bytes = 1024; }, false,
       [big_ok](auto& client, Events&) {
         ASSERT_FALSE(client.Send(big_ok));
         client.Send(big_ok + "!");
         error_code ec;
         EXPECT_FALSE(client.Read(&ec));
         EXPECT_EQ(client.stream().reason().code, ws::close_code::too_big);
       },
       {"open", "msg:<1024 bytes>", "close"}, "inbound message over its limit, session closed"},
      {"a session's own lower limit", nullptr, false,
       [big_ok](auto& client, Events& events) {
         ASSERT_FALSE(client.Send("limit:100"));
         ASSERT_TRUE(events.WaitFor("msg:limit:100"));
         ASSERT_FALSE(client.Send(std::string(100, 's')));
         client.Send(big_ok);
         error_code ec;
         EXPECT_FALSE(client.Read(&ec));
         EXPECT_EQ(client.stream().reason().code, ws::close_code::too_big);
       },
       {"open", "msg:limit:100", "msg:<100 bytes>", "close"}, "inbound message over its limit, session closed"},
      {"outbound queue over the cap at once",
       [](WebsocketServer::Limits& limits) { limits.max_queued_bytes = 1 << 20; }, false,
       [](auto& client, Events& events) {
         ASSERT_FALSE(client.Send("overflow"));
         ASSERT_TRUE(events.WaitFor("close"));
       },
       {"open", "msg:overflow", "close"}, "outbound queue over its limit, session closed"},
      {"a client that stops reading hits the cap",
       [](WebsocketServer::Limits& limits) { limits.max_queued_bytes = 1 << 20; }, false,
       [](auto& client, Events& events) {
         ASSERT_FALSE(client.Send("flood"));
         ASSERT_TRUE(events.WaitFor("close"));
       },
       {"open", "msg:flood", "close"}, "outbound queue over its limit, session closed"},
  };
  // The same life cycles with the sockets on threads of the server's own, and with the handlers
  // run there too (a close from the open handler then races the client's first message, so
  // that case is left out).
  using Where = WebsocketServer::HandlerThread;
  for (auto [threads, where] : {std::pair{0, Where::kIo}, std::pair{2, Where::kIo}, std::pair{2, Where::kSocket}})
  for (const LifeCycle& c : cases) {
    if (threads > 0 && c.close_on_open) continue;
    SCOPED_TRACE(c.name + (threads > 0 ? " (socket threads)" : "") + (where == Where::kSocket ? " (handlers there)" : ""));
    io_threads_ = threads;
    handler_thread_ = where;
    TearDown();
    events_.Clear();
    log_.str("");
    SetUp();
    calls_off_io_ = 0;
    WebsocketServer::Limits limits;
    if (c.limits) c.limits(limits);
    server_->SetLimits(limits);
    close_on_open_ = c.close_on_open;
    uint16_t port = ListenTcp();
    StartIo();
    {
      Client<Tcp::socket> client;
      ASSERT_TRUE(client.Open(Loopback(port)));
      c.script(client, events_);
      ASSERT_TRUE(events_.WaitFor("close"));
    }
    EXPECT_EQ(SettledEvents(), c.want);
    // Every handler ran where asked: on io's thread, or never there.
    EXPECT_EQ(calls_off_io_.load(), where == Where::kSocket ? static_cast<int>(c.want.size()) : 0);
    EXPECT_EQ(OnServer([&] { return server_->SessionCount(); }), 0u);
    std::string log = Log();
    if (!c.warning.empty()) {
      EXPECT_NE(log.find(c.warning), std::string::npos) << log.substr(0, 2000);
    }
  }
}

TEST_F(WebsocketTest, ConnectionsPerAddressAreCapped) {
  WebsocketServer::Limits limits;
  limits.max_connections_per_address = 2;
  server_->SetLimits(limits);
  uint16_t port = ListenTcp();
  StartIo();
  auto first = std::make_unique<Client<Tcp::socket>>();
  Client<Tcp::socket> second;
  ASSERT_TRUE(first->Open(Loopback(port)));
  ASSERT_TRUE(second.Open(Loopback(port)));
  // Over the cap: closed before the handshake, again and again, and logged once.
  for (int i = 0; i < 3; ++i) {
    Client<Tcp::socket> refused;
    EXPECT_FALSE(refused.Open(Loopback(port))) << i;
  }
  EXPECT_EQ(OnServer([&] { return server_->SessionCount(); }), 2u);
  // The admitted ones are served as before.
  ASSERT_FALSE(second.Send("echo:still here"));
  EXPECT_EQ(second.Read(), "still here");
  // A connection that ends frees its place.
  ASSERT_FALSE(first->Close());
  first.reset();
  ASSERT_TRUE(events_.WaitFor("close"));
  Client<Tcp::socket> third;
  EXPECT_TRUE(third.Open(Loopback(port)));
  EXPECT_TRUE(events_.WaitFor("open", 3));
  std::string log = Log();
  const std::string warning = "too many connections from one address, new ones closed";
  size_t at = log.find(warning);
  ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << "logged more than once";
}

TEST_F(WebsocketTest, FailedHandshakesReachNoHandler) {
  WebsocketServer::Limits limits;
  limits.handshake_timeout = 300ms;
  server_->SetLimits(limits);
  uint16_t port = ListenTcp();
  StartIo();
  struct Case {
    std::string name, request, reply_starts;
  } cases[] = {
      {"plain HTTP request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"not HTTP at all", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 16), ""},
      {"request with a body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", ""},
      {"silent client", "", ""},
      {"unfinished request", "GET / HTTP/1.1\r\nHost: x\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    std::string reply = RawExchange(port, c.request);
    EXPECT_EQ(reply.rfind("not ended", 0), std::string::npos) << reply;
    EXPECT_EQ(reply.rfind(c.reply_starts, 0), 0u) << reply;
    // Ended by the 300 ms limit, not the default 30 s one: the bound is slack for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
  EXPECT_TRUE(SettledEvents().empty());
  EXPECT_EQ(OnServer([&] { return server_->SessionCount(); }), 0u);
  std::string log = Log();
  EXPECT_NE(log.find("handshake timed out"), std::string::npos);
  EXPECT_NE(log.find("handshake refused"), std::string::npos);
}

TEST_F(WebsocketTest, IdleClientsArePingedAndSilentOnesClosed) {
  WebsocketServer::Limits limits;
  limits.idle_timeout = 2000ms;  // a ping after 1 s of silence
  server_->SetLimits(limits);
  uint16_t port = ListenTcp();
  StartIo();
  // A client with a read pending answers the pings and stays.
  Client<Tcp::socket> alive;
  ASSERT_TRUE(alive.Open(Loopback(port)));
  std::atomic<bool> pinged{false};
  alive.stream().control_callback([&](ws::frame_type kind, beast::string_view) {
    if (kind == ws::frame_type::ping) pinged = true;
  });
  std::thread reader([&] { alive.Read(); });  // ends when the connection does
  // A client that neither sends nor reads is closed; the one opened before it has been idle
  // for longer by then, and stays.
  Client<Tcp::socket> silent;
  ASSERT_TRUE(silent.Open(Loopback(port)));
  ASSERT_TRUE(events_.WaitFor("close"));
  EXPECT_EQ(SettledEvents(), (std::vector<std::string>{"open", "open", "close"}));
  OnServer([&] {
    server_.reset();  // drops the live one without a handler
    return 0;
  });
  reader.join();
  EXPECT_TRUE(pinged);
  EXPECT_EQ(SettledEvents(), (std::vector<std::string>{"open", "open", "close"}));
  EXPECT_NE(Log().find("idle session did not answer, closed"), std::string::npos);
}

TEST_F(WebsocketTest, RemoteEndpointAndHeaders) {
  uint16_t port = ListenTcp();
  StartIo();
  {
    Client<Tcp::socket> client;
    ASSERT_TRUE(client.Open(Loopback(port), "agent/1.0"));
    ASSERT_TRUE(events_.WaitFor("open"));
    std::lock_guard<std::mutex> lock(seen_mu_);
    EXPECT_EQ(remote_, "127.0.0.1:" + std::to_string(client.stream().next_layer().local_endpoint().port()));
    EXPECT_EQ(headers_["User-Agent"], "agent/1.0");
    EXPECT_EQ(headers_.count("Host"), 1u);
    client.Close();
  }
  // Names in any case; repeats joined.
  std::string reply = RawExchange(port,
                                  "GET /x HTTP/1.1\r\nhost: 127.0.0.1\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
                                  "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n"
                                  "user-agent: raw/2\r\nX-Tag: a\r\nx-tag: b\r\n\r\n",
                                  true);
  EXPECT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u) << reply;
  ASSERT_TRUE(events_.WaitFor("close", 2));
  std::lock_guard<std::mutex> lock(seen_mu_);
  EXPECT_EQ(headers_["User-Agent"], "raw/2");
  EXPECT_EQ(headers_["X-Tag"], "a, b");
  EXPECT_EQ(headers_.count("x-tag"), 0u);
}

TEST_F(WebsocketTest, Ipv6PeersInBracketsAndMappedPeersAsIpv4) {
  std::string err;
  if (!server_->Listen("::1", "0", &err)) GTEST_SKIP() << "no IPv6 loopback: " << err;
  uint16_t port = server_->LocalPort();
  StartIo();
  {
    Client<Tcp::socket> client;
    ASSERT_TRUE(client.Open(Tcp::endpoint(asio::ip::make_address("::1"), port)));
    ASSERT_TRUE(events_.WaitFor("open"));
    std::lock_guard<std::mutex> lock(seen_mu_);
    EXPECT_EQ(remote_, "[::1]:" + std::to_string(client.stream().next_layer().local_endpoint().port()));
  }
  ASSERT_TRUE(events_.WaitFor("close"));
  StopIo();

  // A dual-stack listener sees an IPv4 client as an IPv4-mapped address.
  server_ = WebsocketServer::Create(&io_, logger_);
  server_->SetOpenHandler([this](std::weak_ptr<WebsocketSession> weak) {
    std::lock_guard<std::mutex> lock(seen_mu_);
    remote_ = weak.lock()->RemoteEndpoint();
    events_.Add("open2");
  });
  ASSERT_TRUE(server_->Listen("::", "0", &err)) << err;
  port = server_->LocalPort();
  StartIo();
  Client<Tcp::socket> client;
  if (!client.Open(Loopback(port))) GTEST_SKIP() << "IPv6 sockets are IPv6-only here";
  ASSERT_TRUE(events_.WaitFor("open2"));
  std::lock_guard<std::mutex> lock(seen_mu_);
  EXPECT_EQ(remote_, "127.0.0.1:" + std::to_string(client.stream().next_layer().local_endpoint().port()));
}

TEST_F(WebsocketTest, ListenFailuresAreReported) {
  std::string err;
  ASSERT_TRUE(server_->Listen("127.0.0.1", "0", &err)) << err;
  std::string taken = std::to_string(server_->LocalPort());
  auto other = WebsocketServer::Create(&io_, logger_);
  EXPECT_FALSE(other->Listen("127.0.0.1", taken, &err));
  EXPECT_NE(err.find("cannot listen on 127.0.0.1:" + taken), std::string::npos) << err;
  err.clear();
  EXPECT_FALSE(other->Listen("127.0.0.1", "not-a-port", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(other->Listen("127.0.0.1", "-1", &err));
  EXPECT_EQ(other->LocalPort(), 0);
  EXPECT_NE(log_.str().find("\"level\":\"error\""), std::string::npos);
}

class UnixSocketTest : public WebsocketTest {
 protected:
  void SetUp() override {
    WebsocketTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("lm_ws_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "trade.sock").string();
  }
  void TearDown() override {
    WebsocketTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // A socket file nobody listens on, as a crashed run leaves it.
  void LeaveStaleSocket() {
    asio::io_context io;
    Local::acceptor acceptor(io, Local::endpoint(path_));
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(UnixSocketTest, ServesOnAPrivateSocketAndRemovesItAtTheEnd) {
  LeaveStaleSocket();
  std::string err;
  ASSERT_TRUE(server_->ListenLocal(path_, &err)) << err;
  struct stat st {};
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(server_->LocalPort(), 0);

  // A second server may not take over a socket that is in use.
  auto rival = WebsocketServer::Create(&io_, logger_);
  EXPECT_FALSE(rival->ListenLocal(path_, &err));
  EXPECT_NE(err.find("in use"), std::string::npos) << err;
  rival.reset();
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);  // the rival left the socket alone

  StartIo();
  {
    Client<Local::socket> client;
    ASSERT_TRUE(client.Open(Local::endpoint(path_)));
    ASSERT_FALSE(client.Send("echo:over unix"));
    EXPECT_EQ(client.Read(), "over unix");
    ASSERT_TRUE(events_.WaitFor("msg:echo:over unix"));
    {
      std::lock_guard<std::mutex> lock(seen_mu_);
      EXPECT_EQ(remote_, "local:0");
    }
    // Releasing the server drops the open connection without a handler and removes
    // the socket file.
    OnServer([&] {
      server_.reset();
      return 0;
    });
    error_code ec;
    EXPECT_FALSE(client.Read(&ec));
  }
  EXPECT_EQ(SettledEvents(), (std::vector<std::string>{"open", "msg:echo:over unix"}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path_)));
}

TEST_F(UnixSocketTest, RefusesWhatIsNotAStaleSocket) {
  std::string err;
  {
    std::ofstream(path_) << "keep me";
  }
  EXPECT_FALSE(server_->ListenLocal(path_, &err));
  EXPECT_NE(err.find("not a socket"), std::string::npos) << err;
  std::ifstream in(path_);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");

  std::filesystem::remove(path_);
  std::filesystem::create_symlink(dir_ / "elsewhere.sock", path_);
  EXPECT_FALSE(server_->ListenLocal(path_, &err));
  EXPECT_TRUE(std::filesystem::is_symlink(path_));

  EXPECT_FALSE(server_->ListenLocal((dir_ / std::string(200, 'x')).string(), &err));
  EXPECT_FALSE(err.empty());

  // A socket file replaced by someone else after we listened is not ours to remove.
  std::filesystem::remove(path_);
  ASSERT_TRUE(server_->ListenLocal(path_, &err)) << err;
  std::filesystem::remove(path_);
  LeaveStaleSocket();
  server_.reset();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path_)));
}

}  // namespace
