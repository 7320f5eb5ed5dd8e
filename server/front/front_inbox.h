// The client requests on their way from the socket threads to the trading thread: each text
// message is parsed on its socket thread and queued with its connection's opening and closing,
// in arrival order; the trading thread takes them in batches.
//
// Load shedding: orders ("insert_order", "insert_exec_order") waiting in the queue or being
// handled are counted; while max_orders wait, a new order is queued as refused instead (its
// parsed message dropped), so the trading thread answers it at once and the backlog it has to
// work through stays bounded.
//
// Threads: Push from any thread; Take and OrderDone from the trading thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace hwlib {
class WebsocketSession;
}  // namespace hwlib
namespace hwlib::future {
class InsertOrder;
}  // namespace hwlib::future
namespace hwlib::future::kdp {
class KdpMessage;
}  // namespace hwlib::future::kdp

namespace lm {

// One client message read off the trading thread.
struct FrontRequest {
  // Parses text (the JSON work); with masked, also the masked copy for the log.
  static FrontRequest Read(std::string text, bool masked);

  size_t bytes = 0;  // of the text as it came
  std::string text;  // as it came (condition orders take it whole); emptied when shed
  // Null when the text is not a client message.
  std::shared_ptr<const hwlib::future::kdp::KdpMessage> message;
  std::string aid;
  // An "insert_order" read into its record here already, off the trading thread; else null.
  std::shared_ptr<hwlib::future::InsertOrder> insert_order;
  std::string masked_text;  // empty unless asked for
  bool shed = false;        // an order refused because too many were waiting
  std::string order_id;     // a shed order's id (its exercise order id), which its refusal names
  bool counted = false;     // an order counted against the bound until OrderDone
};

class FrontInbox {
 public:
  enum class Kind { kOpen, kMessage, kClose };
  struct Entry {
    Kind kind = Kind::kMessage;
    // The connection's address identifies it from its opening to its closing (the queue
    // keeps their order, so a later connection at the same address comes after the close).
    hwlib::WebsocketSession* key = nullptr;
    std::weak_ptr<hwlib::WebsocketSession> connection;
    FrontRequest request;  // kMessage only
  };

  // At least one order may always wait.
  explicit FrontInbox(size_t max_orders) : max_orders_(max_orders < 1 ? 1 : max_orders) {}

  // Queues entry, first deciding whether an order is shed. True when the queue was empty
  // (the caller then asks the trading thread to take).
  bool Push(Entry entry);
  // Takes up to max entries, oldest first, into *out (emptied first). True when more wait.
  bool Take(size_t max, std::deque<Entry>* out);
  // An order counted by Push has been handled (or dropped).
  void OrderDone();
  // Orders counted and not yet done.
  size_t OrdersWaiting() const;

  // Whether aid names an order that counts against the bound.
  static bool IsOrder(const std::string& aid);

 private:
  const size_t max_orders_;
  mutable std::mutex mu_;
  std::deque<Entry> queue_;
  size_t orders_ = 0;
};

}  // namespace lm
