#include "front/front_output.h"

#include <pthread.h>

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
    pthread_setname_np(pthread_self(), "lm_out");
    std::vector<OutBatch> work;
    std::vector<std::shared_ptr<void>> garbage;
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      wake.wait(lock, [this] { return stop || !queue.empty() || !retired.empty(); });
      if (queue.empty() && retired.empty()) return;  // stopping, and everything delivered
      work.swap(queue);
      garbage.swap(retired);
      lock.unlock();
      for (auto& batch : work) batch.Deliver();
      work.clear();
      garbage.clear();
      lock.lock();
    }
  }

  std::mutex mu;
  std::condition_variable wake;
  std::vector<OutBatch> queue;
  std::vector<std::shared_ptr<void>> retired;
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

void FrontOutput::Retire(std::shared_ptr<void> garbage) {
  if (!garbage) return;
  // No flush for long (a failing journal holds the output): released here rather than piled up.
  constexpr size_t kMaxRetired = 1024;
  if (retired_.size() >= kMaxRetired) retired_.clear();
  retired_.push_back(std::move(garbage));
}

void FrontOutput::Flush() {
  if (lanes_.empty()) {
    auto batches = std::move(held_[0]);
    held_[0].clear();
    for (auto& batch : batches) batch.Deliver();
    retired_.clear();
    return;
  }
  // The garbage goes to one lane per flush, turn about, but to a lane woken for output anyway
  // when the turn has any: a lane woken for garbage alone costs the trading thread a wake-up.
  size_t retire_lane = lanes_.size();
  if (!retired_.empty()) {
    const size_t first = next_retire_lane_++ % lanes_.size();
    retire_lane = first;
    for (size_t n = 0; n < lanes_.size(); ++n) {
      const size_t i = (first + n) % lanes_.size();
      if (!held_[i].empty()) {
        retire_lane = i;
        break;
      }
    }
  }
  for (size_t i = 0; i < lanes_.size(); ++i) {
    auto& held = held_[i];
    const bool retire = i == retire_lane;
    if (held.empty() && !retire) continue;
    Lane& lane = *lanes_[i];
    bool was_idle = false;
    {
      std::lock_guard<std::mutex> lock(lane.mu);
      was_idle = lane.queue.empty() && lane.retired.empty();
      if (lane.queue.empty()) {
        lane.queue.swap(held);
      } else {
        for (auto& batch : held) lane.queue.push_back(std::move(batch));
      }
      if (retire) {
        if (lane.retired.empty()) {
          lane.retired.swap(retired_);
        } else {
          for (auto& garbage : retired_) lane.retired.push_back(std::move(garbage));
        }
      }
    }
    held.clear();
    if (retire) retired_.clear();
    if (was_idle) lane.wake.notify_one();
  }
}

}  // namespace lm
