// Admin data views. Wake latency of a parked GET on a real lm_server (Release) whose "order"
// table holds 10,000 orders: from sending a SIM order that fills to the GET's 200, p50/p99.
// Baseline of the same run: the tick floor (the data server's 50 ms feed plus the admin API's
// 50 ms drain, the most a reply can wait for them) plus a direct GetViewSnap of the same view,
// on a data-view core holding the same number of orders. Also snapshot bytes per second
// against raw RapidJSON writing the same rows.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "admin_client.h"
#include "data_view/data_service.h"
#include "data_view/data_view_core.h"
#include "front_core/front_core_db.h"
#include "server_process.h"
#include "ws_test_client.h"

namespace lm::server_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kOrders = 10'000;
constexpr char kAdminPassword[] = "Adm1n-secret-pw";
constexpr char kPassword[] = "Passw0rd!";
constexpr double kTickFloorMs = 50 + 50;
// The polled view: a few columns of every order (a full snapshot of 10,000 orders exceeds what
// the test client reads in one reply).
const std::string kView = R"({"dataframe_id":"order","fields":["user_key","order_id","volume_left","status"]})";
const std::vector<std::string> kFields = {"user_key", "order_id", "volume_left", "status"};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// One server, one SIM account holding kOrders resting orders, a view over them.
struct Server {
  ScratchDir dir;
  std::unique_ptr<RunningServer> process;
  std::string socket, token;
  WsClient client{std::chrono::seconds(30)};
  int64_t version = -1;
  int next = 0;
  bool ok = false;
  std::string why;

  bool Start() {
    socket = (dir.Path() / "admin.sock").string();
    const std::string trade = (dir.Path() / "trade.sock").string();
    const fs::path quotes = dir.Path() / "quotes.json";
    std::ofstream(quotes) << R"({"SHFE.rb2301":{"last_price":3500,"ask_price":4000,"bid_price":3000,)"
                          << R"("upper_limit":5000,"lower_limit":2000,"pre_settlement":3500,"pre_close":3500}})";
    const fs::path config = WriteConfig(dir.Path(), {{"admin_unix_socket_path", Quoted(socket)},
                                                     {"trade_unix_socket_path", Quoted(trade)},
                                                     {"md_always_open", "true"},
                                                     {"islp_mode", "true"},
                                                     {"md_quote_file", Quoted(quotes.string())}});
    RunResult init = RunServer({"--config", config.string(), "--init", "-y", "--adminid", "admin"}, dir.Path(),
                               {{"LM_ADMIN_PASSWORD", kAdminPassword}});
    if (init.exit_code != 0) return why = init.out, false;
    process = std::make_unique<RunningServer>(std::vector<std::string>{"--config", config.string()}, dir.Path());
    if (!process->WaitFor("init success, running\n")) return why = process->Output(), false;
    AdminClient api(socket);
    token = api.Login("admin", kAdminPassword);
    AdminReply group = api.Call("POST", "/v1/groups", R"({"parent_group_id":1,"group_name":"g","trade_mode":"SIM"})", token);
    AdminReply account = api.Call("POST", "/v1/accounts",
                                  R"({"account_name":"u","password":")" + std::string(kPassword) +
                                      R"(","account_type":"FRONT","group_id":)" + std::to_string(group.DataInt("id")) + "}",
                                  token);
    if (account.status != 201) return why = account.body, false;
    if (!client.Open(trade) || !client.LogIn("g", "u", kPassword, &why)) return false;
    client.Send(R"({"aid":"req_transfer","currency":"CNY","amount":100000000000})");
    if (!client.PeekUntil({"\"deposit\":100000000000"}, &why)) return false;
    // Resting orders (bid below the ask), sent in batches.
    for (int i = 0; i < kOrders; ++i) {
      Order("r" + std::to_string(i), 3000);
      std::string told;
      if (i % 200 == 199 && !client.PeekUntil({"\"order_id\":\"r" + std::to_string(i) + "\""}, &told, 400)) {
        return why = "orders did not rest", false;
      }
    }
    AdminReply view = api.Call("PUT", "/v1/dataviews/orders", kView, token);
    for (int i = 0; i < 200 && view.status == 200 && RowCount(view) < kOrders; ++i) {
      view = api.Call("GET", "/v1/dataviews/orders/snap?received-version=" + std::to_string(Version(view)), "", token);
    }
    if (RowCount(view) < kOrders) return why = "view holds " + std::to_string(RowCount(view)) + " rows: " + view.body.substr(0, 300), false;
    version = Version(view);
    return ok = true;
  }

  void Order(const std::string& id, int price) {
    client.Send(R"({"aid":"insert_order","user_id":"u","order_id":")" + id +
                R"(","exchange_id":"SHFE","instrument_id":"rb2301","direction":"BUY","offset":"OPEN","volume":1,)"
                R"("price_type":"LIMIT","limit_price":)" + std::to_string(price) +
                R"(,"volume_condition":"ANY","time_condition":"GFD"})");
  }

  static int64_t Version(const AdminReply& r) {
    return r.json.IsObject() && r.json.HasMember("version") ? r.json["version"].GetInt64() : -1;
  }
  static int64_t RowCount(const AdminReply& r) {
    return r.json.IsObject() && r.json.HasMember("row_count") ? r.json["row_count"].GetInt64() : -1;
  }
};

Server* Shared() {
  static std::unique_ptr<Server> s = [] {
    auto server = std::make_unique<Server>();
    if (!server->Start()) fprintf(stderr, "server not started: %s\n", server->why.c_str());
    return server;
  }();
  return s.get();
}

// A parked GET woken by a fill: send the GET, give it time to park, send an order that fills
// and time until the 200.
void BM_ParkedGetWake(benchmark::State& state) {
  Server* s = Shared();
  if (!s->ok) return state.SkipWithError("server not started");
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto parked = std::async(std::launch::async, [s] {
      return AdminClient(s->socket).Call("GET", "/v1/dataviews/orders/snap?received-version=" + std::to_string(s->version),
                                         "", s->token);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    state.ResumeTiming();
    const auto t0 = Clock::now();
    s->Order("f" + std::to_string(s->next++), 4000);
    AdminReply reply = parked.get();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    state.PauseTiming();
    if (reply.status != 200) {
      state.SkipWithError(("reply " + std::to_string(reply.status) + " " + reply.body).c_str());
      break;
    }
    s->version = Server::Version(reply);
    std::string seen;
    s->client.PeekUntil({"\"exchange_trade_id\""}, &seen, 5);
    state.ResumeTiming();
  }
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
}
BENCHMARK(BM_ParkedGetWake)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// An in-process data-view core holding kOrders orders, as the data server keeps it.
struct Core {
  Core() : db(std::make_shared<FrontCoreDb>(false, 1)), reader(db->GetReader(1)) {
    for (int i = 0; i < kOrders; ++i) {
      auto order = std::make_shared<LmOrder>();
      order->user_key = "u";
      order->order_id = "r" + std::to_string(i);
      order->exchange_id = "SHFE";
      order->instrument_id = "rb2301";
      order->volume_orign = 1;
      order->volume_left = 1;
      order->limit_price = 3000;
      db->ReplaceRecord(order);
    }
    db->CommitTransaction();
    reader->UpdateData();
    core = std::make_shared<DataViewCore>(&io, reader, logger);
    service = core->GetDataService();
    ptdb::DataViewSpecification definition;
    definition.view_id = "1/orders";
    definition.dataframe_id = "order";
    definition.filter_fields.push_back({"user_key", "in", std::vector<std::string>{"u"}});
    service->DefineView(definition, nullptr);
    definition.view_id = "1/polled";
    definition.fields = kFields;
    service->DefineView(definition, nullptr);
  }
  boost::asio::io_context io;
  jotlog::Logger logger;
  std::shared_ptr<FrontCoreDb> db;
  std::shared_ptr<FrontCoreDb::Reader> reader;
  std::shared_ptr<DataViewCore> core;
  std::shared_ptr<ptdb::DataService> service;
};

// Baseline of the wake: the direct snapshot, reported with the tick floor added.
void BM_BaselineTickFloorPlusDirectSnap(benchmark::State& state) {
  Core c;
  std::vector<double> ms;
  std::string text;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    c.service->GetViewSnap("1/polled", -1, &text);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(text);
  }
  state.counters["p50_ms"] = kTickFloorMs + Percentile(ms, 0.5);
  state.counters["p99_ms"] = kTickFloorMs + Percentile(ms, 0.99);
  state.counters["snap_p99_ms"] = Percentile(ms, 0.99);
}
BENCHMARK(BM_BaselineTickFloorPlusDirectSnap)->Iterations(200)->Unit(benchmark::kMillisecond);

// Snapshot text of the whole view, bytes per second.
void BM_SnapshotBytes(benchmark::State& state) {
  Core c;
  std::string text;
  size_t bytes = 0;
  for (auto _ : state) {
    c.service->GetViewSnap("1/orders", -1, &text);
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SnapshotBytes)->Unit(benchmark::kMillisecond);

// Raw RapidJSON writing the same rows (parsed once from a snapshot).
void BM_RawRapidJsonSameRows(benchmark::State& state) {
  Core c;
  std::string text;
  c.service->GetViewSnap("1/orders", -1, &text);
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    bytes += buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RawRapidJsonSameRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lm::server_test
