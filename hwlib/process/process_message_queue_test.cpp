/*
 * Exercises the queue through its public factories against real shared memory, first within one
 * process and then between a parent and a forked child. Objects carry a chunk count and a mark
 * byte, so a test can tell whether sizes, order and content survived. Log output goes to a string
 * stream that some tests search. Retries need io_ to run, so a test that fills a queue must drive
 * it by hand.
 */
#include "process/process_message_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <chrono>
#include <sstream>
#include <thread>

#include "base/base_test_wait.h"

namespace hwlib {
namespace {

// The process id keeps test processes running at the same time from sharing a segment.
std::string UniqueName(const std::string& tag) {
  return "lm_test_" + std::to_string(getpid()) + "_" + tag;
}

// An object of n chunks: the count header, then `mark` in every chunk's last byte.
Chunks MakeObject(uint64_t n, uint8_t mark) {
  Chunks chunks(n);
  for (auto& c : chunks) {
    c.fill(0);
    c[1023] = mark;
  }
  // Writes the count lowest byte first, the order in which the receiver reads it. n must be at
  // least 1, because chunks[0] is used.
  for (int i = 0; i < 8; ++i) chunks[0][i] = static_cast<uint8_t>(n >> (8 * i));
  return chunks;
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override { jotlog::SetOutput(&log_); }
  // Detaches the logger from log_ before the fixture destroys the stream.
  void TearDown() override { jotlog::SetOutput(nullptr); }
  std::ostringstream log_;
  jotlog::Logger logger_;
  boost::asio::io_context io_;
};

TEST_F(QueueTest, FactoriesRefuseBadArguments) {
  EXPECT_EQ(ProcessMessageQueue::Create(&io_, "", 4, logger_), nullptr);
  EXPECT_EQ(ProcessMessageQueue::Create(&io_, UniqueName("neg"), -1, logger_), nullptr);
  // The empty name and the negative count are refused before a queue object exists, so nothing is
  // logged. The zero count below does leave a "Create" line.
  EXPECT_EQ(log_.str(), "");
  EXPECT_EQ(ProcessMessageQueue::Create(&io_, UniqueName("zero"), 0, logger_), nullptr);
  EXPECT_NE(log_.str().find("\"max_count\":0"), std::string::npos);
  EXPECT_EQ(ProcessMessageQueue::Open(&io_, UniqueName("missing"), logger_), nullptr);
  EXPECT_NE(log_.str().find("open message queue exception"), std::string::npos);
}

TEST_F(QueueTest, SegmentIsOwnerOnlyAndBarsAreReplaced) {
  std::string name = UniqueName("a|b");
  auto q = ProcessMessageQueue::Create(&io_, name, 4, logger_);
  ASSERT_NE(q, nullptr);
  std::string replaced = UniqueName("a_b");
  struct stat st {};
  // On Linux, POSIX shared memory shows up under /dev/shm, so stat can check both the mode and
  // whether the segment exists.
  ASSERT_EQ(stat(("/dev/shm/" + replaced).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Passes the name with its bar, which works because Open makes the same replacement as Create.
  auto opened = ProcessMessageQueue::Open(&io_, name, logger_);
  ASSERT_NE(opened, nullptr);
  opened.reset();  // an opened queue never removes the segment
  EXPECT_EQ(stat(("/dev/shm/" + replaced).c_str(), &st), 0);
  q.reset();
  EXPECT_NE(stat(("/dev/shm/" + replaced).c_str(), &st), 0);
}

TEST_F(QueueTest, CreateReplacesLeftoverSegment) {
  std::string name = UniqueName("leftover");
  boost::interprocess::message_queue::remove(name.c_str());
  {
    // The stale queue holds one 16-byte message, too small for a 1024-byte chunk, so the send
    // below works only if Create really replaced it. Leaving the block closes the mapping but
    // keeps the segment.
    boost::interprocess::message_queue stale(boost::interprocess::create_only, name.c_str(), 1,
                                             16);
  }
  auto q = ProcessMessageQueue::Create(&io_, name, 4, logger_);
  ASSERT_NE(q, nullptr);
  q->SendBuffer(MakeObject(1, 7));
  Chunks out;
  ASSERT_TRUE(q->TryReceive(&out, nullptr));
}

TEST_F(QueueTest, FullQueueKeepsBacklogAndRetries) {
  auto q = ProcessMessageQueue::Create(&io_, UniqueName("full"), 2, logger_);
  ASSERT_NE(q, nullptr);
  // Two chunks fill the queue and the third stays in the backlog with the retry timer armed.
  q->SendBuffer(MakeObject(3, 9));
  EXPECT_TRUE(q->IsSending());
  Chunks out;
  EXPECT_FALSE(q->TryReceive(&out, nullptr));  // only 2 of 3 chunks there
  // The failed receive still took both chunks out of the shared queue; they now wait in the
  // receiver's cache.
  EXPECT_TRUE(q->Empty());
  // A chunk that met a full queue is retried, never dropped.
  EXPECT_FALSE(q->TryReceive(&out, nullptr));
  auto limit = std::chrono::steady_clock::now() + test::kPatience;
  // io_ has not run until now, so the third chunk could not have moved. Running it fires the 10 ms
  // timer, which sends that chunk.
  while (q->IsSending() && std::chrono::steady_clock::now() < limit) {
    io_.run_one_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(q->IsSending());
  ASSERT_TRUE(q->TryReceive(&out, nullptr));
  ASSERT_EQ(out.size(), 3u);
  for (const auto& c : out) EXPECT_EQ(c[1023], 9);
}

TEST_F(QueueTest, ObjectsStaySeparate) {
  // Eight slots hold all three chunks at once, so no retry and no run of io_ is needed.
  auto q = ProcessMessageQueue::Create(&io_, UniqueName("sep"), 8, logger_);
  q->SendBuffer(MakeObject(2, 1));
  q->SendBuffer(MakeObject(1, 2));
  Chunks out;
  ASSERT_TRUE(q->TryReceive(&out, nullptr));
  EXPECT_EQ(out.size(), 2u);
  ASSERT_TRUE(q->TryReceive(&out, nullptr));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][1023], 2);
  EXPECT_FALSE(q->TryReceive(&out, nullptr));
}

TEST_F(QueueTest, DamagedFirstChunksAreDroppedAndLaterObjectsArrive) {
  auto q = ProcessMessageQueue::Create(&io_, UniqueName("damaged"), 8, logger_);
  Chunk zero_count{};
  Chunk huge_count{};
  // Eight 0xFF bytes read as a count of 2^64 - 1, far above the limit, while the chunk before it
  // reads as 0. Both must be dropped within the one TryReceive call that returns the good object.
  huge_count.fill(0xFF);
  q->SendBuffer({zero_count});
  q->SendBuffer({huge_count});
  q->SendBuffer(MakeObject(1, 5));
  Chunks out;
  ASSERT_TRUE(q->TryReceive(&out, nullptr));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][1023], 5);
  EXPECT_NE(log_.str().find("drop damaged first chunk"), std::string::npos);
}

TEST_F(QueueTest, TimedReceiveGivesUp) {
  auto q = ProcessMessageQueue::Create(&io_, UniqueName("timed"), 2, logger_);
  // Starts out non-empty so that the check below proves TimedReceive clears it.
  Chunks out = MakeObject(1, 1);
  std::string error = "untouched";
  EXPECT_FALSE(q->TimedReceive(0, &out, &error));
  EXPECT_TRUE(out.empty());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(q->TimedReceive(50, &out, &error));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // Running out of time is not an error, so the caller's text stays as it was.
  EXPECT_EQ(error, "untouched");
}

TEST_F(QueueTest, DestroyWithBacklogSendsNothingLater) {
  std::string name = UniqueName("drop");
  auto q = ProcessMessageQueue::Create(&io_, name, 1, logger_);
  // One chunk fits and two remain in the backlog, so a retry is pending when q is destroyed.
  q->SendBuffer(MakeObject(3, 1));
  q.reset();
  io_.run_for(std::chrono::milliseconds(20));  // the cancelled retry must not touch q
}

// Parent creates both queues and sends a stream of objects of 1..5 chunks into a
// small queue; the child starts late, opens them, echoes every object back.
TEST_F(QueueTest, TwoProcessesExchangeAStream) {
  const std::string in_name = UniqueName("msg_in");
  const std::string out_name = UniqueName("msg_out");
  auto in = ProcessMessageQueue::Create(&io_, in_name, 4, logger_);
  auto back = ProcessMessageQueue::Create(&io_, out_name, 4, logger_);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(back, nullptr);
  constexpr int kObjects = 60;
  // Sizes cycle through 1 to 5, so 60 objects make 12 * 15 = 180 chunks. Four fit into the queue
  // and 176 wait in the backlog.
  for (int i = 0; i < kObjects; ++i) in->SendBuffer(MakeObject(1 + i % 5, uint8_t(i)));
  EXPECT_TRUE(in->IsSending());

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    jotlog::SetOutput(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a late receiver
    // The child uses its own io_context, because the inherited io_ carries the parent's pending
    // retry.
    boost::asio::io_context io;
    jotlog::Logger logger;
    auto rx = ProcessMessageQueue::Open(&io, in_name, logger);
    auto tx = ProcessMessageQueue::Open(&io, out_name, logger);
    // _exit skips destructors. A normal return would destroy the child's copies of the two
    // creating queues and remove the segments under the parent. Status 2 tells the parent that
    // opening failed.
    if (!rx || !tx) _exit(2);
    int echoed = 0;
    while (echoed < kObjects) {
      Chunks object;
      if (rx->TryReceive(&object, nullptr)) {
        tx->SendBuffer(object);
        ++echoed;
      } else {
        io.run_for(std::chrono::milliseconds(1));
        // An io_context that has run out of work counts as stopped and runs nothing more until it
        // is restarted.
        io.restart();
      }
    }
    // The backlog lives in the child's own memory, so leaving before it is empty would lose the
    // last echoes.
    while (tx->IsSending()) {
      io.run_for(std::chrono::milliseconds(5));
      io.restart();
    }
    _exit(0);
  }

  int received = 0;
  auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (received < kObjects && std::chrono::steady_clock::now() < deadline) {
    Chunks object;
    if (back->TryReceive(&object, nullptr)) {
      // Objects must come back in sending order: for received = 7, the eighth object, 1 + 7 % 5
      // gives 3 chunks, each marked 7.
      ASSERT_EQ(object.size(), size_t(1 + received % 5));
      for (const auto& c : object) ASSERT_EQ(c[1023], uint8_t(received));
      ++received;
    } else {
      // Lets the parent's own retries run, which feed the child the rest of the stream.
      io_.run_for(std::chrono::milliseconds(1));
      io_.restart();
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(received, kObjects);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(in->IsSending());
}

}  // namespace
}  // namespace hwlib
