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

#include "process/process_data_serialize.h"
#include "process/process_message_queue.h"

namespace {

using hwlib::Chunks;
using hwlib::ProcessDataSerialize;
using hwlib::ProcessMessageQueue;

// An order-sized object: an InsertOrder command as the parent sends it.
Chunks MakeOrderObject(jotlog::Logger& logger) {
  auto order = std::make_shared<hwlib::future::InsertOrder>("8888|10001");
  order->exchange_id = "SHFE";
  order->instrument_id = "rb2410";
  order->direction = hwlib::future::Direction::BUY;
  order->offset = hwlib::future::Offset::OPEN;
  order->volume = 1;
  order->price_type = hwlib::future::PriceType::LIMIT;
  order->limit_price = 3512;
  order->order_id = "order-000001";
  order->command_id = "command-000001";
  return ProcessDataSerialize::CommandToBuffer(order, logger);
}

std::shared_ptr<hwlib::UserCommand> Decode(const Chunks& chunks, jotlog::Logger& logger) {
  return ProcessDataSerialize::BufferToCommand("8888|10001", chunks, logger);
}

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
      auto command = Decode(chunks, logger);
      if (!command) _exit(3);
      command->status = hwlib::UserCommand::FINISHED;
      tx->SendBuffer(ProcessDataSerialize::CommandToBuffer(command, logger));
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
    link->to_child->SendBuffer(MakeOrderObject(link->logger));
    ReceiveOne(*link, &reply);
    benchmark::DoNotOptimize(Decode(reply, link->logger));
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
        link->to_child->SendBuffer(MakeOrderObject(link->logger));
        ++sent;
        ++in_flight;
      }
      if (link->from_child->TryReceive(&reply, nullptr)) {
        benchmark::DoNotOptimize(Decode(reply, link->logger));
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
