// The kdp service's connection to the trade server: a WebSocket over TCP or TLS, run on the
// network thread (see kdp_service_impl.h). The only gateway unit that compiles Beast.
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/encoding.h"
#include "gateway/kdp_service_impl.h"

namespace hwlib::future::kdp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;

constexpr const char kAccept[] = "application/v1+json";
constexpr const char kTlsSecondAgent[] = "Boost.Beast/355 websocket-client-coro";
constexpr std::size_t kMaxMessageBytes = 67108864;
constexpr auto kReconnectDelay = std::chrono::seconds(10);
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
constexpr auto kIdleTimeout = std::chrono::seconds(5);

std::string ErrorText(const boost::system::error_code& ec) { return LocalToUtf8(ec.message()); }

template <typename Stream>
void SetStreamOptions(Stream& ws) {
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = kHandshakeTimeout;
  timeout.idle_timeout = kIdleTimeout;
  timeout.keep_alive_pings = true;
  ws.set_option(timeout);
  ws.read_message_max(kMaxMessageBytes);
}

}  // namespace

struct KdpServiceImpl::Connection {
  using PlainStream = websocket::stream<beast::tcp_stream>;
  using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  explicit Connection(asio::io_context& driver_io)
      : io(std::make_unique<asio::io_context>()),
        tls_context(asio::ssl::context::tls_client),
        driver_strand(asio::make_strand(driver_io)) {}

  std::unique_ptr<asio::io_context> io;  // null after CleanUp
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::ssl::context tls_context;
  std::shared_ptr<asio::ip::tcp::resolver> resolver;
  asio::ip::tcp::resolver::results_type resolved;
  std::shared_ptr<PlainStream> plain_stream;
  std::shared_ptr<TlsStream> tls_stream;
  beast::flat_buffer read_buffer;
  std::shared_ptr<asio::steady_timer> reconnect_timer;
  asio::strand<asio::io_context::executor_type> driver_strand;
};

void KdpServiceImpl::DropConnection::operator()(Connection* connection) const { delete connection; }

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

// ---- Driver thread's side ---------------------------------------------------------------------

void KdpServiceImpl::CreateConnection(asio::io_context* driver_io) {
  net_.reset(new Connection(*driver_io));
  // The server's certificate is checked against the system's trust store (loaded at the
  // first TLS connection) and its name.
  net_->tls_context.set_verify_mode(asio::ssl::verify_peer);
}

void KdpServiceImpl::StopConnection() {
  if (!net_->io) return;
  net_->work.reset();
  net_->io->stop();
  if (network_thread_.joinable()) network_thread_.join();
  // The thread is gone: the connection objects and the handlers still queued (which hold
  // this service) can be dropped here, on the driver thread.
  net_->reconnect_timer.reset();
  net_->resolver.reset();
  net_->plain_stream.reset();
  net_->tls_stream.reset();
  net_->io.reset();
  online_ = false;
}

void KdpServiceImpl::PostSend(std::string text) {
  asio::post(*net_->io, [self = shared_from_this(), text = std::move(text)] { self->SendTextMsg(text); });
}

void KdpServiceImpl::PostConnect(KdpEndpoint endpoint) {
  asio::post(*net_->io, [self = shared_from_this(), e = std::move(endpoint)]() mutable {
    self->endpoint_ = std::move(e);
    self->DoResolve();
  });
  if (!network_thread_.joinable()) {
    net_->work.emplace(net_->io->get_executor());
    network_thread_ = std::thread([io = net_->io.get()] { io->run(); });
  }
}

// ---- Connection (network thread) ------------------------------------------------------------

void KdpServiceImpl::ConnectionFailed(const char* msg, const boost::system::error_code& ec) {
  link_broken_ = true;
  online_ = false;
  logger_.With("ec", ErrorText(ec)).Warning(msg);
  Reconnect();
}

void KdpServiceImpl::DoResolve() {
  connected_ = false;
  online_ = false;
  if (endpoint_.use_tls) {
    if (!trust_store_loaded_) {
      boost::system::error_code ec;
      net_->tls_context.set_default_verify_paths(ec);
      if (ec) logger_.With("ec", ErrorText(ec)).Warning("trust store not loaded");
      trust_store_loaded_ = true;
    }
    net_->plain_stream.reset();
    net_->tls_stream = std::make_shared<Connection::TlsStream>(*net_->io, net_->tls_context);
    SetStreamOptions(*net_->tls_stream);
  } else {
    net_->tls_stream.reset();
    net_->plain_stream = std::make_shared<Connection::PlainStream>(*net_->io);
    SetStreamOptions(*net_->plain_stream);
  }
  net_->resolver = std::make_shared<asio::ip::tcp::resolver>(*net_->io);
  net_->resolver->async_resolve(
      endpoint_.host, endpoint_.port,
      [self = shared_from_this()](const boost::system::error_code& ec,
                                  const asio::ip::tcp::resolver::results_type& results) {
        self->net_->resolved = results;
        self->OnResolve(ec);
      });
}

void KdpServiceImpl::OnResolve(const boost::system::error_code& ec) {
  if (ec) return ConnectionFailed("resolve fail", ec);
  const auto& results = net_->resolved;
  auto handler = [self = shared_from_this()](const boost::system::error_code& e,
                                             const asio::ip::tcp::endpoint&) { self->OnConnect(e); };
  if (net_->tls_stream) {
    auto& layer = beast::get_lowest_layer(*net_->tls_stream);
    layer.expires_after(kHandshakeTimeout);
    layer.async_connect(results, handler);
  } else {
    auto& layer = beast::get_lowest_layer(*net_->plain_stream);
    layer.expires_after(kHandshakeTimeout);
    layer.async_connect(results, handler);
  }
}

void KdpServiceImpl::OnConnect(const boost::system::error_code& ec) {
  if (ec) return ConnectionFailed("connect fail", ec);
  link_broken_ = false;
  auto decorate = [agent = endpoint_.user_agent, token = endpoint_.access_token,
                   tls = endpoint_.use_tls](websocket::request_type& req) {
    req.set(http::field::accept, kAccept);
    req.set(http::field::user_agent, agent);
    req.set(http::field::authorization, "Bearer " + token);
    if (tls) req.insert(http::field::user_agent, kTlsSecondAgent);
  };
  if (net_->tls_stream) {
    beast::get_lowest_layer(*net_->tls_stream).expires_never();
    net_->tls_stream->set_option(websocket::stream_base::decorator(decorate));
    auto* ssl = net_->tls_stream->next_layer().native_handle();
    SSL_set_tlsext_host_name(ssl, endpoint_.host.c_str());
    net_->tls_stream->next_layer().set_verify_callback(asio::ssl::host_name_verification(endpoint_.host));
    net_->tls_stream->next_layer().async_handshake(
        asio::ssl::stream_base::client,
        [self = shared_from_this()](const boost::system::error_code& e) { self->OnSslHandshake(e); });
  } else {
    beast::get_lowest_layer(*net_->plain_stream).expires_never();
    net_->plain_stream->set_option(websocket::stream_base::decorator(decorate));
    net_->plain_stream->async_handshake(
        endpoint_.host, endpoint_.path.empty() ? "/" : endpoint_.path,
        [self = shared_from_this()](const boost::system::error_code& e) { self->OnHandshake(e); });
  }
}

void KdpServiceImpl::OnSslHandshake(const boost::system::error_code& ec) {
  if (ec) return ConnectionFailed("ssl handshake fail", ec);
  link_broken_ = false;
  net_->tls_stream->async_handshake(
      endpoint_.host, endpoint_.path.empty() ? "/" : endpoint_.path,
      [self = shared_from_this()](const boost::system::error_code& e) { self->OnHandshake(e); });
}

void KdpServiceImpl::OnHandshake(const boost::system::error_code& ec) {
  if (ec) return ConnectionFailed("handshake fail", ec);
  link_broken_ = false;
  logger_.With("ec", ErrorText(ec)).Info("got connection");
  connected_ = true;
  write_queue_.clear();
  session_id_ = CreateKdpSessionID();
  if (net_->tls_stream) {
    net_->tls_stream->text(true);
  } else {
    net_->plain_stream->text(true);
  }
  SendTextMsg(endpoint_.login_text);
  SendTextMsg(R"({"aid":"peek_message"})");
  online_ = true;
  DoRead();
}

void KdpServiceImpl::DoRead() {
  auto handler = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
    self->OnRead(ec, n);
  };
  if (net_->tls_stream) {
    net_->tls_stream->async_read(net_->read_buffer, handler);
  } else {
    net_->plain_stream->async_read(net_->read_buffer, handler);
  }
}

void KdpServiceImpl::OnRead(const boost::system::error_code& ec, std::size_t) {
  if (ec) {
    link_broken_ = true;
    online_ = false;
    logger_.With("err_code", ec.value()).With("err_msg", ErrorText(ec)).Info("read error");
    boost::system::error_code ignored;
    if (net_->tls_stream) beast::get_lowest_layer(*net_->tls_stream).socket().close(ignored);
    if (net_->plain_stream) beast::get_lowest_layer(*net_->plain_stream).socket().close(ignored);
    net_->read_buffer.clear();
    Reconnect();
    return;
  }
  std::string text = beast::buffers_to_string(net_->read_buffer.data());
  net_->read_buffer.clear();
  OnMessage(text);
  DoRead();
}

void KdpServiceImpl::OnMessage(const std::string& text) {
  logger_.With("len", text.size()).With("content", text).Info("received message");
  SendTextMsg(R"({"aid":"peek_message"})");
  std::weak_ptr<KdpServiceImpl> weak = shared_from_this();
  // With its connection's session: read after a reconnect, it answers nothing of the new one.
  asio::post(net_->driver_strand, [weak, text, session = session_id_.load()] {
    if (auto self = weak.lock()) self->received_messages_.emplace_back(session, text);
  });
}

void KdpServiceImpl::SendTextMsg(const std::string& text) {
  if (!connected_) return;
  write_queue_.push_back(text);
  if (write_queue_.size() == 1) DoWrite();
}

void KdpServiceImpl::DoWrite() {
  const std::string& text = write_queue_.front();
  logger_.With("len", text.size()).With("content", MaskSecrets(text)).Info("send message");
  auto handler = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
    self->OnWrite(ec, n);
  };
  if (net_->tls_stream) {
    net_->tls_stream->async_write(asio::buffer(text), handler);
  } else {
    net_->plain_stream->async_write(asio::buffer(text), handler);
  }
}

void KdpServiceImpl::OnWrite(const boost::system::error_code& ec, std::size_t) {
  if (ec) return ConnectionFailed("send message fail", ec);
  if (!write_queue_.empty()) write_queue_.pop_front();
  if (!write_queue_.empty()) DoWrite();
}

void KdpServiceImpl::Reconnect() {
  net_->reconnect_timer = std::make_shared<asio::steady_timer>(*net_->io, kReconnectDelay);
  std::weak_ptr<asio::steady_timer> timer = net_->reconnect_timer;
  net_->reconnect_timer->async_wait([this, timer](const boost::system::error_code& ec) {
    // Only the newest timer reconnects; a replaced one is cancelled or stale.
    if (ec || timer.lock() != net_->reconnect_timer) return;
    DoResolve();
  });
}

}  // namespace hwlib::future::kdp
