// The trading path of a simulated account inside the server: admission checks, routing and
// the simulated match of a limit order that fills, up to the trade in the front core.
// Orders alternate between opening and closing one lot, so the account stays the same size.
//
// Each order is one turn of the main loop: with the files on disk, its journal unit is
// committed (one write(2)) before the order counts as done, and the diagnostic log goes to a
// real file at the default level through the logger thread, plain or xz-compressed. As in the
// server, reader 1 of the front core's database (the data server's) is caught up on a thread
// of its own (bench_data_reader.h), not inside the measured thread's commits, and takes an
// order's commit in once its unit is written (the publication is held until then). The raw
// baseline of the same run writes the same journal units, one write(2) each, with a hash-map
// update per journaled record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "jotlog/journal_file.h"
#include "journal/journal_writer.h"
#include "jotlog/log_file.h"

#include "trade_core/trade_core_facade_test_fixture.h"
#include "trade_core/trade_core_impl.h"

#include "bench_data_reader.h"

namespace {

using lm::facade_test::SimEnvironment;
using hwlib::future::Direction;
using hwlib::future::Offset;

const std::string kRb = "SHFE.rb2605";

// The server's files in a scratch folder on disk.
struct OnDisk {
  explicit OnDisk(bool compressed) {
    dir = std::filesystem::temp_directory_path() / ("bench_trade_" + std::to_string(getpid()));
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

void Percentiles(benchmark::State& state, std::vector<int64_t>& latencies) {
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) return;
  state.counters["median_ns"] = static_cast<double>(latencies[latencies.size() / 2]);
  state.counters["p99_ns"] = static_cast<double>(latencies[latencies.size() * 99 / 100]);
}

// Argument: 0 no log and no journal; 1 journal and log on disk; 2 the same with the log compressed.
void BM_InsertLimitOrderThatFills(benchmark::State& state) {
  std::unique_ptr<OnDisk> disk;
  if (state.range(0) > 0) disk = std::make_unique<OnDisk>(state.range(0) == 2);
  SimEnvironment env({"u1"}, "lm", 1e12);
  if (!env.ok || !env.Quote(kRb, 3400, 3390)) {
    state.SkipWithError(("set-up failed: " + env.error).c_str());
    return;
  }
  std::string err;
  if (disk) disk->journal.Commit(&err);
  if (disk) env.front->GetDb()->HoldPublication();
  lm::bench::DataReaderThread data_reader(env.front->GetDb());
  std::vector<int64_t> latencies;
  latencies.reserve(1 << 20);
  int64_t n = 0;
  bool filled = true;
  for (auto _ : state) {
    const bool buy = (n % 2) == 0;
    std::string id = "o";
    id += std::to_string(++n);
    auto order = SimEnvironment::Order("u1", id, kRb, buy ? Direction::BUY : Direction::SELL,
                                       buy ? 3500 : 3300, 1, buy ? Offset::OPEN : Offset::CLOSE_TODAY);
    const auto start = std::chrono::steady_clock::now();
    env.core->ReqInsertOrder(order, nullptr, false, [&](bool ok) { filled = filled && ok; });
    if (disk && !disk->journal.Commit(&err)) state.SkipWithError(err.c_str());
    if (disk) env.front->GetDb()->PublishCommits();
    latencies.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  }
  if (!filled || env.Trades("o1").empty()) state.SkipWithError("an order did not fill");
  Percentiles(state, latencies);
  if (disk) state.counters["journal_bytes_per_order"] = static_cast<double>(disk->journal.CommittedBytes()) / n;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertLimitOrderThatFills)->Arg(0)->Arg(1)->Arg(2)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The raw baseline: the journal units of the same orders, captured once, each written by one
// write(2) after a hash-map update per record.
void BM_RawBaseline(benchmark::State& state) {
  std::vector<std::pair<std::string, int>> units;  // bytes, records
  {
    const auto dir = std::filesystem::temp_directory_path() / ("bench_trade_raw_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    jotlog::JournalFile capture{lm::UnitEndLine};
    std::string err;
    capture.Open((dir / "capture.journal").string(), false, &err);
    capture.SetWriter([&units](int, const char* data, size_t n, off_t) -> ssize_t {
      const std::string unit(data, n);
      int records = 0;
      for (char c : unit) records += c == '\n';
      units.emplace_back(unit, records - 1);
      return static_cast<ssize_t>(n);
    });
    jotlog::SetJournal(&capture);
    {
      SimEnvironment env({"u1"}, "lm", 1e12);
      env.Quote(kRb, 3400, 3390);
      capture.Commit(&err);
      units.clear();
      for (int n = 1; n <= 1000; ++n) {
        const bool buy = (n % 2) == 1;
        auto order = SimEnvironment::Order("u1", "o" + std::to_string(n), kRb, buy ? Direction::BUY : Direction::SELL,
                                           buy ? 3500 : 3300, 1, buy ? Offset::OPEN : Offset::CLOSE_TODAY);
        env.core->ReqInsertOrder(order, nullptr, false, nullptr);
        capture.Commit(&err);
      }
    }
    jotlog::SetJournal(nullptr);
    capture.Close();
    std::filesystem::remove_all(dir);
  }
  if (units.empty()) {
    state.SkipWithError("no journal captured");
    return;
  }
  const auto path = std::filesystem::temp_directory_path() / ("bench_trade_raw_" + std::to_string(getpid()));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::unordered_map<std::string, int64_t> store;
  std::vector<int64_t> latencies;
  latencies.reserve(1 << 20);
  int64_t n = 0;
  for (auto _ : state) {
    const auto& [unit, records] = units[static_cast<size_t>(n) % units.size()];
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < records; ++r) store[std::to_string((n * 8 + r) % 100000)] = n;
    if (::write(fd, unit.data(), unit.size()) != static_cast<ssize_t>(unit.size())) state.SkipWithError("write");
    latencies.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    ++n;
  }
  ::close(fd);
  std::filesystem::remove(path);
  Percentiles(state, latencies);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawBaseline)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The facade's own share: the admission checks (account, group, trade mode, the front core's
// funds and position checks) of the same order, without routing or matching.
void BM_AdmissionChecks(benchmark::State& state) {
  SimEnvironment env({"u1"}, "lm", 1e12);
  if (!env.ok || !env.Quote(kRb, 3400, 3390)) {
    state.SkipWithError(("set-up failed: " + env.error).c_str());
    return;
  }
  auto& facade = static_cast<lm::TradeCoreImpl&>(*env.core);
  const auto order = SimEnvironment::Order("u1", "o1", kRb, Direction::BUY, 3500, 1);
  std::string reason;
  for (auto _ : state) {
    benchmark::DoNotOptimize(facade.CheckInsertOrder(order, &reason));
  }
  if (!reason.empty()) state.SkipWithError(reason.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdmissionChecks)->Unit(benchmark::kMicrosecond);

}  // namespace
