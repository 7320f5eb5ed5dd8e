/*
 * Runs each io_context on a thread of its own, with a work guard that keeps run() from returning
 * while the queue is empty. Start readies every context before it launches the threads; Stop halts
 * the loops, drops the guards and joins. The contexts themselves outlive a Stop, so work queued on
 * them waits for the next Start.
 */
#include "runtime/io_thread.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

namespace lm {

struct IOThread::Context {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
};

IOThread::IOThread(size_t count, jotlog::Logger* logger) : count_(count == 0 ? 1 : count) {
  if (logger) logger_ = logger->With("c2", "io_thread").Clone();
  // Made once and held by pointer: a reference from GetIOContext stays good across Stop and Start.
  for (size_t i = 0; i < count_; ++i) contexts_.push_back(std::make_unique<Context>());
  Start();
}

IOThread::~IOThread() { Stop(); }

boost::asio::io_context& IOThread::GetIOContext() {
  auto& io = contexts_[next_]->io;
  next_ = (next_ + 1) % count_;
  return io;
}

void IOThread::Start() {
  if (running_) return;
  for (auto& c : contexts_) {
    // Clears the stopped state an earlier Stop left; without it run() would return at once.
    c->io.restart();
    c->guard.emplace(boost::asio::make_work_guard(c->io));
  }
  for (auto& c : contexts_) {
    boost::asio::io_context* io = &c->io;
    threads_.emplace_back([io, logger = logger_.Clone()]() mutable {
      // Named for per-thread figures (top -H, perf, /proc/<pid>/task/*/comm).
      pthread_setname_np(pthread_self(), "lm_io");
      // A handler's exception ends only that handler; the loop goes on until Stop.
      for (;;) {
        try {
          // After a throw, run() can be called again without restart() and goes on with the next
          // queued handler.
          io->run();
          return;
        } catch (const std::exception& e) {
          logger.With("fun", "Run").With("error", e.what()).Error("io_thread handler threw");
        } catch (...) {
          logger.With("fun", "Run").Error("io_thread handler threw an unknown exception");
        }
      }
    });
  }
  running_ = true;
}

void IOThread::Stop() {
  for (auto& c : contexts_) c->io.stop();
  for (auto& c : contexts_) c->guard.reset();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  running_ = false;
}

}  // namespace lm
