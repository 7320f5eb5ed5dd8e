// A client of the client protocol for end-to-end tests: WebSocket over the server's unix
// socket or loopback TCP, blocking reads with a timeout, and helpers that wait for texts in
// what it is told.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace lm::server_test {

// Over the server's unix socket or loopback TCP (Beast lives in ws_test_client.cpp). A read waits
// 30 s by default: what a loaded machine may take for an answer that comes.
class WsClient {
 public:
  explicit WsClient(std::chrono::seconds read_timeout = std::chrono::seconds(30));
  ~WsClient();

  // Connects and does the WebSocket handshake; false on failure.
  bool Open(const std::filesystem::path& socket);
  bool Open(int port);
  void Send(const std::string& text) { TrySend(text); }
  // False once the connection no longer takes messages.
  bool TrySend(const std::string& text);
  // The next message; nothing (and the connection closed) after the timeout or an error.
  std::optional<std::string> Read();
  // Reads until a message holds every needle; false when the messages stop first.
  bool ReadUntil(const std::vector<std::string>& needles, std::string* seen = nullptr);
  // Peeks until what the client was told (all rtn_data so far, in told) holds every needle;
  // a needle starting with '~' is a regular expression.
  bool PeekUntil(const std::vector<std::string>& needles, std::string* told, int rounds = 40);
  // Logs in to group bid; told receives what the server sends with the login.
  bool LogIn(const std::string& bid, const std::string& user, const std::string& password, std::string* told);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::chrono::seconds read_timeout_;
};

using TcpWsClient = WsClient;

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
