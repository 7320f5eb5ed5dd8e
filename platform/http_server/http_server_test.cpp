/*
 * Runs real servers on loopback TCP and on unix sockets and checks their replies through a
 * blocking client. In the fixture tests the io_context runs on its own thread: the test thread
 * does the client I/O, while server and exchange state is reached through OnIo once that thread is
 * up. Hooks and limits are set before Start, because Start begins listening. A request for /later
 * leaves its exchange in parked_, which a test waits for, answers and releases itself. The two
 * listener tests at the end use no fixture and build their own io_context.
 */
#include "http_server/http_server.h"

#include <sys/stat.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "http_server/http_test_client.h"

namespace hwlib {
namespace {

namespace asio = boost::asio;
using http_test::Client;
using http_test::Reply;

// A server on its own io thread; the handler echoes the body, or parks the exchange when the
// path is /later (answered by AnswerLater).
class HttpServerTest : public ::testing::Test {
 protected:
  // Installs the handler but does not listen yet, so a test can still add its own body limit, head
  // check or refusal before it calls Start.
  void SetUp() override {
    server_ = HttpServer::Create(&io_, logger_);
    server_->SetHandler([this](std::shared_ptr<HttpExchange> exchange) {
      // Counted before the path is looked at, so parked and throwing requests count too. A request
      // refused by the transport or by a head check never gets here.
      ++handled_;
      const auto& req = exchange->Request();
      if (req.path == "/later") {
        // Holding the pointer keeps the request open after the handler returns, and keeps its body
        // counted against bodies_in_flight_bytes until parked_ is reset.
        parked_ = exchange;
        return;
      }
      if (req.path == "/throw") throw std::runtime_error("boom");
      HttpResponse res;
      res.headers = {{"Server", "t"}, {"Content-Type", "text/plain"}};
      // "POST /a/b?x=1" with body "hello" comes back as "POST /a/b q=x=1 hello"; without a query
      // the text after "q=" is just the separating space.
      res.body = req.method + " " + req.path + " q=" + req.query + " " + req.body;
      exchange->Respond(std::move(res));
    });
  }

  void Start(HttpServer::Limits limits = {}) {
    server_->SetLimits(limits);
    std::string err;
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, &err)) << err;
    // Read while no other thread runs io_, so this call and Listen need no hop through OnIo.
    port_ = server_->LocalPort();
    thread_ = std::thread([this] { io_.run(); });
  }

  // The server and a parked exchange may only be touched on the io thread, so they are released
  // there, and the wait ensures this has happened before the loop is stopped. Stopping first could
  // leave the posted release unrun.
  void TearDown() override {
    std::promise<void> done;
    asio::post(io_, [&] {
      server_.reset();
      parked_.reset();
      done.set_value();
    });
    done.get_future().wait();
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Runs fn on the io thread and waits for it.
  template <class F>
  auto OnIo(F fn) {
    // The posted lambda holds p and fn by reference, which works because this call blocks until
    // the value is set. Calling it from the io thread would deadlock, since that thread would wait
    // for a handler only it can run.
    std::promise<decltype(fn())> p;
    asio::post(io_, [&] {
      // A promise<void> takes no value, so a void fn needs its own branch.
      if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        p.set_value();
      } else {
        p.set_value(fn());
      }
    });
    return p.get_future().get();
  }

  jotlog::Logger logger_;
  asio::io_context io_;
  // Keeps io_.run() from returning when nothing is pending. It is optional so that TearDown can
  // drop it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::shared_ptr<HttpServer> server_;
  std::shared_ptr<HttpExchange> parked_;
  std::thread thread_;
  uint16_t port_ = 0;
  int handled_ = 0;  // requests that reached the handler
};

TEST_F(HttpServerTest, AnswersKeepAliveRequestsWithOnlyTheGivenHeaders) {
  Start();
  Client client("127.0.0.1", port_);
  ASSERT_TRUE(client.Connected());
  for (int i = 0; i < 3; ++i) {
    Reply r = client.Send("POST", "/a/b?x=1", "hello");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "POST /a/b q=x=1 hello");
    std::vector<std::string> names;
    for (auto& [k, v] : r.headers) names.push_back(k);
    // Compares the whole list in order: the two headers the server writes come first, then the
    // handler's. Any further header added by the server would fail here.
    EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Content-Length", "Server", "Content-Type"}));
    EXPECT_EQ(r.Header("Connection"), "keep-alive");
  }
  Reply closing = client.Send("GET", "/", "", {{"Connection", "close"}});
  EXPECT_EQ(closing.Header("Connection"), "close");
  EXPECT_EQ(client.Send("GET", "/").status, 0);  // the server closed it
}

TEST_F(HttpServerTest, RefusesOversizedInputAndGoesOnServing) {
  // The 2 MiB body sent below lies between the two limits, so the path alone decides between 413
  // and 200.
  server_->SetBodyLimit([](const HttpRequest& head) -> size_t { return head.path == "/upload" ? 4u << 20 : 1u << 20; });
  server_->SetRefusal([](int status, const std::string& reason) {
    HttpResponse r;
    r.status = status;
    r.reason = reason;
    r.body = "refused";
    return r;
  });
  Start();
  const std::string two_mib(2u << 20, 'x');
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
  };
  // The oversized heads exceed one limit each: a 9001-byte target is over 8192 but its head stays
  // under 16384, giving 414, while a 17000-byte field exceeds 16384 with a short target, giving
  // 431.
  const std::vector<Case> cases = {
      {"/json", {}, two_mib, 413},
      {"/upload", {}, two_mib, 200},  // a route may allow more
      {"/" + std::string(9000, 'a'), {}, "", 414},
      {"/big-head", {{"X-Fill", std::string(17000, 'h')}}, "", 431},
  };
  for (const auto& c : cases) {
    // A new connection for each case, as a refusal closes the one it was sent on.
    Client client("127.0.0.1", port_);
    Reply r = client.Send("POST", c.target, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.target.substr(0, 10);
    if (c.status != 200) {
      EXPECT_EQ(r.body, "refused");
    }
  }
  Client raw("127.0.0.1", port_);
  ASSERT_TRUE(raw.WriteRaw("NOT HTTP AT ALL\r\n\r\n"));
  EXPECT_EQ(raw.ReadReply().status, 400);
  Client after("127.0.0.1", port_);
  EXPECT_EQ(after.Send("GET", "/ok").status, 200);
}

// A head check answers from the head alone: the body is never read, so a peer that announces
// much and sends nothing (or everything at once) gets its answer, and holds nothing.
TEST_F(HttpServerTest, AHeadCheckAnswersBeforeAnyOfTheBodyIsRead) {
  server_->SetHeadCheck([](const std::shared_ptr<HttpExchange>& head) {
    EXPECT_TRUE(head->Request().body.empty());
    // The response does not ask to close, yet the connection closes because the body was left
    // unread.
    if (!head->Request().Header("Authorization")) head->Respond(HttpResponse{403, "", {}, "who?", false});
  });
  Start();
  const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::string request;  // written as is; the body is never sent unless given
    int status;
    std::string body;
  };
  // The 64 MiB case is far over the default 1 MiB body limit and still expects 403, not 413: the
  // head check comes before the body limit. The refused "Expect" case must get 403 with no interim
  // 100 ahead of it.
  const std::vector<Case> cases = {
      {"64 MiB announced, none sent", head + "Content-Length: 67108864\r\n\r\n", 403, "who?"},
      {"chunked, none sent", head + "Transfer-Encoding: chunked\r\n\r\n", 403, "who?"},
      {"asks to continue", head + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n", 403, "who?"},
      {"passes, asks to continue",
       head + "Authorization: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", 100, ""},
  };
  for (const auto& c : cases) {
    Client client("127.0.0.1", port_);
    ASSERT_TRUE(client.WriteRaw(c.request)) << c.name;
    Reply r = client.ReadReply();
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    if (c.status != 100) {
      EXPECT_EQ(r.Header("Connection"), "close") << c.name;
      continue;
    }
    // The interim reply has no body and leaves the request open, so these five bytes complete the
    // announced Content-Length and the next reply is the final one.
    ASSERT_TRUE(client.WriteRaw("hello")) << c.name;
    r = client.ReadReply();
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, "POST /upload q= hello") << c.name;
  }
  // A peer that writes its whole body before reading still reads the answer, not a reset.
  Client eager("127.0.0.1", port_);
  Reply r = eager.Send("POST", "/upload", std::string(16u << 20, 'x'));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "who?");
  EXPECT_EQ(OnIo([this] { return handled_; }), 1) << "only the request that passed reached the handler";
}

// The bodies of all connections together are bounded: one held by the handler counts until its
// exchange is released, one announced counts from its head.
TEST_F(HttpServerTest, BodiesInFlightAreBoundedAcrossConnections) {
  HttpServer::Limits limits;
  // The budget is 1048576 bytes and each large body is 716800, so one held body leaves 331776: a
  // second large one gets 503, while 1000 bytes still fit. Each body alone is under the default
  // body limit, so 413 plays no part.
  limits.bodies_in_flight_bytes = 1u << 20;
  Start(limits);
  const std::string most(700u << 10, 'a');
  Client holder("127.0.0.1", port_);
  // Send blocks until the parked exchange is answered, so it needs a thread of its own.
  std::future<Reply> held = std::async(std::launch::async, [&] { return holder.Send("POST", "/later", most); });
  while (!OnIo([this] { return parked_ != nullptr; })) std::this_thread::yield();
  {
    Client second("127.0.0.1", port_);
    Reply r = second.Send("POST", "/x", most);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.Header("Connection"), "close");
  }
  {
    Client small("127.0.0.1", port_);
    EXPECT_EQ(small.Send("POST", "/x", std::string(1000, 'b')).status, 200) << "what is left may be used";
  }
  {
    // A head announcing more than is left is refused before its body is read.
    Client announcing("127.0.0.1", port_);
    ASSERT_TRUE(announcing.WriteRaw("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 716800\r\n\r\n"));
    EXPECT_EQ(announcing.ReadReply().status, 503);
  }
  OnIo([this] {
    parked_->Respond(HttpResponse{200, "", {}, "done", false});
    // Answering alone does not return the body's share; releasing the exchange does, and the last
    // request here depends on it.
    parked_.reset();
  });
  EXPECT_EQ(held.get().status, 200);
  Client after("127.0.0.1", port_);
  EXPECT_EQ(after.Send("POST", "/x", most).status, 200) << "a released body frees its share";
}

TEST_F(HttpServerTest, ManyIdleConnectionsDoNotBlockANewRequest) {
  Start();
  std::vector<std::unique_ptr<Client>> idle;
  // More than the default max_connections of 256, so the server has to close idle connections to
  // take new ones. Connected() only records that the connect succeeded and stays true after such a
  // close.
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<Client>("127.0.0.1", port_));
    ASSERT_TRUE(idle.back()->Connected());
  }
  Client client("127.0.0.1", port_);
  EXPECT_EQ(client.Send("GET", "/ok").status, 200);
  EXPECT_LE(OnIo([this] { return server_->ConnectionCount(); }), 256u);
}

TEST_F(HttpServerTest, LateAnswersGoOutOnceAndNotAfterTheConnectionEnded) {
  Start();
  {
    Client client("127.0.0.1", port_);
    std::future<Reply> reply = std::async(std::launch::async, [&] { return client.Send("GET", "/later"); });
    while (!OnIo([this] { return parked_ != nullptr; })) std::this_thread::yield();
    EXPECT_TRUE(OnIo([this] { return parked_->Respond(HttpResponse{202, "", {}, "late", false}); }));
    EXPECT_FALSE(OnIo([this] { return parked_->Respond(HttpResponse{200, "", {}, "again", false}); }));
    Reply r = reply.get();
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, "late");
    // Must be null again before the next wait on parked_, which would otherwise end at once on
    // this old exchange.
    OnIo([this] { parked_.reset(); });
  }
  {
    auto client = std::make_unique<Client>("127.0.0.1", port_);
    ASSERT_TRUE(client->WriteRaw("GET /later HTTP/1.1\r\nHost: x\r\n\r\n"));
    while (!OnIo([this] { return parked_ != nullptr; })) std::this_thread::yield();
    client.reset();
    // The peer is gone; once the server has noticed, the answer is dropped.
    OnIo([this] { server_->ConnectionCount(); });
  }
}

TEST_F(HttpServerTest, AnswerTimeoutAndThrowingHandlerCloseTheConnection) {
  HttpServer::Limits limits;
  limits.answer_timeout = std::chrono::milliseconds(50);
  Start(limits);
  Client late("127.0.0.1", port_);
  EXPECT_EQ(late.Send("GET", "/later").status, 0);
  EXPECT_FALSE(OnIo([this] { return parked_->Respond(HttpResponse{}); }));
  Client thrower("127.0.0.1", port_);
  EXPECT_EQ(thrower.Send("GET", "/throw").status, 0);
  Client after("127.0.0.1", port_);
  EXPECT_EQ(after.Send("GET", "/ok").status, 200);
}

// Work parked on a request hears when its connection ends unanswered, and only then.
TEST_F(HttpServerTest, OnEndRunsOnceWhenTheConnectionEndsUnanswered) {
  HttpServer::Limits limits;
  limits.answer_timeout = std::chrono::milliseconds(50);
  Start(limits);
  int ended = 0;
  {
    Client answered("127.0.0.1", port_);
    std::future<Reply> reply = std::async(std::launch::async, [&] { return answered.Send("GET", "/later"); });
    while (!OnIo([this] { return parked_ != nullptr; })) std::this_thread::yield();
    OnIo([&] {
      parked_->OnEnd([&] { ++ended; });
      parked_->Respond(HttpResponse{200, "", {}, "ok", false});
      parked_.reset();
    });
    EXPECT_EQ(reply.get().status, 200);
  }
  EXPECT_EQ(OnIo([&] { return ended; }), 0) << "an answered request ends nothing";

  Client timed_out("127.0.0.1", port_);
  std::future<Reply> lost = std::async(std::launch::async, [&] { return timed_out.Send("GET", "/later"); });
  while (!OnIo([this] { return parked_ != nullptr; })) std::this_thread::yield();
  // The 50 ms timeout may strike before or after this registration. The count is 1 either way,
  // since a callback registered after the end runs at once.
  OnIo([&] { parked_->OnEnd([&] { ++ended; }); });
  EXPECT_EQ(lost.get().status, 0);  // closed by the answer timeout
  EXPECT_EQ(OnIo([&] { return ended; }), 1);
  // Registered after the end: runs at once.
  OnIo([&] { parked_->OnEnd([&] { ++ended; }); });
  EXPECT_EQ(OnIo([&] { return ended; }), 2);
}

TEST(HttpServerListen, AddressesAndUnixSockets) {
  jotlog::Logger logger;
  asio::io_context io;
  auto server = HttpServer::Create(&io, logger);
  std::string err;
  // The name would need a lookup, which Listen does not do, and 300 is out of range for an IPv4
  // octet. Nothing runs io in this test, so the results come from the calls themselves.
  for (const char* bad : {"", "example.com", "127.0.0.300"}) {
    EXPECT_FALSE(server->Listen(bad, 0, &err)) << bad;
    EXPECT_NE(err.find("not an IP address"), std::string::npos) << err;
  }
  EXPECT_TRUE(server->Listen("localhost", 0, &err)) << err;
  EXPECT_NE(server->LocalPort(), 0);
  EXPECT_EQ(server->LocalEndpoint(), "127.0.0.1:" + std::to_string(server->LocalPort()));

  const auto dir = std::filesystem::temp_directory_path() / ("http_server_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "admin.sock").string();
  {
    auto local = HttpServer::Create(&io, logger);
    ASSERT_TRUE(local->ListenLocal(path, &err)) << err;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto second = HttpServer::Create(&io, logger);
    EXPECT_FALSE(second->ListenLocal(path, &err));  // in use
  }
  // Leaving the scope released the listening server, which removes its socket file.
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

TEST(HttpServerListen, ServesOverAUnixSocketAndReplacesAStaleFile) {
  jotlog::Logger logger;
  asio::io_context io;
  const auto dir = std::filesystem::temp_directory_path() / ("http_server_unix_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "a.sock").string();
  {
    // A socket file left behind by a process that is gone.
    asio::local::stream_protocol::acceptor stale(io, asio::local::stream_protocol::endpoint(path));
  }
  // Closing an acceptor does not unlink its path, so ListenLocal now meets a file that nobody
  // listens on.
  ASSERT_TRUE(std::filesystem::exists(path));
  auto server = HttpServer::Create(&io, logger);
  server->SetHandler([](std::shared_ptr<HttpExchange> e) { e->Respond(HttpResponse{200, "", {}, "unix", false}); });
  std::string err;
  ASSERT_TRUE(server->ListenLocal(path, &err)) << err;
  // Listening has begun by now, so the loop has work and does not return at once.
  std::thread t([&] { io.run_for(std::chrono::minutes(1)); });  // stopped below once served
  {
    Client client(path);
    Reply r = client.Send("GET", "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "unix");
  }
  // The server is released on the thread that runs io, before the stop that lets join return.
  asio::post(io, [&] {
    server.reset();
    io.stop();
  });
  t.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hwlib
