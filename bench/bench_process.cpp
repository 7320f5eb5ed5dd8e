// Two processes exchanging order-sized objects through a pair of process queues:
// throughput with a window of objects in flight, and round-trip latency of one object.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "process/bench_object.h"
#include "process/process_message_queue.h"

namespace {

using hwlib::Chunks;
using hwlib::ProcessMessageQueue;

struct Link {
  boost::asio::io_context io;
  jotlog::Logger logger;
  std::shared_ptr<ProcessMessageQueue> to_child;
  std::shared_ptr<ProcessMessageQueue> from_child;
  pid_t child = -1;
};

// The child decodes every object and sends it back encoded again, as the gateway does
// with a command it answers.
[[noreturn]] void EchoChild(const std::string& in_name, const std::string& out_name) {
  boost::asio::io_context io;
  jotlog::Logger logger;
  auto rx = ProcessMessageQueue::Open(&io, in_name, logger);
  auto tx = ProcessMessageQueue::Open(&io, out_name, logger);
  if (!rx || !tx) _exit(2);
  for (;;) {
    Chunks chunks;
    if (rx->TryReceive(&chunks, nullptr)) {
      tx->SendBuffer(hwlib::bench::EchoObject(chunks));
    } else {
      io.poll();
      io.restart();
    }
    if (getppid() == 1) _exit(0);
  }
}

std::unique_ptr<Link> StartLink() {
  auto link = std::make_unique<Link>();
  std::string base = "lm_bench_" + std::to_string(getpid());
  link->to_child = ProcessMessageQueue::Create(&link->io, base + "_in", 256, link->logger);
  link->from_child = ProcessMessageQueue::Create(&link->io, base + "_out", 256, link->logger);
  link->child = fork();
  if (link->child == 0) EchoChild(base + "_in", base + "_out");
  return link;
}

void StopLink(Link& link) {
  kill(link.child, SIGKILL);
  waitpid(link.child, nullptr, 0);
}

bool ReceiveOne(Link& link, Chunks* out) {
  while (!link.from_child->TryReceive(out, nullptr)) {
    link.io.poll();
    link.io.restart();
  }
  return true;
}

void BM_RoundTripLatency(benchmark::State& state) {
  auto link = StartLink();
  std::vector<double> micros;
  Chunks reply;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    link->to_child->SendBuffer(hwlib::bench::MakeOrderObject());
    ReceiveOne(*link, &reply);
    benchmark::DoNotOptimize(hwlib::bench::DecodeOrderObject(reply));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  StopLink(*link);
}
BENCHMARK(BM_RoundTripLatency)->Iterations(20000)->UseRealTime();

void BM_Throughput(benchmark::State& state) {
  auto link = StartLink();
  const int window = static_cast<int>(state.range(0));
  int64_t done = 0;
  Chunks reply;
  for (auto _ : state) {
    int in_flight = 0;
    int sent = 0;
    const int batch = 1000;
    int received = 0;
    while (received < batch) {
      while (in_flight < window && sent < batch) {
        link->to_child->SendBuffer(hwlib::bench::MakeOrderObject());
        ++sent;
        ++in_flight;
      }
      if (link->from_child->TryReceive(&reply, nullptr)) {
        benchmark::DoNotOptimize(hwlib::bench::DecodeOrderObject(reply));
        ++received;
        --in_flight;
      } else {
        link->io.poll();
        link->io.restart();
      }
    }
    done += batch;
  }
  state.counters["objects_per_s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
  StopLink(*link);
}
BENCHMARK(BM_Throughput)->Arg(1)->Arg(64)->UseRealTime();

}  // namespace
