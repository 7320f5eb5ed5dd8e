/*
 * Runs a blocking accept loop on one thread and serves accepted connections on threads of their
 * own. The route table, the recorded requests and the two flags are shared under one mutex, and
 * one condition variable announces both new requests and changes of the flags. A request is
 * recorded before its route is looked up, so a test can wait for its arrival and then release the
 * held answer. Destruction sets the stop flag, wakes the waiters, and joins the accept thread
 * before the connection threads.
 */
#include "foundation/http_test_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace lm {

namespace foundation_test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct TestHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::thread accept_thread;
  // Only the accept thread appends here. The destructor walks it without the mutex, which works
  // because it has joined that thread first.
  std::vector<std::thread> connections;

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Response> routes;
  std::vector<Request> requests;
  bool released = false;
  bool stopping = false;

  void AcceptLoop() {
    while (true) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      // Taken after accept returns, so that requests and routes stay reachable while the loop
      // blocks.
      std::lock_guard lock(mutex);
      // Tested before ec, so the destructor's wake-up ends the loop even when accept reports an
      // error.
      if (stopping) return;
      if (ec) continue;
      connections.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
    }
  }

  void Serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) return;

    Response canned;
    {
      std::unique_lock lock(mutex);
      requests.push_back(Request{std::string(request.method_string()), std::string(request.target()),
                                 request.body(), std::string(request[http::field::content_type]),
                                 std::chrono::steady_clock::now()});
      changed.notify_all();
      auto it = routes.find(std::string(request.target()));
      if (it == routes.end()) {
        canned.status = 404;
        canned.body = "<html><body>no such page</body></html>";
        canned.content_type = "text/html";
      } else {
        // A copy: the answer is written after the mutex is released, and a later Route call does
        // not change an answer already held.
        canned = it->second;
      }
      // The wait gives up the mutex, so other requests can still arrive. Nothing resets released,
      // so after Release later held routes answer at once.
      if (canned.hold) changed.wait(lock, [this] { return released || stopping; });
    }

    http::response<http::string_body> response{static_cast<http::status>(canned.status), request.version()};
    response.set(http::field::content_type, canned.content_type);
    if (!canned.location.empty()) response.set(http::field::location, canned.location);
    response.body() = canned.body;
    response.keep_alive(false);
    // Derives Content-Length from the body, so it has to follow the assignment of the body.
    response.prepare_payload();
    http::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last: the loop needs the listening acceptor, and Url needs the port chosen by the
  // system for port 0.
  impl_->accept_thread = std::thread([this] { impl_->AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  // A connection of our own wakes the blocking accept.
  {
    asio::io_context io;
    tcp::socket poke(io);
    boost::system::error_code ec;
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  impl_->accept_thread.join();
  for (auto& connection : impl_->connections) connection.join();
}

std::string TestHttpServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + target;
}

int TestHttpServer::Port() const { return impl_->port; }

void TestHttpServer::Route(const std::string& target, Response response) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[target] = std::move(response);
}

std::vector<TestHttpServer::Request> TestHttpServer::Requests() {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

bool TestHttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

void TestHttpServer::Release() {
  std::lock_guard lock(impl_->mutex);
  impl_->released = true;
  impl_->changed.notify_all();
}

}  // namespace foundation_test

}  // namespace lm
