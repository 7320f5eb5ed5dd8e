// The client sessions' output on its way out of the trading thread: what a turn told a session
// is handed over at the end of the turn as one batch, and the texts that need only published
// record versions (the data diff, the record of a notice) are written on an output thread
// instead of the trading thread.
//
// Order: every batch of one connection goes to the same lane, and a lane writes its batches
// one after the other in the order they were handed over; within a batch the texts keep their
// order. So a client hears its messages in the order the session queued them.
//
// Threads: Add, Retire, Flush and destruction from the trading thread; the writers run on the
// lanes' threads (or, without lanes, within Flush).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hwlib {
class WebsocketSession;
}  // namespace hwlib

namespace lm {

// One message: its text, or a writer that makes it when it goes out. A writer reads only
// what it holds (immutable record versions, copies of the session's fields).
class OutText {
 public:
  OutText() = default;
  explicit OutText(std::string text) : text_(std::move(text)) {}
  explicit OutText(std::function<std::string()> write) : write_(std::move(write)) {}

  // The text, written now when it was deferred; leaves this empty.
  std::string Take();

 private:
  std::string text_;
  std::function<std::string()> write_;
};

// What one session has to send at the end of a turn, and whether its connection closes after.
struct OutBatch {
  std::weak_ptr<hwlib::WebsocketSession> connection;
  std::vector<OutText> texts;
  bool close = false;

  // Writes the texts, hands them to the connection in one go, then closes it when asked.
  // Does nothing but drop the texts when the connection is gone.
  void Deliver();
};

class FrontOutput {
 public:
  // lanes threads of their own (0: every batch is delivered within Flush, on the caller's
  // thread).
  explicit FrontOutput(size_t lanes);
  // Delivers what was handed over and not yet delivered, then joins the lanes.
  ~FrontOutput();
  FrontOutput(const FrontOutput&) = delete;
  FrontOutput& operator=(const FrontOutput&) = delete;

  // Holds batch until the next Flush; key picks the lane (the same key, the same lane).
  void Add(size_t key, OutBatch batch);
  // Holds garbage until the next Flush, which hands it to a lane to be released there, after
  // the batches handed over before it: what the trading thread is done with but the socket
  // threads allocated (the parsed requests). Freeing it on the trading thread made that thread
  // wait on the socket threads' allocator locks. Without lanes it is released within Flush.
  void Retire(std::shared_ptr<void> garbage);
  // Hands every held batch to its lane, waking each lane with work once.
  void Flush();

 private:
  struct Lane;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::vector<OutBatch>> held_;  // by lane (one list without lanes)
  std::vector<std::shared_ptr<void>> retired_;
  size_t next_retire_lane_ = 0;
};

}  // namespace lm
