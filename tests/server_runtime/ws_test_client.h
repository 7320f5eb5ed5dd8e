// A client of the client protocol for end-to-end tests: WebSocket over the server's unix
// socket, blocking reads with a timeout, and helpers that wait for texts in what it is told.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace lm::server_test {

// Over a unix socket (WsClient) or loopback TCP (TcpWsClient).
template <class Socket>
class BasicWsClient {
 public:
  explicit BasicWsClient(std::chrono::seconds read_timeout = std::chrono::seconds(5))
      : stream_(io_), read_timeout_(read_timeout) {}

  // Connects and does the WebSocket handshake; false on failure.
  bool Open(const std::filesystem::path& socket) {
    return Handshake(boost::asio::local::stream_protocol::endpoint(socket.string()));
  }
  bool Open(int port) {
    return Handshake(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                    static_cast<unsigned short>(port)));
  }
  void Send(const std::string& text) { TrySend(text); }
  // False once the connection no longer takes messages.
  bool TrySend(const std::string& text) {
    boost::system::error_code ec;
    stream_.write(boost::asio::buffer(text), ec);
    return !ec;
  }
  // The next message; nothing (and the connection closed) after the timeout or an error.
  std::optional<std::string> Read() {
    boost::beast::flat_buffer buffer;
    std::optional<std::string> out;
    stream_.async_read(buffer, [&](boost::system::error_code ec, size_t) {
      if (!ec) out = boost::beast::buffers_to_string(buffer.data());
    });
    io_.restart();
    io_.run_for(read_timeout_);
    if (!out) {
      boost::system::error_code ignored;
      stream_.next_layer().close(ignored);
    }
    return out;
  }
  // Reads until a message holds every needle; false when the messages stop first.
  bool ReadUntil(const std::vector<std::string>& needles, std::string* seen = nullptr) {
    while (auto m = Read()) {
      if (seen) *seen += *m + "\n";
      bool all = true;
      for (const auto& n : needles) all = all && m->find(n) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  // Peeks until what the client was told (all rtn_data so far, in told) holds every needle;
  // a needle starting with '~' is a regular expression.
  bool PeekUntil(const std::vector<std::string>& needles, std::string* told, int rounds = 40) {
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
  // Logs in to group bid; told receives what the server sends with the login.
  bool LogIn(const std::string& bid, const std::string& user, const std::string& password, std::string* told) {
    if (!ReadUntil({"rtn_brokers"})) return false;
    Send(R"({"aid":"req_login","bid":")" + bid + R"(","user_name":")" + user + R"(","password":")" + password +
         R"("})");
    return ReadUntil({"\"trade_more_data\""}, told);
  }

 private:
  template <class Endpoint>
  bool Handshake(const Endpoint& endpoint) {
    boost::system::error_code ec;
    stream_.next_layer().connect(endpoint, ec);
    if (ec) return false;
    stream_.handshake("localhost", "/", ec);
    return !ec;
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<Socket> stream_;
  std::chrono::seconds read_timeout_;
};

using WsClient = BasicWsClient<boost::asio::local::stream_protocol::socket>;
using TcpWsClient = BasicWsClient<boost::asio::ip::tcp::socket>;

// The last value of a numeric key in text ("" when absent).
inline std::string LastNumber(const std::string& text, const std::string& key) {
  std::regex re("\"" + key + "\":(-?[0-9.eE+-]+)");
  std::string last;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    last = (*it)[1];
  }
  return last;
}

}  // namespace lm::server_test
