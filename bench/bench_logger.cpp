// jotlog records per second: formatting only, into a plain file, and through
// the xz-compressed LogFile.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "jotlog/jotlog.h"
#include "jotlog/log_file.h"

namespace {

// One order-insert record as the server writes them.
void LogRecords(benchmark::State& state) {
  jotlog::Logger root;
  root.With("c1", "lm").With("c2", "trade_core");
  jotlog::Logger log = root.Clone();
  long order_id = 0;
  for (auto _ : state) {
    log.With("fun", "ReqInsertOrder")
        .With("user_key", "front_00123")
        .With("order_id", ++order_id)
        .With("instrument_id", "SHFE.rb2505")
        .With("price", 3512.5)
        .With("volume", 3)
        .Info("insert order");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LogNoOutput(benchmark::State& state) {
  jotlog::SetOutput(nullptr);
  LogRecords(state);
}
BENCHMARK(BM_LogNoOutput);

void BM_LogToFile(benchmark::State& state) {
  const bool compress = state.range(0) != 0;
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("bench_logger_" + std::to_string(getpid()) + (compress ? ".log.xz" : ".log")))
                               .string();
  jotlog::LogFile file;
  std::string error;
  if (!file.Open(path, compress, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  jotlog::SetOutput(file.stream());
  LogRecords(state);
  jotlog::SetOutput(nullptr);
  file.Close();
  state.counters["bytes_per_record"] = benchmark::Counter(
      static_cast<double>(std::filesystem::file_size(path)) / static_cast<double>(state.iterations()));
  std::filesystem::remove(path);
}
// Wall time: the file writes block, and records per second is what matters.
BENCHMARK(BM_LogToFile)->ArgName("xz")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
