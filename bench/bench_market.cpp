// Instrument look-ups of the market data service: they run for every order, trade and
// position update, so a known symbol must cost one normalisation and one keyed look-up.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "jotlog/jotlog.h"
#include "market/md_service.h"
#include "trading_client/jr_api.h"

namespace {

struct Service {
  Service() {
    jotlog::SetOutput(&sink);
    api = hwlib::JrApi::Create({}, logger);
    md = lm::MdService::Create(logger, api, true);
  }
  std::ostringstream sink;
  jotlog::Logger logger;
  std::shared_ptr<hwlib::JrApi> api;
  std::shared_ptr<lm::MdService> md;
};

Service& Shared() {
  static Service service;
  return service;
}

void BM_GetInstrumentBySymbol(benchmark::State& state) {
  auto& md = *Shared().md;
  for (auto _ : state) benchmark::DoNotOptimize(md.GetInstrument("SHFE.rb2301", false));
}
BENCHMARK(BM_GetInstrumentBySymbol);

void BM_GetInstrumentByBrokerName(benchmark::State& state) {
  auto& md = *Shared().md;
  for (auto _ : state) benchmark::DoNotOptimize(md.GetInstrument("SR2301", false));
}
BENCHMARK(BM_GetInstrumentByBrokerName);

void BM_FindUnknownInstrument(benchmark::State& state) {
  auto& md = *Shared().md;
  for (auto _ : state) benchmark::DoNotOptimize(md.FindInstrument("zz2301"));
}
BENCHMARK(BM_FindUnknownInstrument);

}  // namespace
