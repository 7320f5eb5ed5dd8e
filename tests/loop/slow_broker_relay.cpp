#include "slow_broker_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace lm::server_test {
namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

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
      WriteAll(gateway, bytes);
      return;
    }
    unframed += bytes;
    if (!handshake_passed) {
      const auto end = unframed.find("\r\n\r\n");
      if (end == std::string::npos) return;
      WriteAll(gateway, unframed.substr(0, end + 4));
      unframed.erase(0, end + 4);
      handshake_passed = true;
    }
    while (const size_t length = FrameLength(unframed)) {
      const std::string frame = unframed.substr(0, length);
      unframed.erase(0, length);
      const bool control = (static_cast<unsigned char>(frame[0]) & 0x0F) >= 0x8;
      if (control) {
        WriteAll(gateway, frame);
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
    WriteAll(gateway, held + unframed);
    held.clear();
    unframed.clear();
  }
};

SlowBrokerRelay::SlowBrokerRelay(int b_port) : b_port_(b_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;  // Port() stays 0: nothing can connect
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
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
    const int b = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(b_port_);
    if (b < 0 || ::connect(b, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(gateway);
      if (b >= 0) ::close(b);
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
      if (!WriteAll(link->b, bytes)) break;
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
