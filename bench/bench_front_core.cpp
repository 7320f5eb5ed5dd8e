// Front core throughput: orders entered and filled (journal written), and journal replay.
//
// In the throughput runs reader 1 of the core's database (the data server's) is caught up on a
// thread of its own as in the server (bench_data_reader.h), not inside the measured commits; with
// the journal on disk it takes a turn's commits in once the turn's unit is written, as there.
//
// The journal goes to a real file as the server writes it: the records of a turn of the main
// loop in one write(2); the diagnostic log goes to a real file at the default level through
// the logger thread, plain or xz-compressed. The raw baseline of the same run writes the same
// journal bytes by one write(2) per turn and does one hash-map update per input.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "jotlog/journal_file.h"
#include "journal/journal_writer.h"
#include "jotlog/log_file.h"

#include "front_core/front_core_impl.h"
#include "front_core/front_core_log_replayer.h"
#include "front_core/front_core_test_fakes.h"
#include "front_views/front_views.h"

#include "bench_data_reader.h"

#ifdef LM_BENCH_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

namespace {

using namespace lm;
using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;

using lm::testing::FixedRates;

// The front core with the real views, calculator and checker attached.
struct Bench {
  Bench() {
    md = std::make_shared<lm::testing::FakeMdService>();
    auto rb = md->Add("SHFE", "rb2501", hwlib::md::ProductClass::FUTURE, 10);
    rb->pre_settlement = 3500;
    rb->last_price = 3500;
    core = CreateFrontCoreWithViews(nullptr, nullptr, md, std::make_shared<FixedRates>(), nullptr, logger);
    core->SetStatus(20250102, CoreStatus::TRADING, nullptr);
    for (int u = 0; u < 100; ++u) {
      const std::string user = std::string("u").append(std::to_string(u));
      core->InputAccount(user + "|0|CNY", [&](std::shared_ptr<LmAccount> a) {
        InitAccount(user, user, u, a);
        a->pre_balance = 1e12;
      }, false);
    }
  }
  // One order entered alive, one trade filling it, the order turning dead: three inputs, in
  // one input batch (one commit) as the trade core hands them in.
  void OrderAndFill(long i) {
    FrontCoreInputBatch batch(*core);
    const std::string user = std::string("u").append(std::to_string(i % 100));
    const std::string id = std::to_string(i);
    auto fill = [&](OrderStatus status, int left) {
      core->InputOrder(hwlib::future::OrderBase::MakeKey(user, id), [&](std::shared_ptr<LmOrder>& o) {
        o->user_key = user;
        o->order_id = id;
        o->exchange_id = "SHFE";
        o->instrument_id = "rb2501";
        o->direction = Direction::BUY;
        o->offset = Offset::OPEN;
        o->hedge_flag = OrderHedgeFlag::SPECULATION;
        o->status = status;
        o->volume_orign = 1;
        o->volume_left = left;
      }, false);
    };
    fill(OrderStatus::ALIVE, 1);
    core->InputTrade(hwlib::future::TradeBase::MakeKey(user, "t" + id, "x" + id), [&](std::shared_ptr<LmTrade>& t) {
      t->user_key = user;
      t->order_id = id;
      t->exchange_trade_id = "t" + id;
      t->exchange_order_id = "x" + id;
      t->exchange_id = "SHFE";
      t->instrument_id = "rb2501";
      t->direction = Direction::BUY;
      t->offset = Offset::OPEN;
      t->hedge_flag = OrderHedgeFlag::SPECULATION;
      t->volume = 1;
      t->price = 3500;
    }, false);
    fill(OrderStatus::DEAD, 0);
  }
  jotlog::Logger logger;
  std::shared_ptr<lm::testing::FakeMdService> md;
  std::shared_ptr<FrontCore> core;
};

// Argument 1: the journal is written (to /dev/null); 0: logging is off.
void BM_OrderAndFill(benchmark::State& state) {
  std::ofstream sink("/dev/null");
  jotlog::SetOutput(state.range(0) ? &sink : nullptr);
  Bench bench;
  lm::bench::DataReaderThread data_reader(bench.core->GetDb());
  long i = 0;
  for (auto _ : state) bench.OrderAndFill(i++);
  jotlog::SetOutput(nullptr);
  state.SetItemsProcessed(state.iterations() * 3);
}
// A fixed count: every open trade adds a lot to its position, and a position change copies
// its lots, so the cost per input grows with the orders already in.
BENCHMARK(BM_OrderAndFill)->Arg(1)->Arg(0)->Iterations(6000)->Unit(benchmark::kMicrosecond);

// The server's files in a scratch folder on disk: the log (plain or xz) behind the logger
// thread and the journal.
struct OnDisk {
  explicit OnDisk(bool compressed) {
    dir = std::filesystem::temp_directory_path() / ("bench_front_core_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string err;
    log.Open((dir / (compressed ? "a.log.xz" : "a.log")).string(), compressed, &err);
    journal.Open((dir / "a.journal").string(), false, &err);
    jotlog::SetOutput(log.stream());
    jotlog::SetJournal(&journal);
    jotlog::StartWriter(16u << 20);
  }
  ~OnDisk() {
    jotlog::StopWriter();
    jotlog::SetJournal(nullptr);
    jotlog::SetOutput(nullptr);
    journal.Close();
    log.Close();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  jotlog::LogFile log;
  jotlog::JournalFile journal{lm::UnitEndLine};
};

constexpr long kBurst = 100;  // orders per turn of the main loop

// Orders arriving in bursts of 100, each entered, filled and finished (three inputs), the turn's
// journal committed once. Argument: the log is xz-compressed.
void BM_BurstsJournalOnDisk(benchmark::State& state) {
  OnDisk disk(state.range(0) != 0);
  Bench bench;
  bench.core->GetDb()->HoldPublication();
  lm::bench::DataReaderThread data_reader(bench.core->GetDb());
  std::string err;
  long i = 0;
  for (auto _ : state) {
    for (long k = 0; k < kBurst; ++k) bench.OrderAndFill(i++);
    if (!disk.journal.Commit(&err)) state.SkipWithError(err.c_str());
    bench.core->GetDb()->PublishCommits();
  }
  state.counters["journal_bytes_per_input"] =
      static_cast<double>(disk.journal.CommittedBytes()) / static_cast<double>(i * 3);
  state.SetItemsProcessed(state.iterations() * kBurst * 3);
}
BENCHMARK(BM_BurstsJournalOnDisk)->Arg(0)->Arg(1)->Iterations(60)->Unit(benchmark::kMillisecond);

// The raw baseline: the journal units of the same bursts, captured once, written by one
// write(2) per turn, with one hash-map update per input.
void BM_BurstsRawBaseline(benchmark::State& state) {
  std::vector<std::string> units;
  {
    const auto dir = std::filesystem::temp_directory_path() / ("bench_front_core_raw_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    jotlog::JournalFile capture{lm::UnitEndLine};
    std::string err;
    capture.Open((dir / "capture.journal").string(), false, &err);
    capture.SetWriter([&units](int, const char* data, size_t n, off_t) -> ssize_t {
      units.emplace_back(data, n);
      return static_cast<ssize_t>(n);
    });
    jotlog::SetJournal(&capture);
    Bench bench;
    long i = 0;
    for (int turn = 0; turn < 60; ++turn) {
      for (long k = 0; k < kBurst; ++k) bench.OrderAndFill(i++);
      capture.Commit(&err);
    }
    jotlog::SetJournal(nullptr);
    capture.Close();
    std::filesystem::remove_all(dir);
  }
  const auto path = std::filesystem::temp_directory_path() / ("bench_front_core_raw_" + std::to_string(getpid()));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::unordered_map<std::string, long> store;
  size_t turn = 0;
  long input = 0;
  for (auto _ : state) {
    for (long k = 0; k < kBurst * 3; ++k, ++input) store[std::to_string(input % 100000)] = input;
    const std::string& unit = units[turn++ % units.size()];
    if (::write(fd, unit.data(), unit.size()) != static_cast<ssize_t>(unit.size())) state.SkipWithError("write");
  }
  ::close(fd);
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kBurst * 3);
}
BENCHMARK(BM_BurstsRawBaseline)->Iterations(60)->Unit(benchmark::kMillisecond);

// The bytes the program holds on the heap now. Linked with jemalloc (as lm_server is), glibc's
// figures stay at zero: jemalloc's own count, with this thread's cache given back first.
size_t HeapInUse() {
#ifdef LM_BENCH_JEMALLOC
  mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  uint64_t epoch = 1;
  size_t size = sizeof epoch;
  mallctl("epoch", &epoch, &size, &epoch, size);
  size_t allocated = 0;
  size = sizeof allocated;
  if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) != 0) return 0;
  return allocated;
#else
  malloc_trim(0);
  return mallinfo2().uordblks;
#endif
}

constexpr long kWarmOrders = 1000;   // grow the containers that every later order reuses
constexpr long kCountedOrders = 5000;

// Heap bytes held per filled order once the core has warmed up (records, views, journal
// buffers). Argument 0: with output off and with output on (a record that is not written costs
// nothing); argument 1: a checkpoint taken and built after the warm-up, so that what the next one
// needs is kept as well (an entry per record written since).
void BM_HeapPerOrder(benchmark::State& state) {
  std::ofstream sink("/dev/null");
  jotlog::SetOutput(state.range(0) ? &sink : nullptr);
  double per_order = 0;
  for (auto _ : state) {
    Bench bench;
    for (long i = 0; i < kWarmOrders; ++i) bench.OrderAndFill(i);
    if (state.range(1)) bench.core->TakeCheckpoint(0)();
    const size_t before = HeapInUse();
    for (long i = kWarmOrders; i < kWarmOrders + kCountedOrders; ++i) bench.OrderAndFill(i);
    per_order = (static_cast<double>(HeapInUse()) - static_cast<double>(before)) / kCountedOrders;
  }
  jotlog::SetOutput(nullptr);
  state.counters["heap_bytes_per_order"] = per_order;
}
BENCHMARK(BM_HeapPerOrder)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

// A core restored from the day's log keeps per order what the live core keeps: the difference of
// two restores, of a day of kWarmOrders orders and of one longer by kCountedOrders, so that the
// fixed costs of a core and a replay cancel out.
void BM_HeapPerOrderRestored(benchmark::State& state) {
  const auto base = std::filesystem::temp_directory_path() / ("bench_front_core_heap_" + std::to_string(getpid()));
  auto write_day = [](const std::filesystem::path& path, long orders) {
    std::ofstream log(path);
    jotlog::SetOutput(&log);
    Bench bench;
    for (long i = 0; i < orders; ++i) bench.OrderAndFill(i);
    jotlog::SetOutput(nullptr);
  };
  const auto short_day = base.string() + ".short.log";
  const auto long_day = base.string() + ".long.log";
  write_day(short_day, kWarmOrders);
  write_day(long_day, kWarmOrders + kCountedOrders);
  double per_order = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Bench>> kept;
    auto restore = [&kept](const std::string& path) {
      const size_t before = HeapInUse();
      kept.push_back(std::make_unique<Bench>());
      FrontCoreLogReplayer(kept.back()->core).RePlay(path);
      return static_cast<double>(HeapInUse()) - static_cast<double>(before);
    };
    const double short_heap = restore(short_day);
    per_order = (restore(long_day) - short_heap) / kCountedOrders;
  }
  state.counters["heap_bytes_per_order"] = per_order;
  std::filesystem::remove(short_day);
  std::filesystem::remove(long_day);
}
BENCHMARK(BM_HeapPerOrderRestored)->Iterations(1)->Unit(benchmark::kMillisecond);

// The raw baseline: the final order and trade records of the same day copied into one hash map
// each, keyed as the core keys them, counted by the same allocator.
void BM_HeapPerOrderRawBaseline(benchmark::State& state) {
  jotlog::SetOutput(nullptr);
  double per_order = 0;
  for (auto _ : state) {
    Bench bench;
    for (long i = 0; i < kWarmOrders + kCountedOrders; ++i) bench.OrderAndFill(i);
    auto reader = bench.core->GetDb()->GetReader(0);
    std::unordered_map<std::string, std::shared_ptr<const LmOrder>> orders;
    std::unordered_map<std::string, std::shared_ptr<const LmTrade>> trades;
    const size_t before = HeapInUse();
    for (const auto& [key, node] : reader->GetNodeMap<LmOrder>()) {
      orders.emplace(std::string(key), std::make_shared<const LmOrder>(*node->content));
    }
    for (const auto& [key, node] : reader->GetNodeMap<LmTrade>()) {
      trades.emplace(std::string(key), std::make_shared<const LmTrade>(*node->content));
    }
    per_order = (static_cast<double>(HeapInUse()) - static_cast<double>(before)) /
                static_cast<double>(kWarmOrders + kCountedOrders);
    benchmark::DoNotOptimize(orders.size() + trades.size());
  }
  state.counters["heap_bytes_per_order"] = per_order;
}
BENCHMARK(BM_HeapPerOrderRawBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Replay(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "bench_front_core.log").string();
  const long orders = state.range(0);
  size_t records = 0;
  {
    std::ofstream log(path);
    jotlog::SetOutput(&log);
    Bench bench;
    for (long i = 0; i < orders; ++i) bench.OrderAndFill(i);
    jotlog::SetOutput(nullptr);
  }
  {
    // The journal records replayed (the log's other lines are passed over).
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) records += line.find("\"msg\":\"replay_") != std::string::npos;
  }
  std::ofstream sink("/dev/null");
  jotlog::SetOutput(&sink);
  for (auto _ : state) {
    state.PauseTiming();
    Bench fresh;
    FrontCoreLogReplayer replayer(fresh.core);
    state.ResumeTiming();
    benchmark::DoNotOptimize(replayer.RePlay(path));
  }
  jotlog::SetOutput(nullptr);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
  std::filesystem::remove(path);
}
BENCHMARK(BM_Replay)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
