// The admin API under load: an authorised GET "/v1/user-profile" over kept-alive loopback
// connections (1 and 8 clients), against a bare HTTP handler that answers a constant after one
// raw RS256 signature check on the same server stack; and the bcrypt login on its own.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "admin_api/admin_api.h"
#include "admin_api/admin_token.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "http_server/http_server.h"
#include "http_server/http_test_client.h"
#include "jotlog/jotlog.h"
#include "users/default_data.h"
#include "users/user_group_role.h"
#include "users/user_login_records.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr char kPassword[] = "Bench-pass-1";

// One admin API and one bare server on an io thread, shared by every benchmark.
struct Rig {
  // The order of set-up matters: the key files and the seeded database must exist before the API
  // is created on the io thread, and the login at the end needs that thread already running. A
  // failed key, database or API step aborts the process.
  Rig() {
    dir = fs::temp_directory_path() / ("bench_admin_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string key = (dir / "key.pem").string();
    const std::string pub = (dir / "pub.pem").string();
    if (std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + key +
                     "' 2>/dev/null && openssl pkey -in '" + key + "' -pubout -out '" + pub + "'")
                        .c_str()) != 0) {
      std::abort();
    }
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    std::string err;
    db = lm::DBAccess::UseSqlite((dir / "lm.db").string(), logger, &err);
    if (!db || !lm::db::InitSchema(*db, &err) ||
        !lm::InitUserGroupRoleData(db, "admin", kPassword, logger, &err)) {
      std::fprintf(stderr, "bench set-up: %s\n", err.c_str());
      std::abort();
    }
    lm::AdminApiDeps deps;
    deps.io = &io;
    deps.db = db;
    deps.login_records = lm::UserLoginRecords::Create(db, logger, false);
    lm::AdminApiSettings settings;
    settings.ip = "127.0.0.1";
    settings.private_key_file = key;
    settings.public_key_file = pub;
    // The users facade belongs to the thread that made it: make everything on the io thread.
    std::mutex m;
    // Held from before the thread starts until the wait below releases it, so done cannot be set
    // and signalled before this constructor is waiting.
    std::unique_lock<std::mutex> lock(m);
    std::condition_variable ready;
    bool done = false;
    // The lambda borrows the constructor's locals by reference. That holds because the constructor
    // waits for done and then for a login reply, which can only come once io.run() has been
    // entered, after the last use of those locals.
    thread = std::thread([&] {
      deps.users = lm::UserGroupRole::Create(nullptr, db, logger, nullptr);
      lm::AdminApi::Outcome outcome;
      api = lm::AdminApi::Create(deps, settings, logger, &outcome, &err);
      MakeBare(pub);
      {
        std::lock_guard<std::mutex> g(m);
        done = true;
      }
      ready.notify_one();
      // run() returns as soon as io has no work, so both servers are created before it is called.
      io.run();
    });
    ready.wait(lock, [&] { return done; });
    if (!api) {
      std::fprintf(stderr, "bench set-up: %s\n", err.c_str());
      std::abort();
    }
    const std::string endpoint = api->LocalEndpoint();
    // Takes what follows the last colon as the port: "host:40123" gives 40123.
    api_port = static_cast<unsigned short>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    hwlib::http_test::Client c("127.0.0.1", api_port);
    auto r = c.Send("POST", "/v1/login", std::string(R"({"user_name":"admin","password":")") + kPassword + "\"}");
    const size_t at = r.body.find("\"token\":\"");
    // The searched prefix is 9 characters long, and the token is taken to end at the last quote of
    // the body, so it has to be the last string there. In {"token":"abc"} at is 1 and the last
    // quote is at 13: the slice starts at 10 and is 13 - 1 - 9 = 3 long.
    token = r.body.substr(at + 9, r.body.rfind('"') - at - 9);
    lm::Base64UrlDecode(token.substr(token.rfind('.') + 1), &signature);
  }

  // A constant answer after verifying one RS256 signature, on the same HTTP server.
  void MakeBare(const std::string& pub_path) {
    std::FILE* f = std::fopen(pub_path.c_str(), "r");
    pub = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    bare = hwlib::HttpServer::Create(&io, logger);
    // Runs on the io thread and reads token and signature at request time. Both are still empty
    // when the handler is installed; the constructor fills them before any benchmark can send a
    // request.
    bare->SetHandler([this](std::shared_ptr<hwlib::HttpExchange> exchange) {
      const std::string& t = token;
      // The signed input of a token is everything before its last dot, so the first dot bytes are
      // passed as the message.
      const size_t dot = t.rfind('.');
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub);
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(t.data()), dot);
      EVP_MD_CTX_free(ctx);
      hwlib::HttpResponse r;
      r.headers = {{"Server", "lm server"}, {"Content-Type", "application/json; charset=utf-8"}};
      r.body = R"({"data":{"id":1}})";
      exchange->Respond(std::move(r));
    });
    std::string err;
    // Port 0 lets the system pick a free port, which is read back afterwards.
    bare->Listen("127.0.0.1", 0, &err);
    bare_port = bare->LocalPort();
  }

  // The servers are released on the io thread, where they were made and where their handlers run.
  // Stopping io lets run() return and the join finish; only then is the key freed, since the bare
  // handler uses it until the end.
  ~Rig() {
    asio::post(io, [this] {
      api.reset();
      bare.reset();
      io.stop();
    });
    thread.join();
    EVP_PKEY_free(pub);
    fs::remove_all(dir);
  }

  jotlog::Logger logger;
  fs::path dir;
  asio::io_context io;
  std::shared_ptr<lm::DBAccess> db;
  std::shared_ptr<lm::AdminApi> api;
  std::shared_ptr<hwlib::HttpServer> bare;
  EVP_PKEY* pub = nullptr;
  std::string signature;  // the token's, decoded once
  std::thread thread;
  std::string token;
  unsigned short api_port = 0;
  unsigned short bare_port = 0;
};

// The static is built once, even when eight benchmark threads arrive together: the others wait for
// the first. Callers reach it before their timed loop, so set-up is not measured.
Rig& TheRig() {
  static Rig rig;
  return rig;
}

// Runs once in each benchmark thread, with a client and a sample list of its own, so the threads
// share no connection and need no lock.
void Run(benchmark::State& state, unsigned short port, const std::string& method, const std::string& target,
         const std::string& body, bool authorised) {
  Rig& rig = TheRig();
  hwlib::http_test::Client client("127.0.0.1", port);
  std::vector<std::pair<std::string, std::string>> headers;
  if (authorised) headers.emplace_back("Authorization", "Bearer " + rig.token);
  std::vector<double> micros;
  // Room for 65,536 samples up front, so that shorter runs never reallocate inside the loop.
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = client.Send(method, target, body, headers);
    // The clock is read before the sample is stored, so growth of the vector stays out of the
    // percentiles.
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (r.status != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    // Percentiles are picked by index from the sorted samples: 1,000 of them give indexes 500 and
    // 990. kAvgThreads averages the threads' values, so with 8 clients p99_us is the mean of eight
    // p99s, not the p99 of all requests together.
    state.counters["p50_us"] = benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(micros[micros.size() * 99 / 100], benchmark::Counter::kAvgThreads);
  }
  // The threads' iterations are added up and divided by the elapsed time, giving the throughput of
  // all clients together.
  state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_UserProfile(benchmark::State& state) {
  Run(state, TheRig().api_port, "GET", "/v1/user-profile", "", true);
}
// Sends the same path and header as BM_UserProfile, so the request bytes match although the bare
// handler looks at neither.
void BM_BareBaseline(benchmark::State& state) {
  Run(state, TheRig().bare_port, "GET", "/v1/user-profile", "", true);
}
void BM_Login(benchmark::State& state) {
  Run(state, TheRig().api_port, "POST", "/v1/login",
      std::string(R"({"user_name":"admin","password":")") + kPassword + "\"}", false);
}

// Wall time is used because a client thread mostly sleeps waiting for its reply, which CPU time
// would not count.
BENCHMARK(BM_BareBaseline)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_UserProfile)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Login)->Threads(1)->UseRealTime();

}  // namespace
