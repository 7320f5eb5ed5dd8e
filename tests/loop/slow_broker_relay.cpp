#include "slow_broker_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "loopback_socket.h"

namespace lm::server_test {
namespace {

// The length of the whole WebSocket frame at the start of bytes; 0 while it is not all there.
size_t FrameLength(const std::string& bytes) {
  if (bytes.size() < 2) return 0;
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  size_t header = 2;
  uint64_t length = b1 & 0x7F;
  if (length == 126 || length == 127) {
    const size_t width = length == 126 ? 2 : 8;
    if (bytes.size() < header + width) return 0;
    length = 0;
    for (size_t i = 0; i < width; ++i) length = length << 8 | static_cast<unsigned char>(bytes[header + i]);
    header += width;
  }
  if (b1 & 0x80) header += 4;  // the mask
  const uint64_t total = header + length;
  return bytes.size() < total ? 0 : static_cast<size_t>(total);
}

}  // namespace

// One carried connection: the gateway's socket and B's, and what B sent that is held.
struct SlowBrokerRelay::Link {
  int gateway = -1;
  int b = -1;
  std::mutex mu;         // writes to the gateway, and the fields below
  bool hold = false;
  bool handshake_passed = false;
  std::string unframed;  // B's bytes not yet cut into frames
  std::string held;      // B's data frames, in order
  size_t held_frames = 0;

  void Close() {
    ::shutdown(gateway, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
  }
  // Under mu: what B sent, passed on or held.
  void FromB(const std::string& bytes) {
    if (!hold) {
      SendAll(gateway, bytes);
      return;
    }
    unframed += bytes;
    if (!handshake_passed) {
      const auto end = unframed.find("\r\n\r\n");
      if (end == std::string::npos) return;
      SendAll(gateway, unframed.substr(0, end + 4));
      unframed.erase(0, end + 4);
      handshake_passed = true;
    }
    while (const size_t length = FrameLength(unframed)) {
      const std::string frame = unframed.substr(0, length);
      unframed.erase(0, length);
      const bool control = (static_cast<unsigned char>(frame[0]) & 0x0F) >= 0x8;
      if (control) {
        SendAll(gateway, frame);
      } else {
        held += frame;
        ++held_frames;
      }
    }
  }
  // Under mu: the held frames and the start of the next one go on, and nothing is held again.
  void Release() {
    if (!hold) return;
    hold = false;
    SendAll(gateway, held + unframed);
    held.clear();
    unframed.clear();
  }
};

SlowBrokerRelay::SlowBrokerRelay(int b_port) : b_port_(b_port) {
  listener_ = ListenOnLoopback(&port_);
  if (listener_ >= 0) acceptor_ = std::thread([this] { Accept(); });  // else Port() stays 0
}

SlowBrokerRelay::~SlowBrokerRelay() {
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& link : links_) link->Close();
  }
  for (auto& thread : threads_) thread.join();
  for (auto& link : links_) {
    ::close(link->gateway);
    ::close(link->b);
  }
  if (listener_ >= 0) ::close(listener_);
}

void SlowBrokerRelay::Accept() {
  while (true) {
    const int gateway = ::accept(listener_, nullptr, nullptr);
    if (gateway < 0) return;  // shut down
    const int b = ConnectToLoopback(b_port_);
    if (b < 0) {
      ::close(gateway);
      continue;
    }
    auto link = std::make_shared<Link>();
    link->gateway = gateway;
    link->b = b;
    std::lock_guard<std::mutex> lock(mu_);
    link->hold = hold_next_;
    links_.push_back(link);
    threads_.emplace_back([this, link] { Carry(link, false); });
    threads_.emplace_back([this, link] { Carry(link, true); });
  }
}

void SlowBrokerRelay::Carry(const std::shared_ptr<Link>& link, bool from_b) {
  const int in = from_b ? link->b : link->gateway;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::recv(in, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    const std::string bytes(buffer, static_cast<size_t>(n));
    if (!from_b) {
      if (!SendAll(link->b, bytes)) break;
      continue;
    }
    std::lock_guard<std::mutex> lock(link->mu);
    link->FromB(bytes);
  }
  link->Close();  // either side's end ends both
}

void SlowBrokerRelay::DropAndHold() {
  std::lock_guard<std::mutex> lock(mu_);
  hold_next_ = true;
  for (auto& link : links_) link->Close();
}

size_t SlowBrokerRelay::Holding() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (auto& link : links_) {
    std::lock_guard<std::mutex> link_lock(link->mu);
    n += link->hold && link->held_frames > 0;
  }
  return n;
}

void SlowBrokerRelay::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  hold_next_ = false;
  for (auto& link : links_) {
    std::lock_guard<std::mutex> link_lock(link->mu);
    link->Release();
  }
}

}  // namespace lm::server_test
