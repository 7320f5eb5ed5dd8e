#include "http_server/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <map>
#include <optional>

#include "http_server/http_fields.h"
#include "listener/listener.h"

namespace hwlib {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using Tcp = asio::ip::tcp;
using Local = asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;

std::string EndpointText(const Tcp::endpoint& e) {
  auto address = e.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(e.port());
  return address.to_string() + ":" + std::to_string(e.port());
}
std::string EndpointText(const Local::endpoint&) { return "local:0"; }

// The body bytes that all connections hold. Single-threaded, like the rest of the server.
struct BodyBudget {
  size_t used = 0;
};

// One request body's share of the budget, returned when the body is released.
class BodyCredit {
 public:
  BodyCredit(std::shared_ptr<BodyBudget> budget, size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {
    budget_->used += bytes_;
  }
  ~BodyCredit() { budget_->used -= bytes_; }
  BodyCredit(const BodyCredit&) = delete;
  BodyCredit& operator=(const BodyCredit&) = delete;

 private:
  std::shared_ptr<BodyBudget> budget_;
  size_t bytes_;
};

struct Core;

// What the server needs of a connection, whatever its socket type.
class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  virtual void Close() = 0;
  Clock::time_point idle_since = Clock::now();
  bool handling = false;  // a request is with the handler
};

struct Core : std::enable_shared_from_this<Core> {
  Core(asio::io_context& io, jotlog::Logger& parent) : io(io), logger(parent.With("c3", "http_server").Clone()) {}

  asio::io_context& io;
  jotlog::Logger logger;
  HttpServer::Handler handler;
  HttpServer::BodyLimit body_limit;
  HttpServer::HeadCheck head_check;
  HttpServer::Refusal refusal;
  HttpServer::Limits limits;
  std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>();
  bool stopped = false;
  uint64_t next_id = 1;
  std::map<uint64_t, std::shared_ptr<ConnectionBase>> connections;
  Listeners listeners;

  template <class Acceptor>
  void Accept(Acceptor* acceptor);
  void MakeRoom();
  void Shutdown();
};

template <class Protocol>
class Connection final : public ConnectionBase, public std::enable_shared_from_this<Connection<Protocol>> {
 public:
  using Stream = beast::basic_stream<Protocol>;

  Connection(std::shared_ptr<Core> core, uint64_t id, typename Protocol::socket socket, std::string remote)
      : core_(core), id_(id), stream_(std::move(socket)), remote_(std::move(remote)), answer_timer_(core->io) {}

  void Start() { ReadHead(); }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    credit_.reset();
    answer_timer_.cancel();
    if (handling && on_end_) {
      auto on_end = std::move(on_end_);
      on_end_ = nullptr;
      on_end();
    }
    error_code ignored;
    stream_.socket().shutdown(asio::socket_base::shutdown_both, ignored);
    stream_.socket().close(ignored);
    if (auto core = core_.lock()) core->connections.erase(id_);
  }

  // Called by the exchange; false when this request cannot be answered any more.
  bool Respond(uint64_t serial, HttpResponse response) {
    if (closed_ || serial != serial_ || !handling) return false;
    handling = false;
    on_end_ = nullptr;
    answer_timer_.cancel();
    const bool close = !keep_alive_ || response.close;
    Write(std::move(response), close);
    return true;
  }

  bool Open(uint64_t serial) const { return !closed_ && serial == serial_ && handling; }

  // False when the request of serial can no longer be answered (callback not kept).
  bool KeepOnEnd(uint64_t serial, std::function<void()> callback) {
    if (!Open(serial)) return false;
    on_end_ = std::move(callback);
    return true;
  }

 private:
  class Exchange final : public HttpExchange {
   public:
    Exchange(std::weak_ptr<Connection> connection, uint64_t serial, HttpRequest request,
             std::shared_ptr<BodyCredit> credit)
        : connection_(std::move(connection)),
          serial_(serial),
          request_(std::move(request)),
          credit_(std::move(credit)) {}
    const HttpRequest& Request() const override { return request_; }
    bool Respond(HttpResponse response) override {
      if (answered_) return false;
      auto connection = connection_.lock();
      if (!connection || !connection->Open(serial_)) return false;
      answered_ = true;
      return connection->Respond(serial_, std::move(response));
    }
    bool Answered() const override { return answered_; }
    void OnEnd(std::function<void()> callback) override {
      if (answered_ || !callback) return;
      auto connection = connection_.lock();
      if (!connection || !connection->KeepOnEnd(serial_, callback)) callback();
    }

   private:
    std::weak_ptr<Connection> connection_;
    uint64_t serial_;
    HttpRequest request_;
    std::shared_ptr<BodyCredit> credit_;  // the body's bytes, counted while it lives
    bool answered_ = false;
  };

  void ReadHead() {
    auto core = core_.lock();
    if (!core || closed_) return;
    idle_since = Clock::now();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core->limits.header_bytes));
    // The head is judged first (route-specific limit, 413 before any body byte is read).
    parser_->body_limit(boost::none);
    stream_.expires_after(core->limits.read_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(error_code ec) {
    if (closed_) return;
    auto core = core_.lock();
    if (!core) return;
    if (ec) {
      if (ec == http::error::header_limit) return Refuse(*core, 431, "Request Header Fields Too Large");
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
          ec == asio::error::connection_reset || ec == asio::error::eof) {
        return Close();
      }
      return Refuse(*core, 400, "Bad Request");
    }
    auto& head = parser_->get();
    if (head.target().size() > core->limits.target_bytes) return Refuse(*core, 414, "URI Too Long");
    request_ = HttpRequest{};
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    const size_t q = request_.target.find('?');
    request_.path = request_.target.substr(0, q);
    if (q != std::string::npos) request_.query = request_.target.substr(q + 1);
    for (const auto& field : head) {
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request_.keep_alive = head.keep_alive();
    request_.remote = remote_;
    if (core->head_check && CheckHead(*core)) return;
    const size_t limit = core->body_limit ? core->body_limit(request_) : core->limits.body_bytes;
    const auto length = parser_->content_length();
    if (length && *length > limit) return Refuse(*core, 413, "Payload Too Large");
    // The string body reserves its declared length at once; a chunked one may grow to the limit.
    const size_t hold = length ? static_cast<size_t>(*length) : (parser_->is_done() ? 0 : limit);
    const size_t cap = core->limits.bodies_in_flight_bytes;
    if (hold > 0 && (core->budget->used > cap || hold > cap - core->budget->used)) {
      core->logger.With("fun", "ReadBody").With("remote", remote_).With("bytes", static_cast<unsigned long>(hold))
          .Warning("request bodies in flight at their bound");
      return Refuse(*core, 503, "Service Unavailable");
    }
    credit_ = std::make_shared<BodyCredit>(core->budget, hold);
    parser_->body_limit(limit);
    const std::string* expect = request_.Header("Expect");
    if (!parser_->is_done() && expect && EqualsNoCase(*expect, "100-continue")) {
      auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(stream_, *interim, [self = this->shared_from_this(), interim](error_code ec, size_t) {
        if (self->closed_) return;
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  // Runs the head check; true when it answered (the answer closes the connection).
  bool CheckHead(Core& core) {
    ++serial_;
    handling = true;
    keep_alive_ = false;
    auto head = std::make_shared<Exchange>(this->weak_from_this(), serial_, request_, nullptr);
    try {
      core.head_check(head);
    } catch (const std::exception& e) {
      core.logger.With("fun", "CheckHead").With("error", e.what()).Error("error while checking a request head");
      Close();
      return true;
    }
    if (head->Answered() || closed_) return true;
    handling = false;
    on_end_ = nullptr;
    return false;
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(error_code ec) {
    if (closed_) return;
    auto core = core_.lock();
    if (!core) return;
    if (ec) {
      if (ec == http::error::body_limit) return Refuse(*core, 413, "Payload Too Large");
      if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
        return Close();
      }
      return Refuse(*core, 400, "Bad Request");
    }
    stream_.expires_never();
    request_.body = parser_->release().body();
    keep_alive_ = request_.keep_alive;
    handling = true;
    ++serial_;
    answer_timer_.expires_after(core->limits.answer_timeout);
    answer_timer_.async_wait([weak = this->weak_from_this(), serial = serial_](error_code wait_ec) {
      auto self = weak.lock();
      if (wait_ec || !self || self->serial_ != serial || !self->handling) return;
      if (auto c = self->core_.lock()) {
        c->logger.With("fun", "Answer").With("remote", self->remote_).Warning("request not answered in time");
      }
      self->Close();
    });
    auto exchange = std::make_shared<Exchange>(this->weak_from_this(), serial_, std::move(request_), std::move(credit_));
    if (!core->handler) {
      exchange->Respond(HttpResponse{404, "", {}, "", false});
      return;
    }
    try {
      core->handler(exchange);
    } catch (const std::exception& e) {
      core->logger.With("fun", "Handle").With("error", e.what()).Error("error while handling request");
      Close();
    }
  }

  void Refuse(Core& core, int status, const char* reason) {
    HttpResponse response;
    if (core.refusal) {
      response = core.refusal(status, reason);
    } else {
      response.status = status;
      response.reason = reason;
    }
    handling = false;
    credit_.reset();
    Write(std::move(response), true);
  }

  void Write(HttpResponse response, bool close) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(static_cast<unsigned>(response.status));
    if (!response.reason.empty()) res->reason(response.reason);
    res->set(http::field::connection, close ? "close" : "keep-alive");
    const bool no_body = response.status == 204 || response.status == 304;
    if (!no_body) {
      res->set(http::field::content_length, std::to_string(response.body.size()));
      res->body() = std::move(response.body);
    }
    for (auto& [name, value] : response.headers) res->insert(name, value);
    if (auto core = core_.lock()) stream_.expires_after(core->limits.read_timeout);
    http::async_write(stream_, *res, [self = this->shared_from_this(), res, close](error_code ec, size_t) {
      if (self->closed_) return;
      if (ec || close) return self->Close();
      self->ReadHead();
    });
  }

  std::weak_ptr<Core> core_;
  uint64_t id_;
  Stream stream_;
  std::string remote_;
  asio::steady_timer answer_timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  uint64_t serial_ = 0;
  bool keep_alive_ = true;
  bool closed_ = false;
  std::shared_ptr<BodyCredit> credit_;  // the share of the body being read
  std::function<void()> on_end_;  // of the request being handled
};

template <class Acceptor>
void Core::Accept(Acceptor* acceptor) {
  using Protocol = typename Acceptor::protocol_type;
  acceptor->async_accept([self = shared_from_this(), acceptor](error_code ec, typename Protocol::socket socket) {
    if (self->stopped) return;
    if (ec) {
      if (AcceptAgainLater(ec, self->io.get_executor(), std::chrono::milliseconds(100), [self, acceptor] {
            if (!self->stopped) self->Accept(acceptor);
          })) {
        self->logger.With("fun", "Accept").With("error", ec.message()).Warning("accept failed");
      }
      return;
    }
    error_code endpoint_ec;
    auto remote = socket.remote_endpoint(endpoint_ec);
    if (!endpoint_ec) {
      if constexpr (std::is_same_v<Protocol, Tcp>) socket.set_option(Tcp::no_delay(true), endpoint_ec);
      self->MakeRoom();
      const uint64_t id = self->next_id++;
      auto connection = std::make_shared<Connection<Protocol>>(self, id, std::move(socket), EndpointText(remote));
      self->connections.emplace(id, connection);
      connection->Start();
    }
    self->Accept(acceptor);
  });
}

// At the cap, the connection idle longest goes (one waiting for its next request before one
// whose request is with the handler).
void Core::MakeRoom() {
  while (connections.size() >= limits.max_connections && !connections.empty()) {
    std::shared_ptr<ConnectionBase> oldest;
    for (auto& [id, c] : connections) {
      if (!oldest || (oldest->handling && !c->handling) ||
          (oldest->handling == c->handling && c->idle_since < oldest->idle_since)) {
        oldest = c;
      }
    }
    oldest->Close();
  }
}

void Core::Shutdown() {
  stopped = true;
  handler = nullptr;
  head_check = nullptr;
  listeners.Close();
  auto ending = std::move(connections);
  connections.clear();
  for (auto& [id, connection] : ending) connection->Close();
}

class HttpServerImpl final : public HttpServer {
 public:
  HttpServerImpl(asio::io_context& io, jotlog::Logger& logger) : core_(std::make_shared<Core>(io, logger)) {}
  ~HttpServerImpl() override { core_->Shutdown(); }

  void SetHandler(Handler handler) override { core_->handler = std::move(handler); }
  void SetBodyLimit(BodyLimit limit) override { core_->body_limit = std::move(limit); }
  void SetHeadCheck(HeadCheck check) override { core_->head_check = std::move(check); }
  void SetRefusal(Refusal refusal) override { core_->refusal = std::move(refusal); }
  void SetLimits(const Limits& limits) override { core_->limits = limits; }

  bool Listen(const std::string& address, uint16_t port, std::string* err) override {
    std::string literal = address;
    if (address == "localhost") literal = "127.0.0.1";
    if (address == "ip6-localhost") literal = "::1";
    error_code ec;
    const auto ip = asio::ip::make_address(literal, ec);
    const std::string where = address + ":" + std::to_string(port);
    if (ec) return Refuse("Listen", "cannot listen on " + where + ": not an IP address", err);
    Tcp::acceptor* acceptor = core_->listeners.ListenTcp(core_->io.get_executor(), Tcp::endpoint(ip, port), ec);
    if (!acceptor) return Refuse("Listen", "cannot listen on " + where + ": " + ec.message(), err);
    core_->Accept(acceptor);
    return true;
  }

  bool ListenLocal(const std::string& path, std::string* err) override {
    std::string why;
    Local::acceptor* acceptor = core_->listeners.ListenLocal(core_->io.get_executor(), path, &why);
    if (!acceptor) return Refuse("ListenLocal", why, err);
    core_->Accept(acceptor);
    return true;
  }

  uint16_t LocalPort() const override {
    auto endpoint = core_->listeners.FirstTcpEndpoint();
    return endpoint ? endpoint->port() : 0;
  }

  std::string LocalEndpoint() const override {
    std::string path = core_->listeners.FirstLocalPath();
    if (!path.empty()) return path;
    auto endpoint = core_->listeners.FirstTcpEndpoint();
    return endpoint ? EndpointText(*endpoint) : "";
  }

  size_t ConnectionCount() const override { return core_->connections.size(); }

 private:
  bool Refuse(const char* fun, const std::string& why, std::string* err) {
    core_->logger.With("fun", fun).Error(why);
    if (err) *err = why;
    return false;
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

const std::string* HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return &value;
  }
  return nullptr;
}

std::shared_ptr<HttpServer> HttpServer::Create(boost::asio::io_context* io, jotlog::Logger& logger) {
  return std::make_shared<HttpServerImpl>(*io, logger);
}

}  // namespace hwlib
