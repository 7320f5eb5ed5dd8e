// A small blocking HTTP/1.1 client for tests: one kept-alive connection over TCP or a unix
// socket, one request at a time. Header-only so any test target can use it.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace hwlib::http_test {

struct Reply {
  int status = 0;  // 0: no reply (connection closed or failed)
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first header of that name (exact spelling as sent by the server), or "".
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return "";
  }
};

class Client {
 public:
  // TCP to host:port.
  Client(const std::string& host, unsigned short port) : socket_(std::in_place_index<0>, io_) {
    boost::system::error_code ec;
    std::get<0>(socket_).connect({boost::asio::ip::make_address(host), port}, ec);
    connected_ = !ec;
  }
  // Unix stream socket at path.
  explicit Client(const std::string& path) : socket_(std::in_place_index<1>, io_) {
    boost::system::error_code ec;
    std::get<1>(socket_).connect(boost::asio::local::stream_protocol::endpoint(path), ec);
    connected_ = !ec;
  }

  bool Connected() const { return connected_; }

  // Sends one request and reads its reply. extra headers are sent as given ("Authorization",
  // "Connection", ...). On failure the reply's status is 0.
  Reply Send(const std::string& method, const std::string& target, const std::string& body = "",
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    namespace http = boost::beast::http;
    auto req = Request(method, target, body, extra);
    boost::system::error_code ec;
    std::visit([&](auto& s) { http::write(s, req, ec); }, socket_);
    // A server may answer (413) and close before the whole request is written: read anyway.
    return ReadReply();
  }

  // As Send, but a reply that has not come within timeout fails (status 0) and closes the
  // connection: for a server that may hold an answer.
  Reply SendWithin(std::chrono::milliseconds timeout, const std::string& method, const std::string& target,
                   const std::string& body = "", const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    namespace http = boost::beast::http;
    auto req = Request(method, target, body, extra);
    http::response_parser<http::string_body> parser;
    bool read = false;
    std::visit([&](auto& s) {
      http::async_write(s, req, [&](boost::system::error_code, std::size_t) {
        http::async_read(s, buffer_, parser, [&](boost::system::error_code ec, std::size_t) { read = !ec; });
      });
    }, socket_);
    io_.restart();
    io_.run_for(timeout);
    if (!read) {
      std::visit([](auto& s) {
        boost::system::error_code ignored;
        s.close(ignored);
      }, socket_);
      io_.restart();
      io_.run();  // the cancelled handlers
      return {};
    }
    return ReplyOf(parser.get());
  }

  // Writes raw bytes (for malformed or oversized requests).
  bool WriteRaw(const std::string& bytes) {
    boost::system::error_code ec;
    std::visit([&](auto& s) { boost::asio::write(s, boost::asio::buffer(bytes), ec); }, socket_);
    return !ec;
  }

  // Reads one reply after WriteRaw.
  Reply ReadReply() {
    namespace http = boost::beast::http;
    Reply reply;
    boost::system::error_code ec;
    http::response_parser<http::string_body> parser;
    std::visit([&](auto& s) { http::read(s, buffer_, parser, ec); }, socket_);
    if (ec) return reply;
    return ReplyOf(parser.get());
  }

 private:
  static boost::beast::http::request<boost::beast::http::string_body> Request(
      const std::string& method, const std::string& target, const std::string& body,
      const std::vector<std::pair<std::string, std::string>>& extra) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, "localhost");
    for (const auto& [k, v] : extra) req.set(k, v);
    if (!body.empty() || method == "POST" || method == "PUT") {
      req.body() = body;
      req.prepare_payload();
    }
    return req;
  }

  static Reply ReplyOf(const boost::beast::http::response<boost::beast::http::string_body>& res) {
    Reply reply;
    reply.status = static_cast<int>(res.result_int());
    reply.reason = std::string(res.reason());
    for (const auto& f : res) reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    reply.body = res.body();
    return reply;
  }

  boost::asio::io_context io_;
  std::variant<boost::asio::ip::tcp::socket, boost::asio::local::stream_protocol::socket> socket_;
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
};

}  // namespace hwlib::http_test
