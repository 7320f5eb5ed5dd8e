// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for the tests: answers each
// connection's single request from a table of canned responses and records what it got.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lm {

namespace foundation_test {

class TestHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::string body;
    std::string content_type;
    std::chrono::steady_clock::time_point at;
  };
  struct Response {
    Response(int status = 200, std::string body = {}, std::string content_type = "application/json",
             std::string location = {}, bool hold = false)
        : status(status), body(std::move(body)), content_type(std::move(content_type)),
          location(std::move(location)), hold(hold) {}
    int status;
    std::string body;
    std::string content_type;
    std::string location;  // sent as Location when non-empty
    bool hold;             // answer only after Release() or shutdown
  };

  TestHttpServer();
  ~TestHttpServer();

  std::string Url(const std::string& target) const;
  int Port() const;
  // Unknown targets get 404 with an HTML body.
  void Route(const std::string& target, Response response);
  std::vector<Request> Requests();
  // Waits until at least n requests arrived; false after `timeout`.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout);
  // Lets held responses go.
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace foundation_test

}  // namespace lm
