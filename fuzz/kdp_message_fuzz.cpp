// Client messages: parsed, masked for the log, read into an order; and the user data tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "front/kdp_protocol.h"
#include "front/kdp_user.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string err;
  if (auto message = hwlib::future::kdp::KdpMessage::Parse(text, &err)) {
    (void)message->MaskedText();
    hwlib::future::InsertOrder order("");
    (void)message->Read(&order, &err);
  }
  hwlib::future::kdp::User user;
  (void)hwlib::future::kdp::ReadUserTree(text, &user, &err);
  return 0;
}
