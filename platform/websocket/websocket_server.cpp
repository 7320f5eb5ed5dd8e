#include "websocket/websocket_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <deque>
#include <exception>
#include <optional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "listener/listener.h"

namespace hwlib {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using boost::system::error_code;
using Tcp = asio::ip::tcp;
using Local = asio::local::stream_protocol;

// Pause before accepting again after a failed accept (out of descriptors, say), so a
// persistent failure does not spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

std::string EndpointText(const Tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string port = std::to_string(endpoint.port());
  return address.is_v4() ? address.to_string() + ":" + port : "[" + address.to_string() + "]:" + port;
}

std::string EndpointText(const Local::endpoint&) { return "local:0"; }

// The peer's address alone (IPv4-mapped peers as IPv4), the key of the per-address cap.
std::string AddressText(const Tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

// What the server needs of a session, whatever its socket.
class SessionBase : public WebsocketSession {
 public:
  // Reads the handshake request.
  virtual void Start() = 0;
  // Drops the connection without calling any handler: the server is going away.
  virtual void Discard() = 0;

  // The peer address counted against the per-address cap; empty when not counted.
  std::string counted_address;
};

// A unix socket file this server created, to be removed at shutdown if it is still ours.
// State shared by the server object, its accept loops and its sessions. The accept loops
// and sessions hold it, so it outlives the server object until they have finished.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(asio::io_context& io, jotlog::Logger& logger, int io_threads, bool handlers_on_sockets)
      : io(io), logger(logger.With("c3", "websocket").Clone()), handlers_on_sockets(handlers_on_sockets) {
    if (io_threads > 0) {
      own_net = std::make_unique<asio::io_context>(io_threads);
      net_work.emplace(own_net->get_executor());
      for (int i = 0; i < io_threads; ++i) threads.emplace_back([this] { own_net->run(); });
    }
  }
  bool Threaded() const { return own_net != nullptr; }
  // A logger of its own for one record: records are written from the socket threads too,
  // and the shared one is only ever cloned.
  jotlog::Logger Log() {
    std::lock_guard<std::mutex> lock(log_mu);
    return logger.Clone();
  }
  // The context of the sockets: the handlers' own, or the server's socket threads.
  asio::io_context& Net() { return own_net ? *own_net : io; }
  // Runs fn where the handlers run: at once without socket threads or with handlers on
  // them, else posted to io. A handler after the server went away does nothing.
  template <class Fn>
  void Deliver(Fn fn) {
    if (!Threaded()) return fn();
    if (handlers_on_sockets) {
      if (!stopped) fn();
      return;
    }
    asio::post(io, [self = shared_from_this(), fn = std::move(fn)]() mutable {
      if (!self->stopped) fn();
    });
  }

  template <class Acceptor>
  void Accept(Acceptor* acceptor);
  void Remove(SessionBase* session);
  // Counts a new TCP peer at address; false (the caller drops it) when the address is at its cap.
  bool Admit(const std::string& address);
  void Shutdown();

  asio::io_context& io;  // where the calls come from (and the handlers run, unless handlers_on_sockets)
  jotlog::Logger logger;
  const bool handlers_on_sockets;  // with socket threads: the handlers run there
  std::mutex log_mu;
  WebsocketServer::Limits limits;
  std::unique_ptr<asio::io_context> own_net;  // with socket threads: their context
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> net_work;
  std::vector<std::thread> threads;
  std::mutex mu;  // sessions and per_address, touched by the socket threads and by io
  WebsocketServer::OpenHandler on_open;
  WebsocketServer::CloseHandler on_close;
  WebsocketServer::MessageHandler on_message;
  Listeners listeners;
  std::unordered_map<SessionBase*, std::shared_ptr<SessionBase>> sessions;
  // Open connections per peer address, and whether a refusal was logged since it was last
  // under its cap (a flood of connects logs once).
  struct AddressCount {
    size_t open = 0;
    bool refusal_logged = false;
  };
  std::unordered_map<std::string, AddressCount> per_address;
  std::atomic<bool> stopped{false};
};

template <class Socket>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Socket>> {
 public:
  Session(std::shared_ptr<Core> core, Socket socket, std::string remote)
      : core_(std::move(core)),
        limits_(core_->limits),
        stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        remote_(std::move(remote)) {}

  const std::string& RemoteEndpoint() const override { return remote_; }
  const std::map<std::string, std::string>& RequestHeaders() const override { return headers_; }

  // Calls from the handlers' thread go to the session's strand when sockets have threads.
  void SendText(const std::string& text) override {
    if (!core_->Threaded()) return DoSendText(std::string(text));
    asio::post(stream_.get_executor(),
               [self = this->shared_from_this(), text]() mutable { self->DoSendText(std::move(text)); });
  }
  void SendTexts(std::vector<std::string> texts) override {
    if (!core_->Threaded()) {
      for (auto& text : texts) DoSendText(std::move(text));
      return;
    }
    asio::post(stream_.get_executor(), [self = this->shared_from_this(), texts = std::move(texts)]() mutable {
      for (auto& text : texts) self->DoSendText(std::move(text));
    });
  }
  void Close() override {
    if (!core_->Threaded()) return DoClose();
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->DoClose(); });
  }
  void SetMaxMessageBytes(size_t bytes) override {
    if (!core_->Threaded()) return DoSetMaxMessageBytes(bytes);
    asio::post(stream_.get_executor(), [self = this->shared_from_this(), bytes] { self->DoSetMaxMessageBytes(bytes); });
  }

  void DoSendText(std::string text) {
    if (finished_ || closing_ || aborted_) return;
    if (queued_bytes_ + text.size() > limits_.max_queued_bytes) {
      core_->Log().With("fun", "SendText")
          .With("remote", remote_)
          .With("queued_bytes", queued_bytes_)
          .With("message_bytes", text.size())
          .Warning("outbound queue over its limit, session closed");
      Abort();
      return;
    }
    queued_bytes_ += text.size();
    queue_.push_back(std::move(text));
    if (!writing_) Write();
  }

  void DoClose() {
    if (finished_ || closing_ || aborted_) return;
    closing_ = true;
    ArmTimer(limits_.handshake_timeout, "close handshake timed out");
    if (!writing_) SendClose();
  }

  void DoSetMaxMessageBytes(size_t bytes) {
    max_message_bytes_ = bytes;
    stream_.read_message_max(bytes);
  }

  void Start() override {
    if (core_->Threaded() && !started_on_strand_) {
      started_on_strand_ = true;
      asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Start(); });
      return;
    }
    ArmTimer(limits_.handshake_timeout, "handshake timed out");
    http::async_read(stream_.next_layer(), buffer_, parser_,
                     [self = this->shared_from_this()](error_code ec, size_t) { self->OnRequest(ec); });
  }

  void Discard() override {
    finished_ = true;
    DropBacklog();
    timer_.cancel();
    error_code ignored;
    stream_.next_layer().close(ignored);
  }

 private:
  std::weak_ptr<WebsocketSession> Self() { return this->shared_from_this(); }

  void OnRequest(error_code ec) {
    if (finished_) return;
    if (ec) return Fail("handshake request unreadable", ec);
    const auto& request = parser_.get();
    // Header names are case-insensitive: known ones take their usual spelling, others
    // the first spelling seen, and repeats are joined.
    std::map<std::string, std::string, beast::iless> headers;
    for (const auto& field : request) {
      beast::string_view name = field.name() == http::field::unknown ? field.name_string() : http::to_string(field.name());
      std::string value(field.value().data(), field.value().size());
      auto [it, fresh] = headers.emplace(std::string(name.data(), name.size()), value);
      if (!fresh) it->second += ", " + value;
    }
    headers_.insert(headers.begin(), headers.end());
    stream_.read_message_max(max_message_bytes_);
    stream_.async_accept(request, [self = this->shared_from_this()](error_code ec) { self->OnAccept(ec); });
  }

  void OnAccept(error_code ec) {
    if (finished_) return;
    if (ec) return Fail("handshake refused", ec);
    timer_.cancel();
    ws::stream_base::timeout timeout{};
    timeout.handshake_timeout = limits_.handshake_timeout;
    timeout.idle_timeout = limits_.idle_timeout;
    timeout.keep_alive_pings = true;
    stream_.set_option(timeout);
    opened_ = true;
    core_->Deliver([core = core_, self = Self()] {
      if (auto handler = core->on_open) handler(self);
    });
    if (finished_) return;
    Read();
  }

  void Read() {
    stream_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
    if (finished_) return;
    if (ec) {
      if (ec == ws::error::message_too_big) {
        core_->Log().With("fun", "OnRead")
            .With("remote", remote_)
            .With("limit", max_message_bytes_)
            .Warning("inbound message over its limit, session closed");
      } else if (ec == beast::error::timeout) {
        core_->Log().With("fun", "OnRead").With("remote", remote_).Warning("idle session did not answer, closed");
      }
      return Finish();
    }
    if (!stream_.got_text()) {
      if (!binary_reported_) {
        core_->Log().With("fun", "OnRead").With("remote", remote_).Warning("binary message ignored");
        binary_reported_ = true;
      }
    } else if (!closing_ && !aborted_) {
      std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      core_->Deliver([core = core_, self = Self(), text = std::move(text)] {
        if (auto handler = core->on_message) handler(self, text);
      });
      if (finished_) return;
    }
    buffer_.consume(buffer_.size());
    Read();
  }

  void Write() {
    writing_ = true;
    in_flight_ = std::move(queue_.front());
    queue_.pop_front();
    stream_.text(true);
    stream_.async_write(asio::buffer(in_flight_),
                        [self = this->shared_from_this()](error_code ec, size_t) { self->OnWrite(ec); });
  }

  void OnWrite(error_code ec) {
    writing_ = false;
    queued_bytes_ -= in_flight_.size();
    in_flight_ = std::string();
    if (finished_) return;
    if (ec) return Abort();  // the pending read then ends the session
    if (aborted_) return;
    if (!queue_.empty()) return Write();
    if (closing_) SendClose();
  }

  void SendClose() {
    stream_.async_close(ws::close_code::normal, [self = this->shared_from_this()](error_code ec) {
      if (ec && !self->finished_) self->Abort();
    });
  }

  // Closes the socket: every pending operation fails, and the read's failure finishes
  // the session (a handshake in progress fails the same way).
  void Abort() {
    aborted_ = true;
    DropBacklog();
    error_code ignored;
    stream_.next_layer().close(ignored);
  }

  // Drops the messages not yet started; the one being written stays until its write ends,
  // since the write still reads it.
  void DropBacklog() {
    queue_.clear();
    queued_bytes_ = in_flight_.size();
  }

  void ArmTimer(std::chrono::milliseconds after, const char* what) {
    timer_.expires_after(after);
    timer_.async_wait([self = this->shared_from_this(), what](error_code ec) {
      if (ec || self->finished_ || self->aborted_) return;
      self->core_->Log().With("fun", "OnTimer").With("remote", self->remote_).Warning(what);
      self->Abort();
    });
  }

  void Fail(const char* what, error_code ec) {
    if (!aborted_) {
      core_->Log().With("fun", "Handshake")
          .With("remote", remote_)
          .With("error", ec.message())
          .Warning(what);
    }
    Finish();
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    auto keep_alive = this->shared_from_this();
    timer_.cancel();
    if (opened_) {
      core_->Deliver([core = core_, self = this->shared_from_this()] {
        if (auto handler = core->on_close) handler(self);
      });
    }
    DropBacklog();
    error_code ignored;
    stream_.next_layer().close(ignored);
    core_->Remove(this);
  }

  std::shared_ptr<Core> core_;
  const WebsocketServer::Limits limits_;
  size_t max_message_bytes_ = limits_.max_message_bytes;
  ws::stream<Socket> stream_;
  asio::steady_timer timer_;  // handshake and close deadlines
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  std::string remote_;
  std::map<std::string, std::string> headers_;
  std::deque<std::string> queue_;  // outbound, not yet started
  std::string in_flight_;          // the message being written (while writing_)
  size_t queued_bytes_ = 0;        // of queue_ and in_flight_
  bool writing_ = false;
  bool opened_ = false;
  bool closing_ = false;   // Close asked for
  bool aborted_ = false;   // socket closed by us; the session ends with the pending read
  bool finished_ = false;  // ended; no handler runs any more
  bool binary_reported_ = false;
  bool started_on_strand_ = false;
};

template <class Acceptor>
void Core::Accept(Acceptor* acceptor) {
  using Socket = typename Acceptor::protocol_type::socket;
  acceptor->async_accept(asio::make_strand(Net()), [self = shared_from_this(), acceptor](error_code ec, Socket socket) {
    if (self->stopped) return;
    if (ec) {
      if (AcceptAgainLater(ec, self->Net().get_executor(), kAcceptRetryDelay, [self, acceptor] {
            if (!self->stopped) self->Accept(acceptor);
          })) {
        self->Log().With("fun", "Accept").With("error", ec.message()).Warning("accept failed");
      }
      return;
    }
    error_code endpoint_ec;
    auto remote = socket.remote_endpoint(endpoint_ec);
    if (!endpoint_ec) {  // else the peer has gone already
      std::string counted;
      if constexpr (std::is_same_v<Socket, Tcp::socket>) {
        socket.set_option(Tcp::no_delay(true), endpoint_ec);
        if (self->limits.max_connections_per_address > 0) counted = AddressText(remote);
      }
      if (!counted.empty() && !self->Admit(counted)) {
        error_code ignored;
        socket.close(ignored);
      } else {
        auto session = std::make_shared<Session<Socket>>(self, std::move(socket), EndpointText(remote));
        session->counted_address = std::move(counted);
        {
          std::lock_guard<std::mutex> lock(self->mu);
          self->sessions.emplace(session.get(), session);
        }
        session->Start();
      }
    }
    self->Accept(acceptor);
  });
}

void Core::Remove(SessionBase* session) {
  std::lock_guard<std::mutex> lock(mu);
  if (!session->counted_address.empty()) {
    auto it = per_address.find(session->counted_address);
    if (it != per_address.end()) {
      it->second.refusal_logged = false;
      if (--it->second.open == 0) per_address.erase(it);
    }
    session->counted_address.clear();
  }
  sessions.erase(session);
}

bool Core::Admit(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu);
  AddressCount& count = per_address[address];
  if (count.open < limits.max_connections_per_address) {
    ++count.open;
    return true;
  }
  if (!count.refusal_logged) {
    count.refusal_logged = true;
    Log().With("fun", "Accept")
        .With("address", address)
        .With("limit", limits.max_connections_per_address)
        .Warning("too many connections from one address, new ones closed");
  }
  return false;
}

void Core::Shutdown() {
  stopped = true;
  // The socket threads end first (a handler running there may still read the handlers);
  // what they leave is closed here, on io's thread.
  if (own_net) {
    net_work.reset();
    own_net->stop();
    for (auto& t : threads) t.join();
    threads.clear();
  }
  on_open = nullptr;
  on_close = nullptr;
  on_message = nullptr;
  listeners.Close();
  std::unordered_map<SessionBase*, std::shared_ptr<SessionBase>> ending;
  {
    std::lock_guard<std::mutex> lock(mu);
    per_address.clear();
    ending = std::move(sessions);
    sessions.clear();
  }
  for (auto& [raw, session] : ending) session->Discard();
  ending.clear();
  if (own_net) {
    // The aborted operations complete and drop their references to the sessions and to us.
    own_net->restart();
    own_net->poll();
  }
}

class WebsocketServerImpl final : public WebsocketServer {
 public:
  WebsocketServerImpl(asio::io_context& io, jotlog::Logger& logger, int io_threads, bool handlers_on_sockets)
      : core_(std::make_shared<Core>(io, logger, io_threads, handlers_on_sockets)) {}
  ~WebsocketServerImpl() override { core_->Shutdown(); }

  void SetOpenHandler(OpenHandler handler) override { core_->on_open = std::move(handler); }
  void SetCloseHandler(CloseHandler handler) override { core_->on_close = std::move(handler); }
  void SetMessageHandler(MessageHandler handler) override { core_->on_message = std::move(handler); }
  void SetLimits(const Limits& limits) override { core_->limits = limits; }

  bool Listen(const std::string& host, const std::string& port, std::string* err) override {
    error_code ec;
    Tcp::resolver resolver(core_->io);
    auto results = resolver.resolve(host, port, Tcp::resolver::passive | Tcp::resolver::numeric_service, ec);
    if (!ec && results.empty()) ec = asio::error::host_not_found;
    for (const auto& entry : results) {
      if (Tcp::acceptor* acceptor = core_->listeners.ListenTcp(core_->Net().get_executor(), entry.endpoint(), ec)) {
        core_->Accept(acceptor);
        return true;
      }
    }
    return Refuse("Listen", "cannot listen on " + host + ":" + port + ": " + ec.message(), err);
  }

  bool ListenLocal(const std::string& path, std::string* err) override {
    std::string why;
    Local::acceptor* acceptor = core_->listeners.ListenLocal(core_->Net().get_executor(), path, &why);
    if (!acceptor) return Refuse("ListenLocal", why, err);
    core_->Accept(acceptor);
    return true;
  }

  uint16_t LocalPort() const override {
    auto endpoint = core_->listeners.FirstTcpEndpoint();
    return endpoint ? endpoint->port() : 0;
  }

  size_t SessionCount() const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->sessions.size();
  }

 private:
  // Removes a socket file left at path by an earlier run. Refuses anything that is not a
  // socket, and a socket some process still accepts connections on.

  bool Refuse(const char* fun, const std::string& why, std::string* err) {
    core_->Log().With("fun", fun).Error(why);
    if (err) *err = why;
    return false;
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<WebsocketServer> WebsocketServer::Create(boost::asio::io_context* io, jotlog::Logger& logger,
                                                         int io_threads, HandlerThread handlers) {
  return std::make_shared<WebsocketServerImpl>(*io, logger, io_threads, handlers == HandlerThread::kSocket);
}

}  // namespace hwlib
