// The queue between the socket threads and the trading thread: what is shed, what counts, and
// that nothing is reordered.
#include "front/front_inbox.h"
#include "front/kdp_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace lm {
namespace {

FrontInbox::Entry Message(const std::string& text, hwlib::WebsocketSession* key = nullptr) {
  FrontInbox::Entry entry;
  entry.kind = FrontInbox::Kind::kMessage;
  entry.key = key;
  entry.request = FrontRequest::Read(text, true);
  return entry;
}

constexpr char kOrder[] = R"({"aid":"insert_order","user_id":"u1","order_id":"A","password":"x"})";
constexpr char kExec[] = R"({"aid":"insert_exec_order","user_id":"u1"})";

TEST(FrontInbox, ReadsParsesMasksAndKeepsTheText) {
  FrontRequest r = FrontRequest::Read(kOrder, true);
  ASSERT_TRUE(r.message);
  EXPECT_EQ(r.aid, "insert_order");
  EXPECT_EQ(r.text, kOrder);
  EXPECT_EQ(r.bytes, std::string(kOrder).size());
  EXPECT_EQ(r.masked_text.find("\"x\""), std::string::npos);
  EXPECT_NE(r.masked_text.find("******"), std::string::npos);
  EXPECT_TRUE(FrontRequest::Read(kOrder, false).masked_text.empty());
  // An order comes read into its record as the session reads it (a field of the wrong kind
  // included); other requests do not.
  EXPECT_FALSE(FrontRequest::Read(kExec, true).insert_order);
  for (const char* text :
       {kOrder, R"({"aid":"insert_order","user_id":"u1","order_id":"B","volume":"x","limit_price":4000})"}) {
    FrontRequest order = FrontRequest::Read(text, true);
    ASSERT_TRUE(order.insert_order) << text;
    hwlib::future::InsertOrder direct("");
    std::string err;
    order.message->Read(&direct, &err);
    EXPECT_EQ(order.insert_order->user_key, "u1") << text;
    EXPECT_EQ(order.insert_order->order_id, direct.order_id) << text;
    EXPECT_EQ(order.insert_order->volume, direct.volume) << text;
    EXPECT_EQ(order.insert_order->limit_price, direct.limit_price) << text;
  }
  for (const char* bad : {"", "not json", "[1]", R"({"no":"aid"})", R"({"aid":1})"}) {
    FrontRequest b = FrontRequest::Read(bad, true);
    EXPECT_FALSE(b.message) << bad;
    EXPECT_TRUE(b.aid.empty()) << bad;
  }
}

// A shed order keeps its id (an exercise order its exercise order id), which its refusal names,
// whatever the id holds; a kept one keeps none apart.
TEST(FrontInbox, AShedOrderKeepsTheIdItsRefusalNames) {
  FrontInbox inbox(1);
  inbox.Push(Message(kOrder));
  inbox.Push(Message(R"j({"aid":"insert_order","user_id":"u1","order_id":"p (c)"})j"));
  inbox.Push(Message(R"j({"aid":"insert_exec_order","user_id":"u1","exec_order_id":"x(1)"})j"));
  std::deque<FrontInbox::Entry> batch;
  inbox.Take(100, &batch);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_FALSE(batch[0].request.shed);
  EXPECT_EQ(batch[0].request.order_id, "");
  EXPECT_TRUE(batch[1].request.shed);
  EXPECT_EQ(batch[1].request.order_id, "p (c)");
  EXPECT_TRUE(batch[2].request.shed);
  EXPECT_EQ(batch[2].request.order_id, "x(1)");
}

// Orders count against the bound until done; over it they are shed (their text dropped);
// cancels, queries, unparsable texts and the connections' events are never shed or counted.
TEST(FrontInbox, ShedsOrdersOverTheBoundOnly) {
  FrontInbox inbox(2);
  const std::vector<std::string> texts = {
      kOrder, kExec, kOrder, R"({"aid":"cancel_order","user_id":"u1","order_id":"A"})",
      R"({"aid":"peek_message"})", "garbage", kExec};
  for (const auto& t : texts) inbox.Push(Message(t));
  FrontInbox::Entry open;
  open.kind = FrontInbox::Kind::kOpen;
  inbox.Push(std::move(open));
  EXPECT_EQ(inbox.OrdersWaiting(), 2u);

  std::deque<FrontInbox::Entry> batch;
  EXPECT_FALSE(inbox.Take(100, &batch));
  ASSERT_EQ(batch.size(), texts.size() + 1);
  const std::vector<std::pair<bool, bool>> expected = {  // counted, shed
      {true, false}, {true, false}, {false, true}, {false, false}, {false, false}, {false, false}, {false, true}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const FrontRequest& r = batch[i].request;
    EXPECT_EQ(r.counted, expected[i].first);
    EXPECT_EQ(r.shed, expected[i].second);
    if (r.shed) {
      EXPECT_FALSE(r.message);
      EXPECT_FALSE(r.insert_order);
      EXPECT_TRUE(r.text.empty());
      EXPECT_EQ(r.bytes, texts[i].size());  // the pre-login admission still sees its size
    }
  }
  EXPECT_EQ(batch.back().kind, FrontInbox::Kind::kOpen);

  // Taking does not free the bound; handling does.
  inbox.Push(Message(kOrder));
  inbox.Take(100, &batch);
  EXPECT_TRUE(batch[0].request.shed);
  inbox.OrderDone();
  inbox.Push(Message(kOrder));
  inbox.Take(100, &batch);
  EXPECT_TRUE(batch[0].request.counted);
  EXPECT_EQ(inbox.OrdersWaiting(), 2u);
}

TEST(FrontInbox, TakesInBatchesInArrivalOrderAndSignalsTheFirstPush) {
  FrontInbox inbox(1000);
  EXPECT_TRUE(inbox.Push(Message(R"({"aid":"peek_message","n":0})")));
  EXPECT_FALSE(inbox.Push(Message(R"({"aid":"peek_message","n":1})")));
  for (int i = 2; i < 10; ++i) inbox.Push(Message(R"({"aid":"peek_message","n":)" + std::to_string(i) + "}"));
  std::deque<FrontInbox::Entry> batch;
  std::vector<std::string> seen;
  EXPECT_TRUE(inbox.Take(4, &batch));
  for (auto& e : batch) seen.push_back(e.request.text);
  EXPECT_TRUE(inbox.Take(4, &batch));
  for (auto& e : batch) seen.push_back(e.request.text);
  EXPECT_FALSE(inbox.Take(4, &batch));
  for (auto& e : batch) seen.push_back(e.request.text);
  ASSERT_EQ(seen.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_NE(seen[i].find("\"n\":" + std::to_string(i) + "}"), std::string::npos);
  // Empty again: the next push asks for a drain.
  EXPECT_TRUE(inbox.Push(Message(R"({"aid":"peek_message"})")));
}

// Several socket threads pushing at once: each one's entries stay in its order, and the bound
// holds across them.
TEST(FrontInbox, PushesFromSeveralThreads) {
  FrontInbox inbox(50);
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&inbox, t] {
      auto* key = reinterpret_cast<hwlib::WebsocketSession*>(static_cast<uintptr_t>(t + 1) * 64);
      for (int i = 0; i < kEach; ++i) {
        inbox.Push(Message(R"({"aid":"insert_order","order_id":")" + std::to_string(i) + "\"}", key));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::deque<FrontInbox::Entry> batch;
  inbox.Take(kThreads * kEach, &batch);
  ASSERT_EQ(batch.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> last(kThreads + 1, -1);
  size_t counted = 0;
  for (auto& e : batch) {
    const int t = static_cast<int>(reinterpret_cast<uintptr_t>(e.key) / 64);
    counted += e.request.counted;
    if (e.request.shed) continue;
    std::string id = e.request.text.substr(e.request.text.find("order_id") + 11);
    const int n = std::stoi(id);
    EXPECT_GT(n, last[t]);
    last[t] = n;
  }
  EXPECT_EQ(counted, 50u);
}

}  // namespace
}  // namespace lm
