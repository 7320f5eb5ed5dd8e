// Two processes exchanging order-sized objects through a pair of process queues:
// throughput with a window of objects in flight, and round-trip latency of one object.
// The throughput runs interleave the project's queues with the same exchange over bare
// Boost message queues (same objects, same encoding and decoding on both sides), so
// every run reports the ratio of the two. Pin the run to three CPUs (taskset -c 2-4) for steady
// ratios: unpinned, the two idle children spin wherever the scheduler puts them.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process/binary_serializer.h"
#include "process/process_data_serialize.h"
#include "process/process_message_queue.h"

namespace {

namespace bip = boost::interprocess;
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
  for (unsigned polls = 1;; ++polls) {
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
    if (polls % 4096 == 0 && getppid() == 1) _exit(0);  // the parent is gone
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

// The raw baseline: the same echo over bare message queues, chunk by chunk.
struct RawLink {
  std::string in_name, out_name;
  std::unique_ptr<bip::message_queue> to_child, from_child;
  pid_t child = -1;
};

void RawSend(bip::message_queue& queue, const Chunks& chunks) {
  for (const auto& chunk : chunks) {
    while (!queue.try_send(chunk.data(), chunk.size(), 0)) std::this_thread::yield();
  }
}

// Gathers one object; false when the queue is empty before its first chunk.
bool RawReceive(bip::message_queue& queue, Chunks* out) {
  out->resize(1);
  size_t received = 0;
  unsigned int priority = 0;
  if (!queue.try_receive((*out)[0].data(), hwlib::kChunkSize, received, priority)) return false;
  const uint64_t count = hwlib::ChunkCountOf(*out);
  out->resize(count);
  for (uint64_t i = 1; i < count; ++i) {
    while (!queue.try_receive((*out)[i].data(), hwlib::kChunkSize, received, priority)) {
    }
  }
  return true;
}

[[noreturn]] void RawEchoChild(const std::string& in_name, const std::string& out_name) {
  jotlog::Logger logger;
  bip::message_queue rx(bip::open_only, in_name.c_str());
  bip::message_queue tx(bip::open_only, out_name.c_str());
  Chunks chunks;
  for (unsigned polls = 1;; ++polls) {
    if (RawReceive(rx, &chunks)) {
      auto command = Decode(chunks, logger);
      if (!command) _exit(3);
      command->status = hwlib::UserCommand::FINISHED;
      RawSend(tx, ProcessDataSerialize::CommandToBuffer(command, logger));
    }
    if (polls % 4096 == 0 && getppid() == 1) _exit(0);
  }
}

std::unique_ptr<RawLink> StartRawLink() {
  auto link = std::make_unique<RawLink>();
  std::string base = "lm_bench_raw_" + std::to_string(getpid());
  link->in_name = base + "_in";
  link->out_name = base + "_out";
  bip::message_queue::remove(link->in_name.c_str());
  bip::message_queue::remove(link->out_name.c_str());
  link->to_child = std::make_unique<bip::message_queue>(bip::create_only, link->in_name.c_str(), 256,
                                                        hwlib::kChunkSize);
  link->from_child = std::make_unique<bip::message_queue>(bip::create_only, link->out_name.c_str(), 256,
                                                          hwlib::kChunkSize);
  link->child = fork();
  if (link->child == 0) RawEchoChild(link->in_name, link->out_name);
  return link;
}

void StopRawLink(RawLink& link) {
  kill(link.child, SIGKILL);
  waitpid(link.child, nullptr, 0);
  bip::message_queue::remove(link.in_name.c_str());
  bip::message_queue::remove(link.out_name.c_str());
}

// Sends `count` objects keeping up to `window` in flight and decodes every reply;
// returns the seconds it took.
template <typename Send, typename Receive, typename Idle>
double Exchange(int count, int window, jotlog::Logger& logger, Send send, Receive receive, Idle idle) {
  const auto start = std::chrono::steady_clock::now();
  Chunks reply;
  int in_flight = 0, sent = 0, received = 0;
  while (received < count) {
    while (in_flight < window && sent < count) {
      send(MakeOrderObject(logger));
      ++sent;
      ++in_flight;
    }
    if (receive(&reply)) {
      benchmark::DoNotOptimize(Decode(reply, logger));
      ++received;
      --in_flight;
    } else {
      idle();
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration moves 1000 objects through the project's queues, then 1000 through
// the raw ones.
void BM_Throughput(benchmark::State& state) {
  auto link = StartLink();
  auto raw = StartRawLink();
  const int window = static_cast<int>(state.range(0));
  constexpr int kBatch = 1000;
  double project_seconds = 0, raw_seconds = 0;
  int64_t done = 0;
  for (auto _ : state) {
    project_seconds += Exchange(
        kBatch, window, link->logger, [&](const Chunks& c) { link->to_child->SendBuffer(c); },
        [&](Chunks* out) { return link->from_child->TryReceive(out, nullptr); },
        [&] {
          link->io.poll();
          link->io.restart();
        });
    raw_seconds += Exchange(
        kBatch, window, link->logger, [&](const Chunks& c) { RawSend(*raw->to_child, c); },
        [&](Chunks* out) { return RawReceive(*raw->from_child, out); }, [] {});
    done += kBatch;
  }
  state.counters["objects_per_s"] = double(done) / project_seconds;
  state.counters["raw_objects_per_s"] = double(done) / raw_seconds;
  state.counters["raw_ratio"] = project_seconds / raw_seconds;
  StopRawLink(*raw);
  StopLink(*link);
}
BENCHMARK(BM_Throughput)->Arg(1)->Arg(64)->UseRealTime();

}  // namespace
