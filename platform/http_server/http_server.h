// HTTP/1.1 server over TCP or a unix stream socket, on Boost.Beast.
//
// The server reads one request at a time per connection (no pipelining), hands it to the
// handler as an HttpExchange and sends the answer the handler gives through it, now or
// later. Everything runs on the thread that runs the io_context given to Create, and so
// must every call into the server and its exchanges.
//
// Transport rules, each bounded so a peer cannot grow our memory or hold a slot for ever:
//   - the request head (request line and header fields) is at most Limits::header_bytes
//     (431 otherwise), the target at most Limits::target_bytes (414);
//   - a HeadCheck may answer a request from its head alone (a credential check), before
//     any of its body is read or held;
//   - the body is at most what BodyLimit allows for that request (413 otherwise, before
//     the body is read);
//   - the bodies of all connections together hold at most Limits::bodies_in_flight_bytes
//     (503 otherwise, before the body is read): a body counts from its head until its
//     exchange is released, at its declared length (a chunked one at its BodyLimit);
//   - a request must arrive within Limits::read_timeout; a kept-alive connection idle that
//     long is closed;
//   - an answer must be given within Limits::answer_timeout, else the connection closes
//     without one;
//   - at Limits::max_connections a new connection closes the longest-idle one.
// A request the transport refuses itself is answered with the Refusal response (by default a
// plain empty body) and the connection then closes; so does a request answered before its
// body was read. A request sent with "Expect: 100-continue" gets the interim answer once its
// head has passed every check.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}

namespace hwlib {

struct HttpRequest {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // the target up to '?'
  std::string query;   // the text after '?', empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  bool keep_alive = true;  // what the request asks for (HTTP version and "Connection")
  std::string remote;      // "a.b.c.d:port", "[v6]:port" or "local:0"

  // The value of the first header of that name (compared case-insensitively), or null.
  const std::string* Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string reason;  // empty: the standard phrase of the status
  // Sent in this order, after "Connection" and "Content-Length", which the server writes.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;   // not sent for 204 and 304
  bool close = false;  // close the connection after this answer
};

// One request and its single answer.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual const HttpRequest& Request() const = 0;
  // Sends the answer. False, and nothing sent, when the request was answered already or its
  // connection has ended (closed by the peer or timed out).
  virtual bool Respond(HttpResponse response) = 0;
  virtual bool Answered() const = 0;
  // Runs callback once when the connection ends (closed by the peer, timed out or the server
  // released) before this request was answered; at once when it has ended already. Replaces
  // an earlier callback; an answer drops it. For work parked on the request.
  virtual void OnEnd(std::function<void()> callback) = 0;
};

class HttpServer {
 public:
  using Handler = std::function<void(std::shared_ptr<HttpExchange>)>;
  // The largest body allowed for a request, given its head (body still empty).
  using BodyLimit = std::function<size_t(const HttpRequest& head)>;
  // The answer to a request the transport refuses (status 400, 413, 414, 431 or 503).
  using Refusal = std::function<HttpResponse(int status, const std::string& reason)>;
  // Sees each request when its head has arrived, before any of its body is read: the
  // exchange's request has an empty body. Answering through it (before returning) refuses
  // the request; the body is then never read and the connection closes after the answer.
  // Left unanswered, the request goes on to its body and the Handler.
  using HeadCheck = std::function<void(const std::shared_ptr<HttpExchange>& head)>;

  struct Limits {
    size_t header_bytes = 16u << 10;
    size_t target_bytes = 8u << 10;
    size_t body_bytes = 1u << 20;  // used when no BodyLimit is set
    std::chrono::milliseconds read_timeout{60000};
    std::chrono::milliseconds answer_timeout{100000};
    size_t max_connections = 256;
    size_t bodies_in_flight_bytes = 256u << 20;
  };

  // A server whose sockets and handler run on io; logs through a clone of logger.
  static std::shared_ptr<HttpServer> Create(boost::asio::io_context* io, jotlog::Logger& logger);

  // Releasing the server stops listening, removes its unix socket file and drops every
  // connection; exchanges still held answer false from then on.
  virtual ~HttpServer() = default;

  // Set these before listening. A handler that throws has its connection closed.
  virtual void SetHandler(Handler handler) = 0;
  virtual void SetBodyLimit(BodyLimit limit) = 0;
  virtual void SetHeadCheck(HeadCheck check) = 0;
  virtual void SetRefusal(Refusal refusal) = 0;
  virtual void SetLimits(const Limits& limits) = 0;

  // Listens on an IPv4 or IPv6 address literal, or "localhost" / "ip6-localhost" (127.0.0.1
  // and ::1); no other name is resolved. Port 0 picks a free port (see LocalPort). False,
  // with the reason in *err, when the address is not valid or cannot be bound.
  virtual bool Listen(const std::string& address, uint16_t port, std::string* err) = 0;
  // Listens on a unix stream socket at path, mode 0600. A socket file left by an earlier run
  // is replaced; anything else there, or a socket still in use, fails with the reason.
  virtual bool ListenLocal(const std::string& path, std::string* err) = 0;

  // The port of the TCP listener; 0 when there is none.
  virtual uint16_t LocalPort() const = 0;
  // "address:port" of the TCP listener, or the socket path.
  virtual std::string LocalEndpoint() const = 0;
  // Connections open now.
  virtual size_t ConnectionCount() const = 0;
};

}  // namespace hwlib
