// The data-view long polls below the routes: the reply ring, the pending requests with their
// timeouts and the trading-day reset, served by a real HTTP server on a unix socket with the
// timeout shortened; and the admin JSON form of data-view definitions.
#include "admin_api/dataview_requests.h"

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "admin_api/admin_json_views.h"
#include "base/base_test_wait.h"
#include "http_server/http_test_client.h"

namespace lm {
namespace {

using namespace std::chrono_literals;

TEST(DataViewRing, HoldsOneLessThanItsSlotsInOrderAcrossTheWrap) {
  auto ring = std::make_unique<DataViewRing>();
  for (size_t i = 0; i + 1 < DataViewRing::kSlots; ++i) {
    ASSERT_TRUE(ring->Push({std::to_string(i), true, "", nullptr})) << i;
  }
  EXPECT_FALSE(ring->Push({"dropped", true, "", nullptr}));
  DataViewResponse r;
  ASSERT_TRUE(ring->Pop(&r));
  EXPECT_EQ(r.view_id, "0");
  EXPECT_TRUE(ring->Push({"after", false, "x", nullptr}));  // the freed slot, at the end of the storage
  for (size_t i = 1; i + 1 < DataViewRing::kSlots; ++i) {
    ASSERT_TRUE(ring->Pop(&r));
    ASSERT_EQ(r.view_id, std::to_string(i));
  }
  ASSERT_TRUE(ring->Pop(&r));
  EXPECT_EQ(r.view_id, "after");
  EXPECT_EQ(r.body, "x");
  EXPECT_FALSE(ring->Pop(&r));
  // Replies left in the ring are released with it (the sanitizer sees leaks).
  ring->Push({"left", true, std::string(1000, 'a'), nullptr});
}

TEST(DataViewRing, OneProducerOneConsumerLoseNothing) {
  auto ring = std::make_unique<DataViewRing>();
  constexpr int kCount = 50000;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      while (!ring->Push({std::to_string(i), true, "", nullptr})) std::this_thread::yield();
    }
  });
  int next = 0;
  DataViewResponse r;
  while (next < kCount) {
    if (!ring->Pop(&r)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(r.view_id, std::to_string(next));
    ++next;
  }
  producer.join();
}

TEST(DataViewSnapshot, CarriesTheCallersNameOfTheView) {
  struct Case {
    std::string snapshot, key, view_id, expected;
  };
  const std::vector<Case> cases = {
      {R"({"id":"7/orders","version":1,"row_count":0,"data":[]})", "7/orders", "orders",
       R"({"id":"orders","version":1,"row_count":0,"data":[]})"},
      {R"({"id":"7/a\"b","version":0})", "7/a\"b", "a\"b", R"({"id":"a\"b","version":0})"},
      {R"({"id":"8/orders","version":0})", "7/orders", "orders", R"({"id":"8/orders","version":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(SnapshotForCaller(c.snapshot, c.key, c.view_id), c.expected) << c.key;
}

TEST(DataViewJson, FilterTermsKeepTheirKindAndSortPairsHaveTwoValues) {
  ptdb::DataViewSpecification definition;
  ASSERT_TRUE(ReadAdminBody(
      R"({"view_id":"v","dataframe_id":"order","sort_fields":[["a",true],["b",null]],"slice_start":-5,)"
      R"("aggregate_fields":{"x":["sum"]},"filter_fields":[)"
      R"({"column_name":"n","filter_op_str":"==","filter_term":3},)"
      R"({"column_name":"k","filter_op_str":"in","filter_term":["a","b"]},)"
      R"({"column_name":"f","filter_op_str":"==","filter_term":true},)"
      R"({"column_name":"o","filter_op_str":"==","filter_term":{"x":1}},)"
      R"({"column_name":"s","filter_op_str":"==","filter_term":"t"}]})",
      &definition));
  ASSERT_EQ(definition.filter_fields.size(), 5u);
  EXPECT_EQ(std::get<double>(definition.filter_fields[0].filter_term), 3.0);
  EXPECT_EQ(std::get<std::vector<std::string>>(definition.filter_fields[1].filter_term), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(std::get<bool>(definition.filter_fields[2].filter_term));
  EXPECT_EQ(definition.filter_fields[3].filter_term.index(), 0u);
  EXPECT_EQ(std::get<std::string>(definition.filter_fields[4].filter_term), "t");
  EXPECT_EQ(definition.sort_fields, (std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", false}}));
  EXPECT_EQ(definition.slice_start, -5);
  EXPECT_FALSE(definition.slice_end.has_value());
  EXPECT_EQ(definition.aggregate_fields.at("x"), std::vector<std::string>{"sum"});
  for (const char* bad : {R"({"sort_fields":[["a",true,1]]})", R"({"sort_fields":[["a","up"]]})",
                          R"({"filter_fields":[{"column_name":1}]})", R"({"slice_end":1.5})"}) {
    ptdb::DataViewSpecification s;
    EXPECT_FALSE(ReadAdminBody(bad, &s)) << bad;
  }
}

// A real HTTP server whose every request is parked under its path; the drain and the
// trading-day reset run when a test asks for them. A parked request lives a minute: no test
// meets its timeout by chance on a loaded machine, unless the test is about it.
class ParkedRequests : public ::testing::Test {
 protected:
  explicit ParkedRequests(std::chrono::milliseconds timeout = hwlib::test::kPatience) : timeout_(timeout) {}

  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() / ("dv_" + std::to_string(getpid()) + ".sock")).string();
    ctx_.io = &io_;
    state_ = std::make_shared<DataViewRequests>(DataViewRequests::Timing{timeout_, 50ms});
    ctx_.dataviews = state_;
    server_ = hwlib::HttpServer::Create(&io_, logger_);
    server_->SetHandler([this](std::shared_ptr<hwlib::HttpExchange> exchange) {
      AdminCall call;
      call.exchange = exchange;
      ParkDataViewRequest(ctx_, state_, exchange->Request().path, call);
    });
    std::string err;
    ASSERT_TRUE(server_->ListenLocal(path_, &err)) << err;
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    OnMain([this] {
      server_.reset();
      state_->timers.clear();
      work_.reset();
    });
    thread_.join();
  }

  template <class F>
  void OnMain(F fn) {
    std::promise<void> done;
    boost::asio::post(io_, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
  std::future<hwlib::http_test::Reply> Ask(const std::string& target) {
    return std::async(std::launch::async, [this, target] { return hwlib::http_test::Client(path_).Send("GET", target); });
  }
  // The pending request of key once it is there (waits for it to differ from before).
  std::shared_ptr<hwlib::HttpExchange> Pending(const std::string& key, std::shared_ptr<hwlib::HttpExchange> before = nullptr) {
    std::shared_ptr<hwlib::HttpExchange> now;
    const bool there = hwlib::test::WaitUntil([&] {
      OnMain([&] {
        auto it = state_->pending.find(key);
        now = it != state_->pending.end() ? it->second.exchange : nullptr;
      });
      return now && now != before;
    }, hwlib::test::kPatience, 5ms);
    return there ? now : nullptr;
  }
  void Drain() {
    OnMain([this] { ProcessDataViewResponses(ctx_, *state_); });
  }

  const std::chrono::milliseconds timeout_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  jotlog::Logger logger_;
  AdminContext ctx_;
  std::shared_ptr<DataViewRequests> state_;
  std::shared_ptr<hwlib::HttpServer> server_;
  std::string path_;
  std::thread thread_;
};

TEST_F(ParkedRequests, OnlyThePendingRequestOfAViewIsAnswered) {
  auto a = Ask("/a");
  auto ex = Pending("/a");
  ASSERT_TRUE(ex);
  const std::string snapshot = R"({"id":"a","version":1,"row_count":0,"data":[]})";
  ASSERT_TRUE(state_->ring.Push({"/a", true, snapshot, ex}));
  Drain();
  auto reply = a.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, snapshot);
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.Header("Server"), "lm server");

  // A newer request displaces the older one, whose late snapshot is then sent to nobody.
  auto first = Ask("/b");
  auto ex1 = Pending("/b");
  ASSERT_TRUE(ex1);
  auto second = Ask("/b");
  auto displaced = first.get();
  EXPECT_EQ(displaced.status, 400);
  EXPECT_EQ(displaced.body, R"({"code":-1,"message":"请求失效: 数据视图更新, 请求失效."})");
  auto ex2 = Pending("/b", ex1);
  ASSERT_TRUE(ex2);
  ASSERT_TRUE(state_->ring.Push({"/b", true, snapshot, ex1}));
  Drain();
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(state_->ring.Push({"/b", false, "", ex2}));
  Drain();
  auto unknown = second.get();
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, R"({"code":-1,"message":""})");
}

// Parked requests that end by their timeout within the test.
class TimedOutRequests : public ParkedRequests {
 protected:
  TimedOutRequests() : ParkedRequests(400ms) {}
};

// Parked requests that a reset ends long before their timeout on any machine, and whose
// timers still fire within the test.
class ResetRequests : public ParkedRequests {
 protected:
  ResetRequests() : ParkedRequests(3s) {}
};

TEST_F(TimedOutRequests, AReplyDroppedByAFullRingEndsByTheTimeout) {
  auto c = Ask("/c");
  auto ex = Pending("/c");
  ASSERT_TRUE(ex);
  for (size_t i = 0; i + 1 < DataViewRing::kSlots; ++i) ASSERT_TRUE(state_->ring.Push({"/other", true, "", nullptr}));
  EXPECT_FALSE(state_->ring.Push({"/c", true, "{}", ex}));
  auto reply = c.get();
  EXPECT_EQ(reply.status, 408);
  EXPECT_EQ(reply.reason, "Request Timeout");
  EXPECT_EQ(reply.body, R"({"code":-1,"message":"请求超时."})");
  // The next drain empties the ring and drops the fired timer.
  Drain();
  size_t timers = 1, pending = 1;
  DataViewResponse left;
  bool ring_empty = false;
  OnMain([&] {
    timers = state_->timers.size();
    pending = state_->pending.size();
    ring_empty = !state_->ring.Pop(&left);
  });
  EXPECT_EQ(timers, 0u);
  EXPECT_EQ(pending, 0u);
  EXPECT_TRUE(ring_empty);
}

TEST_F(ResetRequests, ANewTradingDayEndsEveryParkedRequest) {
  auto d = Ask("/d");
  auto e = Ask("/e");
  ASSERT_TRUE(Pending("/d"));
  auto ex = Pending("/e");
  ASSERT_TRUE(ex);
  OnMain([this] { EndDataViewRequests(ctx_, state_); });
  for (auto* f : {&d, &e}) {
    auto reply = f->get();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"code":-1,"message":"请求失效: 数据视图更新, 请求失效."})");
  }
  // A snapshot computed before the reset is sent to nobody, and the timers fire into nothing.
  ASSERT_TRUE(state_->ring.Push({"/e", true, "{}", ex}));
  size_t timers = 1;
  hwlib::test::WaitUntil([&] {
    Drain();
    OnMain([&] { timers = state_->timers.size(); });
    return timers == 0;
  }, hwlib::test::kPatience, 20ms);
  EXPECT_EQ(timers, 0u);
}

}  // namespace
}  // namespace lm
