#include "front/front_output.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "websocket/websocket_server.h"

namespace lm {

std::string OutText::Take() {
  if (write_) {
    text_ = write_();
    write_ = nullptr;
  }
  return std::move(text_);
}

void OutBatch::Deliver() {
  auto conn = connection.lock();
  if (!conn) return;
  if (!texts.empty()) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (auto& text : texts) out.push_back(text.Take());
    conn->SendTexts(std::move(out));
  }
  if (close) conn->Close();
}

struct FrontOutput::Lane {
  Lane() : thread([this] { Run(); }) {}
  ~Lane() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    wake.notify_one();
    thread.join();
  }

  // Takes everything handed over at once, so one wake-up serves a whole turn.
  void Run() {
    std::vector<OutBatch> work;
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      wake.wait(lock, [this] { return stop || !queue.empty(); });
      if (queue.empty()) return;  // stopping, and everything delivered
      work.swap(queue);
      lock.unlock();
      for (auto& batch : work) batch.Deliver();
      work.clear();
      lock.lock();
    }
  }

  std::mutex mu;
  std::condition_variable wake;
  std::vector<OutBatch> queue;
  bool stop = false;
  std::thread thread;  // last: starts once the rest is built
};

FrontOutput::FrontOutput(size_t lanes) {
  for (size_t i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Lane>());
  held_.resize(lanes == 0 ? 1 : lanes);
}

FrontOutput::~FrontOutput() {
  Flush();
  lanes_.clear();
}

void FrontOutput::Add(size_t key, OutBatch batch) { held_[key % held_.size()].push_back(std::move(batch)); }

void FrontOutput::Flush() {
  if (lanes_.empty()) {
    auto batches = std::move(held_[0]);
    held_[0].clear();
    for (auto& batch : batches) batch.Deliver();
    return;
  }
  for (size_t i = 0; i < lanes_.size(); ++i) {
    auto& held = held_[i];
    if (held.empty()) continue;
    Lane& lane = *lanes_[i];
    bool was_idle = false;
    {
      std::lock_guard<std::mutex> lock(lane.mu);
      was_idle = lane.queue.empty();
      if (was_idle) {
        lane.queue.swap(held);
      } else {
        for (auto& batch : held) lane.queue.push_back(std::move(batch));
      }
    }
    held.clear();
    if (was_idle) lane.wake.notify_one();
  }
}

}  // namespace lm
