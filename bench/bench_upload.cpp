// A monitoring-centre settlement archive of 48 MiB uncompressed (16 MiB each of positions on
// 20 instruments, commission items and delivery margins): read in memory, parsed, built into
// the backend account's snapshot and saved on a SQLite file. Baseline of the same run: libzip
// reading every entry into memory and splitting it into lines and "|" cells with string_view.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "extension/monitoring_data.h"
#include "foundation/config.h"
#include "front_core/account_helpers.h"
#include "front_core/db_front_core.h"
#include "settlement/settlement_snap_builder.h"
#include "tools/monitoring_archive.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

// Builds one zip archive in memory and times its way into the database, whole and in stages. The
// archive is generated once per process and shared by the raw libzip baseline, the unzip and parse
// stages and the full run. Only the full run needs a database: it prepares a trader, account
// snapshots for two days and the previous day's positions, then unzips, builds and saves in each
// iteration. Both throughput figures use the nominal 48 MiB, so they can be compared directly.
constexpr int kDay = 20261217;
constexpr int kPrevDay = 20261216;
constexpr int kInstruments = 20;
constexpr size_t kTableBytes = 16u << 20;

// Wraps after 20 names, from rb2610 to rb2629. The position rows that Store saves use the same
// names as the archive.
std::string Instrument(int i) { return "rb26" + std::to_string(10 + i % kInstruments); }

const std::string& Archive() {
  static const std::string zip = [] {
    lm::tools::MonitoringArchive a;
    a.account_id = "8001";
    a.trading_day = kDay;
    a.account = {"1000000", "1004000", "900000", "0.1", "500", "20", "0"};
    std::vector<lm::tools::ZipEntry> entries = lm::tools::MonitoringEntries(a);
    auto fill = [&](const char* name, const char* header, auto row) {
      std::string text = std::string(header) + "\n";
      // The 200 bytes held back exceed the length of any generated row, so the last row added
      // still leaves the table below 16 MiB.
      for (int i = 0; text.size() < kTableBytes - 200; ++i) text += row(i);
      entries.push_back({name, std::move(text)});
    };
    fill("position.txt", "instrument_id|direction|hedge|volume|open_price|settlement_price|margin|position_profit",
         [](int i) {
           // Row 0 is rb2610|SELL|HEDGE|1 and row 1 is rb2611|BUY|SPECULATION|2, with volumes
           // running from 1 to 7. As 20 is even, an instrument keeps the same side in all its
           // rows.
           return Instrument(i) + (i % 2 ? "|BUY|SPECULATION|" : "|SELL|HEDGE|") + std::to_string(1 + i % 7) +
                  "|3512.5|3520|7000.25|-12.5\n";
         });
    // The values cycle through 97 amounts, from -0.25 to -96.25.
    fill("item.txt", "type|value|note", [](int i) { return "A001|-" + std::to_string(i % 97) + ".25|手续费\n"; });
    fill("delivery_margin.txt", "instrument_id|direction|margin",
         [](int i) { return Instrument(i) + (i % 2 ? "|BUY|" : "|SELL|") + std::to_string(10000 + i) + ".5\n"; });
    return lm::tools::WriteZip(entries);
  }();
  return zip;
}

void BM_RawUnzipAndSplit(benchmark::State& state) {
  const std::string& zip = Archive();
  for (auto _ : state) {
    zip_error_t e;
    zip_error_init(&e);
    // The 0 tells libzip not to free the buffer, which belongs to the static archive. The source
    // reads from it directly, so the string must outlive the open archive.
    zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &e);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &e);
    size_t cells = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
      zip_stat_t st;
      zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
      // Sized from the entry's uncompressed length, so that a single read can take it whole.
      std::string bytes(st.size, '\0');
      zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
      zip_fread(f, bytes.data(), bytes.size());
      zip_fclose(f);
      std::string_view text(bytes);
      while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without a newline leaves text empty, which ends the loop.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        for (size_t p = 0; (p = line.find('|', p)) != std::string_view::npos; ++p) ++cells;
        // A line has one cell more than it has bars: A001|-0.25|手续费 has two bars and counts as
        // three cells.
        ++cells;
      }
    }
    // Closes the archive without writing anything back and releases the source that the archive
    // took over on opening.
    zip_discard(za);
    benchmark::DoNotOptimize(cells);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (48u << 20)));
}
BENCHMARK(BM_RawUnzipAndSplit)->Unit(benchmark::kMillisecond);

// The two first steps alone, to see where the time goes.
void BM_UnzipOnly(benchmark::State& state) {
  const std::string& zip = Archive();
  for (auto _ : state) {
    hwlib::extension::MonitoringDataUnzipper u;
    benchmark::DoNotOptimize(u.UnzipBuffer(zip));
  }
}
BENCHMARK(BM_UnzipOnly)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
  hwlib::extension::MonitoringDataUnzipper u;
  // Unzipped once outside the loop, so only the parser is measured; each iteration reads the same
  // unzipped data.
  u.UnzipBuffer(Archive());
  for (auto _ : state) {
    std::string err;
    benchmark::DoNotOptimize(hwlib::extension::MonitoringDataParser::Parse(*u.GetData(), &err));
  }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

// The database state the full run starts from. The order matters: the schema comes before the
// users, and the trader before the snapshots, which need its id.
struct Store {
  Store() {
    path = (std::filesystem::temp_directory_path() / ("bench_upload_" + std::to_string(getpid()) + ".db")).string();
    std::filesystem::remove(path);
    std::string err;
    db = DBAccess::UseSqlite(path, logger, &err);
    db::InitSchema(*db, &err);
    InitUserGroupRoleData(db, "admin", "admin-pw", logger, &err);
    users = UserGroupRole::Create(nullptr, db, logger, nullptr);
    Trader t;
    t.trader_name = "8001";
    t.password = "pw";
    t.trader_type = TraderType::FRONT;
    trader = users->AddTrader(t, &err);
    DBFrontCore store(db);
    // Both the settlement day and the day before it get an account snapshot for the trader.
    for (int day : {kPrevDay, kDay}) {
      auto acc = std::make_shared<LmAccount>();
      InitAccount("8001", "8001", trader->id, acc);
      store.SaveAccountSnapForTraders(day, {trader}, {acc}, &err);
    }
    // One settlement position per instrument, dated the day before the archive and covering every
    // name its position table uses.
    for (int i = 0; i < kInstruments; ++i) {
      DbPositionSnap row;
      row.trading_day = kPrevDay;
      row.snap_type = SnapClass::SETTLE;
      row.user_key = "8001";
      row.exchange_id = "SHFE";
      row.instrument_id = Instrument(i);
      row.product_id = "rb";
      row.volume_multiple = 10;
      row.snap_price = 3500;
      db->Insert(row, &err);
    }
  }
  ~Store() {
    // Members would otherwise be destroyed only after this body, so the references to the database
    // are dropped by hand before its file is removed.
    users.reset();
    db.reset();
    std::filesystem::remove(path);
  }
  std::string path;
  jotlog::Logger logger;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<Trader> trader;
};

// The store is set up once, so every iteration after the first saves the same trading day again
// over a database that already holds it. The unzipper and the builder are new each time.
void BM_ReadParseBuildSave(benchmark::State& state) {
  const std::string& zip = Archive();
  Store s;
  for (auto _ : state) {
    hwlib::extension::MonitoringDataUnzipper u;
    if (!u.UnzipBuffer(zip)) state.SkipWithError(u.GetErrorMsg().c_str());
    std::string err;
    SettlementSnapBuilder builder(kDay, "8001", nullptr, s.db, s.users, s.logger);
    // The save runs only if the build succeeded, and err carries the message of whichever step
    // failed.
    if (!builder.InputMonitorData(u.GetData(), {s.trader}, &err) ||
        !DBFrontCore(s.db).SaveSettlementSnapByMonitor(kDay, builder.GetSettlementSnap(), s.trader, &err)) {
      state.SkipWithError(err.c_str());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (48u << 20)));
}
BENCHMARK(BM_ReadParseBuildSave)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lm
