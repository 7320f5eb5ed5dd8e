// A TCP relay on 127.0.0.1 between A's gateways and B, to make B answer late while the connection
// lives. It passes everything both ways until it drops its connections once; the connections it
// accepts after that pass their WebSocket handshake and B's control frames (ping, pong, close),
// and hold B's data frames (text, binary, continuation) until Release. So B has answered the
// gateway's login, the socket stays alive, and the gateway hears nothing of it yet.
// Told to, it also rewrites B's text messages on their way (an earlier version's wire, say).
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lm::server_test {

class SlowBrokerRelay {
 public:
  // Listens on a free loopback port; each connection goes on to 127.0.0.1:b_port.
  explicit SlowBrokerRelay(int b_port);
  ~SlowBrokerRelay();  // closes everything
  SlowBrokerRelay(const SlowBrokerRelay&) = delete;
  SlowBrokerRelay& operator=(const SlowBrokerRelay&) = delete;

  int Port() const { return port_; }
  // Closes every connection it carries; the ones that come next hold B's data frames.
  void DropAndHold();
  // The connections that hold at least one of B's data frames.
  size_t Holding();
  // Sends every connection's held frames on, in order, and holds nothing from then on.
  void Release();
  // B's text messages (whole in one frame) go on as the messages rewrite makes of each, in
  // order; set before the gateways connect. rewrite runs on each connection's thread.
  using Rewrite = std::function<std::vector<std::string>(const std::string&)>;
  void RewriteFromB(Rewrite rewrite);
  // Sends text to every connection's gateway as a message of B's, after what went before.
  void SendAsB(const std::string& text);

 private:
  struct Link;
  void Accept();
  void Carry(const std::shared_ptr<Link>& link, bool from_b);

  int b_port_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  bool hold_next_ = false;
  std::shared_ptr<Rewrite> rewrite_;
  std::list<std::shared_ptr<Link>> links_;
  std::list<std::thread> threads_;
};

}  // namespace lm::server_test
