// Client front end under load over loopback: N sessions log in and insert limit orders at a
// fixed total rate; reported are the orders per second and the round trips from "insert_order"
// sent to the first "rtn_data" that carries the order (its "下单成功" notice) and to the data
// tree that carries it (which waits for the 10 ms tick), beside the round trip of a bare Beast
// echo server as the floor. The trade core here enters each order alive into the front core
// at once, so the figures are those of the front end, not of matching.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/db_access.h"
#include "foundation/config.h"
#include "front/front_server.h"
#include "front/front_session.h"
#include "front/front_session_test_fakes.h"
#include "front_core/front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "jotlog/jotlog.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Enters every order alive into the front core and commits, as a path that accepts it would.
class AcceptingTradeCore : public lm::front_test::FakeTradeCore {
 public:
  explicit AcceptingTradeCore(std::shared_ptr<lm::FrontCore> core) : core_(std::move(core)) {}
  // Every login succeeds without a look at the password, so the clients can send the same "x" for
  // all traders.
  int ReqLogin(const hwlib::future::kdp::KdpReqLogin&, std::string&) override { return lm::LOGIN_SUCCESS; }
  void ReqInsertOrder(const hwlib::future::InsertOrder& order, lm::FrontSessionBase*, bool, Done) override {
    // The lambda holds the order by reference, so it has to run before this method returns.
    core_->InputOrder(hwlib::future::OrderBase::MakeKey(order.user_key, order.order_id),
                      [&order](std::shared_ptr<lm::LmOrder>& o) {
                        o->user_key = order.user_key;
                        o->order_id = order.order_id;
                        o->exchange_id = order.exchange_id;
                        o->instrument_id = order.instrument_id;
                        o->direction = order.direction;
                        o->offset = order.offset;
                        o->price_type = order.price_type;
                        o->limit_price = order.limit_price;
                        o->hedge_flag = order.hedge_flag;
                        o->volume_orign = order.volume;
                        // Nothing is filled yet, so the volume left equals the original volume, in
                        // keeping with the ALIVE status.
                        o->volume_left = order.volume;
                        o->status = hwlib::future::OrderStatus::ALIVE;
                      },
                      true);
    core_->GetDb()->CommitTransaction();
  }

 private:
  std::shared_ptr<lm::FrontCore> core_;
};

// The front server with everything behind it, on a thread of its own (the thread that owns
// the front core), ticked every 10 ms.
class ServerThread {
 public:
  // Blocks until Run has built the front server and handed over its port, so a client can connect
  // as soon as the object exists. The promise is a local of this constructor that Run reaches by
  // reference, another reason to wait here.
  explicit ServerThread(int traders) {
    std::promise<uint16_t> bound;
    auto port = bound.get_future();
    thread_ = std::thread([this, traders, &bound] { Run(traders, bound); });
    port_ = port.get();
  }
  // The stop is posted so that it runs on the server thread between two handlers. The join then
  // waits while Run takes the server down and deletes its folder; io_ must outlive both.
  ~ServerThread() {
    asio::post(io_, [this] { io_.stop(); });
    thread_.join();
  }
  uint16_t port() const { return port_; }
  // CPU seconds the server thread has used (read after the load, before destruction).
  double cpu_seconds() const { return cpu_ns_.load() / 1e9; }

 private:
  void Run(int traders, std::promise<uint16_t>& bound) {
    pthread_setname_np(pthread_self(), "front_server");
    // The process id keeps benchmarks running side by side apart, and the removal below clears
    // what an earlier run may have left under the same name.
    const auto dir = std::filesystem::temp_directory_path() / ("lm_bench_front_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    jotlog::Logger logger;
    std::string err;
    auto db = lm::DBAccess::UseSqlite((dir / "lm.db").string(), logger, &err);
    // SQLite then does not wait for the disk to sync. The database is thrown away at the end, so
    // durability is worth nothing here and the inserts of up to 1000 traders go faster.
    db->sqlite->ExecuteSql("PRAGMA synchronous=OFF", &err);
    db->CreateTable<lm::Role>(&err);
    db->CreateTable<lm::Group>(&err);
    db->CreateTable<lm::User>(&err);
    db->CreateTable<lm::Trader>(&err);
    db->CreateTable<lm::UserLoginRecord>(&err);
    db->CreateTable<lm::TraderLoginRecords>(&err);
    lm::InitUserGroupRoleData(db, "admin", "Admin1234", logger, &err);
    lm::Group group;
    group.group_name = "bench";
    group.parent_group_id = 1;
    // Comes before the traders and the trade mode below, since both refer to group.id.
    db->Insert(group, &err);
    // Rows straight into the table: the traders' password hashes are never checked here.
    for (int i = 0; i < traders; ++i) {
      lm::Trader t;
      // Must match the names LoadClient builds from its index, "b0", "b1" and so on, or the logins
      // would name unknown traders.
      t.trader_name = "b" + std::to_string(i);
      t.password = "x";
      t.trader_type = lm::TraderType::FRONT;
      t.group_id = group.id;
      db->Insert(t, &err);
    }
    auto backend = std::make_shared<lm::front_test::FakeBackend>();
    auto users = lm::UserGroupRole::Create(backend, db, logger, nullptr);
    auto md = std::make_shared<lm::testing::FakeMdService>();
    auto rates = std::make_shared<lm::testing::FakeRateService>();
    auto core = lm::FrontCore::Create(nullptr, nullptr, md, rates, nullptr, logger, {});
    core->SetStatus(20260105, lm::CoreStatus::TRADING, nullptr);
    auto trade = std::make_shared<AcceptingTradeCore>(core);
    trade->modes->SetTradeMode(users->GetGroup(group.id), static_cast<int>(lm::TradeMode::SIM), 0, 0, nullptr);

    lm::FrontServerOptions options;
    options.ip = "127.0.0.1";
    {
      // The inner block makes the timer and the server go away before the folder is removed, and
      // while io_ still exists.
      lm::FrontServer server(&io_, core, trade, users, backend, nullptr, options, logger);
      bound.set_value(server.LocalPort());
      asio::steady_timer tick(io_);
      // The timer rearms itself: each tick runs the server once and then starts the next wait, so
      // the period is 10 ms plus the time the tick took. The lambdas refer to locals of this
      // block, which stay alive because io_.run() below does not return until the stop.
      std::function<void()> arm = [&] {
        tick.expires_after(10ms);
        tick.async_wait([&](boost::system::error_code ec) {
          if (ec) return;
          server.RunOnce();
          timespec ts{};
          // This clock measures the calling thread only, so the server thread has to read it
          // itself and publish the value through the atomic for the benchmark thread. The figure
          // can therefore lag by about one tick, and is zero before the first.
          clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
          cpu_ns_ = ts.tv_sec * 1000000000LL + ts.tv_nsec;
          arm();
        });
      };
      arm();
      io_.run();
    }
    std::filesystem::remove_all(dir);
  }

  asio::io_context io_;
  std::thread thread_;
  uint16_t port_ = 0;
  std::atomic<long long> cpu_ns_{0};
};

// Filled by all clients of one RunLoad, which run on a single thread, so no lock is needed. Times
// are in microseconds, at most one per order in each list; an order whose tree arrives before any
// notice has no entry in notice_us.
struct Stats {
  std::vector<double> notice_us;
  std::vector<double> tree_us;
  long ready = 0;
  long sent = 0;
};

// One client session of the load generator.
class LoadClient : public std::enable_shared_from_this<LoadClient> {
 public:
  LoadClient(asio::io_context& io, int index, Stats& stats)
      : ws_(io), user_("b" + std::to_string(index)), stats_(stats) {}

  // Connects, shakes hands, then starts reading and sends the login. Each handler holds a shared
  // pointer to keep the client alive. A failed step just ends the chain: the client never becomes
  // ready, and RunLoad gives up waiting at its deadline.
  void Start(const Tcp::endpoint& endpoint) {
    auto self = shared_from_this();
    ws_.next_layer().async_connect(endpoint, [self](boost::system::error_code ec) {
      if (ec) return;
      // Turns off Nagle's algorithm, which could hold back small frames and add its delay to the
      // measured round trips.
      self->ws_.next_layer().set_option(Tcp::no_delay(true));
      self->ws_.async_handshake("127.0.0.1", "/", [self](boost::system::error_code ec2) {
        if (ec2) return;
        self->Read();
        self->Send(R"({"aid":"req_login","bid":"bench","user_name":")" + self->user_ + R"(","password":"x"})");
      });
    });
  }
  bool ready() const { return ready_; }
  void InsertOrder() {
    const std::string id = "o" + std::to_string(++seq_);
    // The clock starts before the message is queued, so time spent behind earlier writes of this
    // client counts towards the round trip. The flag tells whether the notice has been seen.
    sent_at_[id] = {Clock::now(), false};
    ++stats_.sent;
    Send(R"({"aid":"insert_order","user_id":")" + user_ + R"(","order_id":")" + id +
         R"(","exchange_id":"SHFE","instrument_id":"cu2501","direction":"BUY","offset":"OPEN","volume":1,)"
         R"("price_type":"LIMIT","limit_price":71230,"volume_condition":"ANY","time_condition":"GFD"})");
  }
  void Close() {
    boost::system::error_code ignored;
    ws_.next_layer().close(ignored);
  }

 private:
  void Read() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](boost::system::error_code ec, size_t) {
      if (ec) return;
      self->OnMessage(beast::buffers_to_string(self->buffer_.data()));
      // Without this the next message would be appended to the old one and the search would find
      // old orders again.
      self->buffer_.consume(self->buffer_.size());
      self->Read();
    });
  }
  void OnMessage(const std::string& text) {
    const auto now = Clock::now();
    const bool tree = text.find("\"trade\":{") != std::string::npos;
    // The first data tree marks the login as done and triggers the first peek. Anything that
    // arrives earlier is ignored, which loses nothing as RunLoad normally sends orders only after
    // the logins.
    if (!ready_) {
      if (tree) {
        ready_ = true;
        ++stats_.ready;
        Send(R"({"aid":"peek_message"})");
      }
      return;
    }
    for (auto it = sent_at_.begin(); it != sent_at_.end();) {
      // The closing quote is part of the pattern, so order "o1" is not found in a message that
      // carries only "o12".
      const bool carries = text.find("\"order_id\":\"" + it->first + "\"") != std::string::npos;
      if (carries) {
        const double us = std::chrono::duration<double, std::micro>(now - it->second.first).count();
        if (tree) {
          stats_.tree_us.push_back(us);
          // The tree is the last thing measured for an order, so it is forgotten here and later
          // trees that still hold it are not counted. This also keeps the scan short.
          it = sent_at_.erase(it);
          continue;
        }
        // Only the first notice counts; the order stays in the map until its tree arrives.
        if (!it->second.second) {
          stats_.notice_us.push_back(us);
          it->second.second = true;
        }
      }
      ++it;
    }
    // One new peek for each tree received. Notices do not trigger one, so peeks do not pile up.
    if (tree) Send(R"({"aid":"peek_message"})");
  }
  // Beast allows only one write at a time on a stream, so texts wait in a queue. A size of 1 after
  // the push means no write was under way and one has to be started; otherwise the running write's
  // handler goes on to this text.
  void Send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) WriteNext();
  }
  void WriteNext() {
    auto self = shared_from_this();
    ws_.async_write(asio::buffer(queue_.front()), [self](boost::system::error_code ec, size_t) {
      if (ec) return;
      // The text is removed only now because the write reads straight from the queue's front.
      // Adding to a deque's end does not move its elements, so Send may push meanwhile.
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->WriteNext();
    });
  }

  ws::stream<Tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::string user_;
  Stats& stats_;
  bool ready_ = false;
  long seq_ = 0;
  std::map<std::string, std::pair<Clock::time_point, bool>> sent_at_;
  std::deque<std::string> queue_;
};

// Takes a copy, so sorting leaves the caller's order alone. With 200 values and p = 0.50 the index
// is 100, the 101st smallest; the minimum keeps p = 1 inside the list. An empty list gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Logs in `sessions` clients, then inserts `rate` orders per second for `seconds`.
Stats RunLoad(uint16_t port, int sessions, int rate, double seconds) {
  asio::io_context io;
  Stats stats;
  std::vector<std::shared_ptr<LoadClient>> clients;
  const Tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < sessions; ++i) {
    clients.push_back(std::make_shared<LoadClient>(io, i, stats));
    clients.back()->Start(endpoint);
  }
  // After a minute the load starts with whatever sessions are ready; the sessions_ready counter
  // shows how many were.
  const auto login_deadline = Clock::now() + 60s;
  while (stats.ready < sessions && Clock::now() < login_deadline) io.run_for(10ms);

  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  long next = 0;
  asio::steady_timer pace(io);
  std::function<void()> step = [&] {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Works from the time elapsed, not from the number of timer ticks, so a late timer is made up
    // for. At 1000 orders per second, 10.5 ms make 10 orders due; if 7 are sent, this step sends
    // 3.
    const long due = static_cast<long>(elapsed * rate);
    // InsertOrder raises stats.sent, which ends the loop, while next deals the orders out to the
    // clients in turn.
    for (; stats.sent < due; ++next) clients[static_cast<size_t>(next) % clients.size()]->InsertOrder();
    if (Clock::now() < end) {
      pace.expires_after(1ms);
      pace.async_wait([&](boost::system::error_code ec) {
        if (!ec) step();
      });
    }
  };
  step();
  // Two seconds beyond the last order let outstanding notices and trees arrive.
  io.run_until(end + 2s);
  for (auto& c : clients) c->Close();
  // The context may have stopped in the run above, and would then refuse to run again without a
  // restart. The short run lets the handlers cancelled by Close finish and release their clients.
  io.restart();
  io.run_for(100ms);
  return stats;
}

void BM_FrontOrders(benchmark::State& state) {
  jotlog::SetOutput(nullptr);
  const int sessions = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  for (auto _ : state) {
    ServerThread server(sessions);
    const double seconds = 3;
    const double cpu_before = server.cpu_seconds();
    Stats stats = RunLoad(server.port(), sessions, rate, seconds);
    // The divisor is the load time plus the two seconds RunLoad waits for answers, 5 in all.
    state.counters["server_cpu_share"] = (server.cpu_seconds() - cpu_before) / (seconds + 2);
    state.counters["sessions_ready"] = static_cast<double>(stats.ready);
    // Counts orders that came back in a data tree, not orders sent: 3000 trees over 3 seconds give
    // 1000.
    state.counters["orders_per_s"] = static_cast<double>(stats.tree_us.size()) / seconds;
    state.counters["notice_p50_us"] = Percentile(stats.notice_us, 0.50);
    state.counters["notice_p99_us"] = Percentile(stats.notice_us, 0.99);
    state.counters["tree_p50_us"] = Percentile(stats.tree_us, 0.50);
    state.counters["tree_p99_us"] = Percentile(stats.tree_us, 0.99);
  }
}
// Each pair is sessions and orders per second. One iteration already lasts several seconds, and
// real time is used because the work is mostly waiting and another thread's.
BENCHMARK(BM_FrontOrders)->Args({100, 1000})->Args({1000, 10000})->Iterations(1)->Unit(benchmark::kSecond)
    ->UseRealTime();

// A bare Beast echo server on its own thread and one client in ping-pong: the floor.
void BM_EchoFloor(benchmark::State& state) {
  asio::io_context server_io;
  // Port 0 lets the system choose a free one, read back below. The acceptor listens before the
  // thread starts, so the client's connect cannot come too early.
  Tcp::acceptor acceptor(server_io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t port = acceptor.local_endpoint().port();
  std::thread server([&] {
    Tcp::socket socket(server_io);
    acceptor.accept(socket);
    socket.set_option(Tcp::no_delay(true));
    ws::stream<Tcp::socket> ws(std::move(socket));
    boost::system::error_code ec;
    ws.accept(ec);
    beast::flat_buffer buffer;
    while (!ec) {
      ws.read(buffer, ec);
      if (ec) break;
      ws.text(true);
      ws.write(buffer.data(), ec);
      buffer.consume(buffer.size());
    }
  });
  asio::io_context io;
  ws::stream<Tcp::socket> client(io);
  client.next_layer().connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  client.next_layer().set_option(Tcp::no_delay(true));
  client.handshake("127.0.0.1", "/");
  const std::string message(300, 'x');
  std::vector<double> rtt;
  for (auto _ : state) {
    for (int i = 0; i < 5000; ++i) {
      const auto t0 = Clock::now();
      client.write(asio::buffer(message));
      beast::flat_buffer buffer;
      client.read(buffer);
      rtt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  boost::system::error_code ignored;
  // The close makes the server's read fail and so ends its loop; the join would otherwise wait
  // forever.
  client.close(ws::close_code::normal, ignored);
  server.join();
  state.counters["echo_p50_us"] = Percentile(rtt, 0.50);
  state.counters["echo_p99_us"] = Percentile(rtt, 0.99);
}
BENCHMARK(BM_EchoFloor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Finding the handler of an "aid": the session's sorted route table against the chain of
// comparisons it replaced (the same words in the chain's order), over a mix shaped like the
// traffic: mostly peeks and heart beats, then orders, cancels and a stray word.
const std::vector<std::string>& AidMix() {
  // Twenty words in all, nineteen of them known to the chain below.
  static const std::vector<std::string> mix = [] {
    std::vector<std::string> m;
    for (int i = 0; i < 8; ++i) m.push_back("peek_message");
    for (int i = 0; i < 2; ++i) m.push_back("heart_beat");
    for (int i = 0; i < 4; ++i) m.push_back("insert_order");
    for (int i = 0; i < 2; ++i) m.push_back("cancel_order");
    m.push_back("qry_account_info");
    m.push_back("insert_condition_order");
    m.push_back("req_login");
    m.push_back("no_such_aid");
    return m;
  }();
  return mix;
}

void BM_AidTable(benchmark::State& state) {
  const auto& mix = AidMix();
  size_t known = 0;
  for (auto _ : state) {
    for (const auto& aid : mix) known += lm::FrontSession::KnownAid(aid) ? 1 : 0;
    benchmark::DoNotOptimize(known);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mix.size()));
}
BENCHMARK(BM_AidTable);

// The raw baseline: one comparison after another, as an if/else chain on the aid does.
void BM_AidChainFloor(benchmark::State& state) {
  // The order sets the cost: "insert_order" is found at the third comparison, while
  // "peek_message", the most frequent word, needs all 23, as many as the unknown word.
  static const char* const kChain[] = {
      "req_login", "change_password", "insert_order", "pre_insert_order", "cancel_order", "req_setmemo",
      "req_transfer", "qry_transfer_serial", "qry_account_info", "qry_account_register",
      "change_trading_account_password", "confirm_settlement", "qry_settlement_info", "insert_exec_order",
      "cancel_exec_order", "insert_condition_order", "cancel_condition_order", "pause_condition_order",
      "resume_condition_order", "qry_his_condition_order", "req_ccos_status", "heart_beat", "peek_message"};
  const auto& mix = AidMix();
  size_t known = 0;
  for (auto _ : state) {
    for (const auto& aid : mix) {
      for (const char* word : kChain) {
        if (aid == word) {
          ++known;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(known);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mix.size()));
}
BENCHMARK(BM_AidChainFloor);

}  // namespace
