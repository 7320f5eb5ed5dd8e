#include "front/front_inbox.h"

#include <utility>

#include "front/kdp_protocol.h"

namespace lm {

FrontRequest FrontRequest::Read(std::string text, bool masked) {
  FrontRequest request;
  request.bytes = text.size();
  request.text = std::move(text);
  std::string err;
  std::shared_ptr<const hwlib::future::kdp::KdpMessage> message =
      hwlib::future::kdp::KdpMessage::Parse(request.text, &err);
  if (message) {
    request.aid = message->aid();
    if (request.aid == "insert_order") {
      // Read as the session reads it (made with an empty user key; a field of the wrong kind
      // ends the reading there).
      request.insert_order = std::make_shared<hwlib::future::InsertOrder>("");
      message->Read(request.insert_order.get(), &err);
    }
    if (masked) request.masked_text = message->MaskedText();
    request.message = std::move(message);
  }
  return request;
}

bool FrontInbox::IsOrder(const std::string& aid) { return aid == "insert_order" || aid == "insert_exec_order"; }

bool FrontInbox::Push(Entry entry) {
  std::lock_guard<std::mutex> lock(mu_);
  FrontRequest& request = entry.request;
  if (entry.kind == Kind::kMessage && request.message && IsOrder(request.aid)) {
    if (orders_ >= max_orders_) {
      // Only the refusal is left to do: the text and the parsed message go now.
      request.shed = true;
      if (request.insert_order) {
        request.order_id = request.insert_order->order_id;
      } else {
        hwlib::future::InsertExecOrder exec("");
        std::string err;
        request.message->Read(&exec, &err);
        request.order_id = exec.exec_order_id;
      }
      request.message.reset();
      request.insert_order.reset();
      request.text = std::string();
      request.masked_text = std::string();
    } else {
      request.counted = true;
      ++orders_;
    }
  }
  const bool was_empty = queue_.empty();
  queue_.push_back(std::move(entry));
  return was_empty;
}

bool FrontInbox::Take(size_t max, std::deque<Entry>* out) {
  out->clear();
  std::lock_guard<std::mutex> lock(mu_);
  while (!queue_.empty() && out->size() < max) {
    out->push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  return !queue_.empty();
}

void FrontInbox::OrderDone() {
  std::lock_guard<std::mutex> lock(mu_);
  if (orders_ > 0) --orders_;
}

size_t FrontInbox::OrdersWaiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return orders_;
}

}  // namespace lm
