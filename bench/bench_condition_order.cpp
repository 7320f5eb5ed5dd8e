// Condition orders: one quote tick judged against 10k live price conditions over 1k symbols
// through the book's price index, against a raw scan of the same comparisons over a vector;
// and the whole-file save of a 50-order book against a raw write plus fsync of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "condition_order/condition_order_serializer.h"
#include "condition_order/condition_order_user_task.h"
#include "front_core/front_core_test_fakes.h"
#include "jotlog/jotlog.h"
#include "model/model_md.h"

namespace {

constexpr int kSymbols = 1000;
constexpr int kPerSymbol = 10;

struct Bed {
  explicit Bed(int orders_per_symbol, int symbols) : md(std::make_shared<lm::testing::FakeMdService>()) {
    jotlog::SetOutput(nullptr);
    lm::g_condition_order_config.max_valid_cos_all = 1 << 30;
    char tmpl[] = "/tmp/lm_co_bench_XXXXXX";
    root = ::mkdtemp(tmpl);
    lm::ConditionOrderParts parts{nullptr, md, nullptr, root};
    book = std::make_unique<lm::ConditionOrderUserTask>("_b1_u1", "u1", parts, logger);
    book->Load("b1", "pw", "20240401", "", "", "", "", "", "", "");
    for (int s = 0; s < symbols; ++s) {
      const std::string id = "rb" + std::to_string(2000 + s);
      auto ins = md->Add("SHFE", id, hwlib::md::ProductClass::FUTURE, 10);
      ins->last_price = 3500;
      for (int k = 0; k < orders_per_symbol; ++k) {
        lm::ConditionOrder o;
        o.order_id = id + "-" + std::to_string(k);
        o.trading_day = 20240401;
        lm::ContingentCondition c;
        c.contingent_type = lm::EContingentType::price;
        c.exchange_id = "SHFE";
        c.instrument_id = id;
        c.contingent_price = 4000 + k;  // never met: the tick only judges
        c.price_relation = lm::EPriceRelationType::GE;
        o.condition_list.push_back(c);
        lm::ContingentOrder p;
        p.exchange_id = "SHFE";
        p.instrument_id = id;
        p.volume = 1;
        p.limit_price = 3600;
        o.order_list.push_back(p);
        book->MutableCurrent().condition_orders[o.order_id] = o;
      }
    }
    book->BuildConditionOrderIndex();
  }
  ~Bed() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  jotlog::Logger logger;
  std::shared_ptr<lm::testing::FakeMdService> md;
  std::string root;
  std::unique_ptr<lm::ConditionOrderUserTask> book;
};

// One quote tick: a new price of one of the 1k symbols, judged at the book's next run.
void BM_QuoteTickThroughIndex(benchmark::State& state) {
  Bed bed(kPerSymbol, kSymbols);
  bed.book->RunOnce();  // the first run after loading judges everything
  auto ins = bed.md->instruments.at("SHFE.rb2500");
  double price = 3500;
  for (auto _ : state) {
    price = price == 3500 ? 3501 : 3500;
    ins->last_price = price;
    bed.book->OnQuoteChanged("SHFE.rb2500");
    bed.book->RunOnce();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuoteTickThroughIndex);

// For scale: every price condition of the book judged in one pass.
void BM_FullPriceCheck(benchmark::State& state) {
  Bed bed(kPerSymbol, kSymbols);
  for (auto _ : state) bed.book->OnCheckPrice();
  state.SetItemsProcessed(state.iterations() * kSymbols * kPerSymbol);
}
BENCHMARK(BM_FullPriceCheck);

// Baseline: the tick judged without an index, as a raw scan of all 10k comparisons over a
// flat vector (last price per condition, threshold).
void BM_PriceTickRawScan(benchmark::State& state) {
  struct Row {
    const double* last;
    double threshold;
    bool touched;
  };
  std::vector<double> last(kSymbols, 3500);
  std::vector<Row> rows;
  for (int s = 0; s < kSymbols; ++s) {
    for (int k = 0; k < kPerSymbol; ++k) rows.push_back({&last[s], 4000.0 + k, false});
  }
  for (auto _ : state) {
    for (auto& r : rows) {
      if (*r.last >= r.threshold) r.touched = true;
    }
    benchmark::DoNotOptimize(rows.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PriceTickRawScan);

void BM_SaveCurrent50(benchmark::State& state) {
  Bed bed(50, 1);
  for (auto _ : state) benchmark::DoNotOptimize(bed.book->SaveCurrent());
}
BENCHMARK(BM_SaveCurrent50);

// Baseline: the same bytes written and flushed to disk in place.
void BM_RawWriteFsync50(benchmark::State& state) {
  Bed bed(50, 1);
  bed.book->SaveCurrent();
  std::string text;
  {
    lm::SerializerConditionOrderData s;
    s.WriteString(bed.book->MutableCurrent(), &text);
  }
  const std::string path = bed.root + "/raw.co";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RawWriteFsync50);

}  // namespace
