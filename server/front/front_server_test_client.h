// A blocking WebSocket client for the listener's tests over real sockets (TCP or unix): one
// read runs in the background and every wait gives up after its time (a minute by default).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/base_test_wait.h"

namespace lm::front_test {

template <class Protocol>
class WsClient {
 public:
  WsClient() : stream_(io_) {}

  bool Open(const typename Protocol::endpoint& endpoint) {
    boost::system::error_code ec;
    stream_.next_layer().connect(endpoint, ec);
    if (ec) return false;
    stream_.handshake("localhost", "/", ec);
    if (ec) return false;
    ReadNext();
    return true;
  }
  void Send(const std::string& text) {
    boost::system::error_code ec;
    stream_.write(boost::asio::buffer(text), ec);
  }
  // The next message, or nothing when none came within wait.
  std::optional<std::string> Read(std::chrono::milliseconds wait = hwlib::test::kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (inbox_.empty() && !ended_ && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
    if (inbox_.empty()) return std::nullopt;
    std::string text = std::move(inbox_.front());
    inbox_.pop_front();
    return text;
  }
  // Reads until a message containing needle arrives; the messages read, that one last.
  std::vector<std::string> ReadUntil(const std::string& needle) {
    std::vector<std::string> seen;
    while (auto m = Read()) {
      seen.push_back(*m);
      if (m->find(needle) != std::string::npos) break;
    }
    return seen;
  }
  // Closes and waits (a loaded machine's patience at most) for the server's close frame.
  void Close() {
    stream_.async_close(boost::beast::websocket::close_code::normal, [](boost::system::error_code) {});
    const auto deadline = std::chrono::steady_clock::now() + hwlib::test::kPatience;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(5));
    }
  }

 private:
  void ReadNext() {
    stream_.async_read(buffer_, [this](boost::system::error_code ec, size_t) {
      if (ec) {
        ended_ = true;
        return;
      }
      inbox_.push_back(boost::beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
      ReadNext();
    });
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<typename Protocol::socket> stream_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> inbox_;
  bool ended_ = false;
};

}  // namespace lm::front_test
