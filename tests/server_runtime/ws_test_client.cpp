/*
 * Drives one WebSocket connection with blocking calls for tests. Each Open overload connects and
 * shakes hands, and the calls after it use whichever stream the variant then holds. Read alone
 * goes through the io_context, which lets it give up after a timeout; the waiting helpers and
 * LogIn are loops or sequences built on it and on sending. A Read that gets nothing closes the
 * socket, so the client is finished from then on.
 */
#include "ws_test_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <variant>

namespace lm::server_test {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {

template <class Stream, class Endpoint>
bool Handshake(Stream& s, const Endpoint& endpoint) {
  boost::system::error_code ec;
  s.next_layer().connect(endpoint, ec);
  if (ec) return false;
  s.handshake("localhost", "/", ec);
  return !ec;
}

}  // namespace

// The stream over a unix socket until Open(port) replaces it by one over TCP.
struct WsClient::Stream {
  // Declared before ws because the sockets use it: members are destroyed in reverse order, so the
  // streams go first.
  asio::io_context io;
  std::variant<websocket::stream<asio::local::stream_protocol::socket>, websocket::stream<asio::ip::tcp::socket>>
      ws{std::in_place_index<0>, io};
};

WsClient::WsClient(std::chrono::seconds read_timeout)
    : stream_(std::make_unique<Stream>()), read_timeout_(read_timeout) {}

WsClient::~WsClient() = default;

bool WsClient::Open(const std::filesystem::path& socket) {
  return Handshake(std::get<0>(stream_->ws), asio::local::stream_protocol::endpoint(socket.string()));
}

bool WsClient::Open(int port) {
  // emplace destroys the unix stream and builds the TCP one on the same io_context.
  return Handshake(stream_->ws.emplace<1>(stream_->io),
                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
}

bool WsClient::TrySend(const std::string& text) {
  boost::system::error_code ec;
  std::visit([&](auto& s) { s.write(asio::buffer(text), ec); }, stream_->ws);
  return !ec;
}

std::optional<std::string> WsClient::Read() {
  boost::beast::flat_buffer buffer;
  std::optional<std::string> out;
  std::visit(
      [&](auto& s) {
        s.async_read(buffer, [&](boost::system::error_code ec, size_t) {
          if (!ec) out = boost::beast::buffers_to_string(buffer.data());
        });
      },
      stream_->ws);
  // Once a run has used up its work the context counts as stopped, and a second Read would return
  // at once without this.
  stream_->io.restart();
  stream_->io.run_for(read_timeout_);
  if (!out) {
    boost::system::error_code ignored;
    std::visit([&](auto& s) { s.next_layer().close(ignored); }, stream_->ws);
    // The read still waits, on buffer and out: it ends (aborted) before they go.
    stream_->io.restart();
    stream_->io.run();
  }
  return out;
}

// All needles must be in the same message; messages that don't match are consumed, and kept only
// in seen.
bool WsClient::ReadUntil(const std::vector<std::string>& needles, std::string* seen) {
  while (auto m = Read()) {
    if (seen) *seen += *m + "\n";
    bool all = true;
    for (const auto& n : needles) all = all && m->find(n) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// Unlike ReadUntil, this searches the accumulated text, so needles may be spread over several
// messages. told must not be null; if it already matches, nothing is sent.
bool WsClient::PeekUntil(const std::vector<std::string>& needles, std::string* told, int rounds) {
  auto has_all = [&] {
    for (const auto& n : needles) {
      if (n.rfind("~", 0) == 0) {
        if (!std::regex_search(*told, std::regex(n.substr(1)))) return false;
      } else if (told->find(n) == std::string::npos) {
        return false;
      }
    }
    return true;
  };
  if (has_all()) return true;
  for (int i = 0; i < rounds; ++i) {
    Send(R"({"aid":"peek_message"})");
    auto m = Read();
    if (!m) return false;
    *told += *m + "\n";
    if (has_all()) return true;
  }
  return false;
}

bool WsClient::LogIn(const std::string& bid, const std::string& user, const std::string& password,
                     std::string* told) {
  // Messages up to and including the one with rtn_brokers are dropped, so told starts after the
  // request.
  if (!ReadUntil({"rtn_brokers"})) return false;
  Send(R"({"aid":"req_login","bid":")" + bid + R"(","user_name":")" + user + R"(","password":")" + password +
       R"("})");
  return ReadUntil({"\"trade_more_data\""}, told);
}

}  // namespace lm::server_test
