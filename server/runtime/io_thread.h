// A small pool of io_contexts, each run by a thread of its own: where the components that must
// not run on the main thread (data server, watchdog reporting) live. Construction, hand-out,
// Stop and Start happen on the main thread only; other threads reach the pool's components by
// posting to their io_context.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace lm {

class IOThread {
 public:
  // Creates count io_contexts (at least 1) and starts one thread for each. An exception that
  // leaves a handler is logged (with logger's context, when given) and the thread runs on.
  explicit IOThread(size_t count, jotlog::Logger* logger = nullptr);
  // Stops and joins what still runs: no thread outlives the pool.
  virtual ~IOThread();
  IOThread(const IOThread&) = delete;
  IOThread& operator=(const IOThread&) = delete;

  // The next io_context, round robin.
  boost::asio::io_context& GetIOContext();

  // Stops every io_context, releases the work guards and joins every thread; a handler running
  // when the stop begins completes first. Work posted afterwards waits for Start.
  void Stop();

  // Runs the pool again after Stop (a restart). Does nothing while it runs.
  void Start();

  size_t Size() const { return count_; }

 private:
  struct Context;
  size_t count_;
  size_t next_ = 0;
  bool running_ = false;
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<std::thread> threads_;
  jotlog::Logger logger_;
};

}  // namespace lm
