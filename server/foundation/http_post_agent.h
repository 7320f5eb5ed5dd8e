// Paced JSON poster of app push notifications: one worker thread per agent sends queued texts
// to one URL, at most one per interval, so the producing thread never waits for the network.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lm {

// One app push notification; the JSON keys are the member names, in this order.
struct AppNotify {
  std::string device_brand;
  std::string device_id;
  std::string channel_id;
  std::string account_id;
  std::string body;
  std::string type;
};

class HttpPostAgent {
 public:
  // Pauses the worker for an interval; false ends it. Tests pass their own clock.
  using Pause = std::function<bool(std::chrono::milliseconds interval)>;

  // `interval` is the pause after each step of the worker: at most one POST per interval.
  // Without `pause` the worker waits on the steady clock, waking early for Stop.
  explicit HttpPostAgent(std::chrono::milliseconds interval = std::chrono::seconds(1), Pause pause = nullptr);
  // Stops the worker if it still runs.
  ~HttpPostAgent();
  HttpPostAgent(const HttpPostAgent&) = delete;
  HttpPostAgent& operator=(const HttpPostAgent&) = delete;

  // Starts the worker that POSTs every queued text to `url` (http or https). Call once.
  void Start(const std::string& url);
  // Queues a copy of `text`; dropped silently when 100 texts are already waiting.
  // Only one thread may post to an agent.
  void Post(const std::string& text);
  // Queues `notify` as compact JSON, as Post does.
  void PostNotify(const AppNotify& notify);
  // Ends the worker: wakes it from its pause or abandons its current POST, then joins it.
  // Texts still queued are never sent.
  void Stop();

 private:
  struct Channel;  // the ring and the worker's wake-up handle

  void Run();
  void HttpPost(const std::string& text);
  bool WaitInterval();

  std::string url_;
  std::thread worker_;
  std::atomic<bool> running_{true};
  std::unique_ptr<Channel> channel_;
  std::chrono::milliseconds interval_;
  Pause pause_;
};

}  // namespace lm
