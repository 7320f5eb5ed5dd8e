// The real lm_server through many trading days in one process: the same client load every day
// (deposits, orders that fill, condition orders), then the day's settlement prices, after which
// the server settles and switches to the next trading day unattended and rebuilds its run. The
// test clock follows a file: the day's load runs at 09:00, settlement is due from 10:00. Per day: the resident memory
// after the switch, the log and journal bytes and day folders kept, the restart time (from the
// switch to the new run serving, taken from the log records) and the orders answered. The raw
// baseline, measured in the same run: a fresh process started on the files the last day left.
//
//   bench_days [--days N] [--sessions N] [--orders N] [--retention N] [--server path]
// Google Benchmark flags (from scripts/bench) are ignored.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/trading_calendar.h"
#include "server_process.h"
#include "sim_server.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFirstDay = 20270317;  // a Wednesday

long OffsetTo(int yyyymmdd, int hour) {
  std::tm tm{};
  tm.tm_year = yyyymmdd / 10000 - 1900;
  tm.tm_mon = yyyymmdd / 100 % 100 - 1;
  tm.tm_mday = yyyymmdd % 100;
  tm.tm_hour = hour - 8;
  return static_cast<long>(timegm(&tm) - std::time(nullptr));
}

void SetClock(const fs::path& file, int day, int hour) {
  const fs::path next = file.string() + ".next";
  std::ofstream(next) << OffsetTo(day, hour) << "\n";
  fs::rename(next, file);
}

void WriteQuotes(const fs::path& file, bool settlement) {
  const fs::path next = file.string() + ".next";
  std::ofstream(next) << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,"upper_limit":5000,)"
                      << R"("lower_limit":2000,"pre_settlement":3500,"pre_close":3500)"
                      << (settlement ? R"(,"settlement":3500)" : "") << "}}";
  fs::rename(next, file);
}

// Bytes and day folders under the log directory.
void LogsKept(const fs::path& logs, uintmax_t* bytes, int* folders) {
  *bytes = 0;
  *folders = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(logs, ec)) {
    if (e.is_directory()) ++*folders;
    if (e.is_regular_file()) *bytes += e.file_size();
  }
}

// Seconds since the epoch of a record's "time" ("2027-03-17T10:00:00.123456789+08:00").
double RecordTime(const std::string& line) {
  const auto at = line.find("\"time\":\"");
  if (at == std::string::npos) return 0;
  std::tm tm{};
  const std::string text = line.substr(at + 8, 29);
  if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return 0;
  return static_cast<double>(timegm(&tm) - 8 * 3600) + std::stod("0" + text.substr(19, 10));
}

// Times of every record with msg, in log order.
std::vector<double> Times(const fs::path& dir, const std::string& msg) {
  std::vector<double> out;
  for (const auto& line : LogLines(dir)) {
    if (line.find("\"msg\":\"" + msg + "\"") != std::string::npos) out.push_back(RecordTime(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Time of the newest record with msg, 0 when there is none.
double Newest(const fs::path& dir, const std::string& msg) {
  const auto times = Times(dir, msg);
  return times.empty() ? 0 : times.back();
}

// Waits for a record with msg newer than `after`; its time in *at. Counting records would not
// do: the retention removes older day folders, and the records in them, as days pass.
bool WaitForNewer(const fs::path& dir, const std::string& msg, double after, double* at,
                  std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    *at = Newest(dir, msg);
    if (*at > after) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// One trader's client for the day: logs in, deposits, trades round trips, places a condition
// order. Returns the orders answered (the order named in what the server sends).
class Session {
 public:
  bool Start(uint16_t port, const std::string& user) {
    user_ = user;
    for (int i = 0; i < 100; ++i) {
      if (client_.Open(port)) break;
      std::this_thread::sleep_for(100ms);
    }
    return client_.LogIn(user) && client_.Deposit("1000000");
  }
  // One order and the first message that names it.
  bool Order(const std::string& id, bool buy) {
    client_.Send(FillingOrder(user_, id, buy));
    client_.Send(R"({"aid":"peek_message"})");
    const std::string needle = "\"order_id\":\"" + id + "\"";
    for (int i = 0; i < 50; ++i) {
      auto m = client_.Read();
      if (!m) return false;
      if (m->find(needle) != std::string::npos) return true;
      if (m->find("\"rtn_data\"") != std::string::npos) client_.Send(R"({"aid":"peek_message"})");
    }
    return false;
  }
  bool ConditionOrder(const std::string& id) {
    client_.Send(R"({"aid":"insert_condition_order","user_id":")" + user_ + R"(","order_id":")" + id +
                 R"(","condition_list":[{"contingent_type":"price","exchange_id":"SHFE","instrument_id":"rb2301",)"
                 R"("contingent_price":9000,"price_relation":"GE"}],"conditions_logic_oper":"AND","order_list":[)"
                 R"({"exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN",)"
                 R"("volume_type":"NUM","volume":1,"price_type":"LIMIT","limit_price":4000}],)"
                 R"("time_condition_type":"GFD"})");
    return client_.ReadUntil("\"" + id + "\"");
  }

 private:
  TcpClient client_;
  std::string user_;
};

struct DayFigures {
  int trading_day = 0;
  int sent = 0;
  int answered = 0;
  double restart_s = 0;
  double rss_mib = 0;
  double logs_mib = 0;
  int folders = 0;
};

int Main(int argc, char** argv) {
  int days = 5;
  int sessions = 10;
  int orders = 200;  // per session and day, open and close in turn
  int retention = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--days" && i + 1 < argc) days = std::stoi(argv[++i]);
    else if (a == "--sessions" && i + 1 < argc) sessions = std::stoi(argv[++i]);
    else if (a == "--orders" && i + 1 < argc) orders = std::stoi(argv[++i]);
    else if (a == "--retention" && i + 1 < argc) retention = std::stoi(argv[++i]);
    else if (a == "--server" && i + 1 < argc) setenv("LM_SERVER_BINARY", argv[++i], 1);
  }
  signal(SIGPIPE, SIG_IGN);
  std::string err;
  if (!TradingCalendar::Instance().Initialize(std::string("file://") + LM_SOURCE_DIR + "/config/holidays.json",
                                              &err)) {
    std::fprintf(stderr, "holidays: %s\n", err.c_str());
    return 1;
  }
  ScratchDir dir;
  const fs::path clock = dir.Path() / "clock";
  const fs::path quotes = dir.Path() / "bench_quotes.json";
  SetClock(clock, kFirstDay, 9);
  WriteQuotes(quotes, false);
  std::ofstream(dir.Path() / "config-condition-order.json") << "{}";
  const ConfigValues values = {{"test_clock_file", Quoted(clock.string())},
                               {"test_routine_pass_ms", "200"},
                               {"settle_time", "100000"},
                               {"log_retention_days", std::to_string(retention)},
                               {"enable_condition_order", "true"},
                               {"user_file_path", Quoted((dir.Path() / "co").string())},
                               {"trade_max_connections_per_ip", std::to_string(sessions + 16)}};
  fs::path config;
  uint16_t port = 0;
  if (!PrepareSimServer(dir.Path(), sessions, values, &config, &port, &err)) {
    std::fprintf(stderr, "preparation failed: %s\n", err.c_str());
    return 1;
  }
  // PrepareSimServer's quote file has no settlement price: the bench's own file replaces it.
  ConfigValues all = values;
  all["trade_ip"] = Quoted("127.0.0.1");
  all["trade_port"] = std::to_string(port);
  all["md_always_open"] = "true";
  all["md_quote_file"] = Quoted(quotes.string());
  config = WriteConfig(dir.Path(), all);
  RunningServer server({"--config", config.string()}, dir.Path());
  if (!server.WaitFor("init success, running\n")) {
    std::fprintf(stderr, "server did not start: %s\n", server.Output().c_str());
    return 1;
  }
  std::printf("%d trading days, %d sessions, %d orders and 1 condition order per session and day, "
              "log_retention_days %d\n",
              days, sessions, orders, retention);
  std::printf("%4s %9s %7s %9s %10s %9s %9s %8s\n", "day", "trading", "orders", "answered", "restart_s", "rss_MiB",
              "logs_MiB", "folders");
  std::vector<DayFigures> rows;
  int day = kFirstDay;
  for (int d = 1; d <= days; ++d) {
    DayFigures row;
    row.trading_day = day;
    {
      std::vector<std::unique_ptr<Session>> clients;
      for (int s = 0; s < sessions; ++s) {
        clients.push_back(std::make_unique<Session>());
        if (!clients.back()->Start(port, TraderName(s))) {
          std::fprintf(stderr, "day %d: session %d did not start\n", day, s);
          return 1;
        }
      }
      for (int n = 0; n < orders; ++n) {
        for (int s = 0; s < sessions; ++s) {
          ++row.sent;
          row.answered += clients[static_cast<size_t>(s)]->Order("d" + std::to_string(d) + "o" + std::to_string(n),
                                                                 n % 2 == 0);
        }
      }
      for (int s = 0; s < sessions; ++s) clients[static_cast<size_t>(s)]->ConditionOrder("d" + std::to_string(d));
    }
    // The day's prices and settle time: settlement, the switch and the new run, unattended.
    const double switched_before = Newest(dir.Path(), "trading day switched, restart run");
    WriteQuotes(quotes, true);
    SetClock(clock, day, 10);
    double switched = 0;
    double serving = 0;
    if (!WaitForNewer(dir.Path(), "trading day switched, restart run", switched_before, &switched, 120s) ||
        !WaitForNewer(dir.Path(), "init success, running", switched, &serving, 120s)) {
      std::fprintf(stderr, "day %d: no switch: %s\n", day, server.Output().c_str());
      return 1;
    }
    row.restart_s = serving - switched;
    // The next day's morning: no settlement price yet.
    WriteQuotes(quotes, false);
    std::this_thread::sleep_for(1500ms);
    day = TradingCalendar::Instance().GetNextTradingDay(day);
    SetClock(clock, day, 9);
    std::this_thread::sleep_for(500ms);
    row.rss_mib = static_cast<double>(RssKb(server.Pid())) / 1024;
    uintmax_t bytes = 0;
    LogsKept(dir.Path() / "logs", &bytes, &row.folders);
    row.logs_mib = static_cast<double>(bytes) / (1 << 20);
    std::printf("%4d %9d %7d %9d %10.3f %9.1f %9.2f %8d\n", d, row.trading_day, row.sent, row.answered, row.restart_s,
                row.rss_mib, row.logs_mib, row.folders);
    std::fflush(stdout);
    rows.push_back(row);
  }
  server.Signal(SIGTERM);
  server.Wait();

  // The baseline: a fresh process on the files the last day left, to the same point.
  const auto begin = std::chrono::steady_clock::now();
  RunningServer fresh({"--config", config.string()}, dir.Path());
  if (!fresh.WaitFor("init success, running\n")) {
    std::fprintf(stderr, "fresh start failed: %s\n", fresh.Output().c_str());
    return 1;
  }
  const double fresh_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::this_thread::sleep_for(1500ms);
  std::printf("fresh process on day %d: start %.3f s (process launch included), rss %.1f MiB\n", day, fresh_s,
              static_cast<double>(RssKb(fresh.Pid())) / 1024);
  fresh.Signal(SIGTERM);
  fresh.Wait();
  if (rows.size() >= 2) {
    const DayFigures& first = rows.front();
    const DayFigures& last = rows.back();
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("day %zu / day 1: restart %.2fx, rss %.2fx, logs %.2fx, folders %.2fx; answered %d of %d\n",
                rows.size(), ratio(last.restart_s, first.restart_s), ratio(last.rss_mib, first.rss_mib),
                ratio(last.logs_mib, first.logs_mib), ratio(last.folders, first.folders), last.answered, last.sent);
  }
  return 0;
}

}  // namespace
}  // namespace lm::server_test

int main(int argc, char** argv) { return lm::server_test::Main(argc, argv); }
