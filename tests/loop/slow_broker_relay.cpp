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

// A server's unmasked, unfragmented text frame of payload.
std::string TextFrame(const std::string& payload) {
  std::string frame(1, static_cast<char>(0x81));
  const uint64_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    frame += static_cast<char>(126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  return frame + payload;
}

// The payload of a server's (unmasked) frame.
std::string Payload(const std::string& frame) {
  const uint64_t length = static_cast<unsigned char>(frame[1]) & 0x7F;
  const size_t header = length == 126 ? 4 : length == 127 ? 10 : 2;
  return frame.substr(header);
}

}  // namespace

// One carried connection: the gateway's socket and B's, and what B sent that is held.
struct SlowBrokerRelay::Link {
  int gateway = -1;
  int b = -1;
  std::mutex mu;         // writes to the gateway, and the fields below
  bool hold = false;
  std::shared_ptr<SlowBrokerRelay::Rewrite> rewrite;
  bool in_text = false;  // a text message's fragments are coming (rewrite only)
  std::string text;      // its payload so far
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
    if (!hold && !rewrite) {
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
        continue;
      }
      if (!rewrite) {
        ToGateway(frame);
        continue;
      }
      // A text message (not compressed), whole or in fragments, is rewritten once it is all in.
      const auto first = static_cast<unsigned char>(frame[0]);
      const int opcode = first & 0x0F;
      if ((opcode == 0x1 && !in_text) || (opcode == 0x0 && in_text)) {
        in_text = true;
        text += Payload(frame);
        if (!(first & 0x80)) continue;
        in_text = false;
        for (const auto& message : (*rewrite)(text)) ToGateway(TextFrame(message));
        text.clear();
      } else {
        ToGateway(frame);
      }
    }
  }
  // Under mu: one of B's data frames, passed on or held.
  void ToGateway(const std::string& frame) {
    if (!hold) {
      SendAll(gateway, frame);
      return;
    }
    held += frame;
    ++held_frames;
  }
  // Under mu: the held frames and the start of the next one go on, and nothing is held again.
  void Release() {
    if (!hold) return;
    hold = false;
    SendAll(gateway, held + (rewrite ? std::string() : unframed));
    held.clear();
    if (!rewrite) unframed.clear();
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
    link->rewrite = rewrite_;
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

void SlowBrokerRelay::RewriteFromB(Rewrite rewrite) {
  std::lock_guard<std::mutex> lock(mu_);
  rewrite_ = std::make_shared<Rewrite>(std::move(rewrite));
}

void SlowBrokerRelay::SendAsB(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& link : links_) {
    std::lock_guard<std::mutex> link_lock(link->mu);
    link->ToGateway(TextFrame(text));
  }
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
