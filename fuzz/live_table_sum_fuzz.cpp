// Aggregates of arbitrary int64 and double cells: every aggregate of every column, grouped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "live_table/live_table.h"
#include "live_table/live_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> keys;
  std::vector<std::string> groups;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  // Each row takes 16 bytes, an int64 and then a double, up to 64 rows; 40 bytes give two rows and
  // the last 8 are ignored.
  for (size_t at = 0; at + 16 <= size && keys.size() < 64; at += 16) {
    int64_t i;
    double d;
    // memcpy reads at any alignment and lets every bit pattern through, NaN and infinities
    // included.
    std::memcpy(&i, data + at, 8);
    std::memcpy(&d, data + at + 8, 8);
    // The running row number keeps keys distinct.
    keys.push_back(std::to_string(keys.size()));
    // The low two bits give at most four groups, negatives included: -1 & 3 is 3.
    groups.push_back(std::to_string(i & 3));
    ints.push_back(i);
    doubles.push_back(d);
  }
  auto table = live_table::Table::Create(
      {{"k", live_table::Type::kString}, {"g", live_table::Type::kString}, {"i", live_table::Type::kInt64},
       {"d", live_table::Type::kFloat64}},
      "k");
  table->Update({{"k", keys}, {"g", groups}, {"i", ints}, {"d", doubles}});
  table->Process();
  for (const char* aggregate : {"sum", "sum abs", "abs sum", "mean", "median", "high", "low", "dominant"}) {
    live_table::ViewConfig config;
    config.row_pivots = {"g"};
    config.columns = {"i", "d"};
    config.aggregates = {{"i", {aggregate}}, {"d", {aggregate}}};
    auto view = live_table::View::Create(table, config, "v");
    for (int32_t row = 0; row < view->NumRows(); ++row) {
      // Cells are read only to run the aggregate code; no value is compared.
      for (int32_t c = 0; c < view->NumColumns(); ++c) (void)view->Cell(row, c);
    }
  }
  return 0;
}
