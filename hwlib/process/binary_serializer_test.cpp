#include "process/binary_serializer.h"

#include <gtest/gtest.h>

#include <random>

namespace hwlib {
namespace {

enum class Side : int8_t { BUY = 1, SELL = 2 };

struct Inner {
  int32_t a = 0;
  std::string s;
};

struct Sample {
  bool flag = false;
  Side side = Side::BUY;
  int32_t i = 0;
  int64_t l = 0;
  double d = 0;
  std::string text;
  std::vector<int32_t> numbers;
  std::vector<std::shared_ptr<Inner>> inners;
  Inner nested;
};

struct Padding {
  std::string text;
};

class TestSerializer : public BinarySerializer<TestSerializer> {};

void DefineStruct(TestSerializer& s, Inner& v) {
  s.Process(v.a);
  s.Process(v.s);
}
void DefineStruct(TestSerializer& s, Sample& v) {
  s.Process(v.flag);
  s.Process(v.side);
  s.Process(v.i);
  s.Process(v.l);
  s.Process(v.d);
  s.Process(v.text);
  s.Process(v.numbers);
  s.Process(v.inners);
  s.Process(v.nested);
}
void DefineStruct(TestSerializer& s, Padding& v) { s.Process(v.text); }

struct Two {
  std::string a, b;
};
class TwoSerializer : public BinarySerializer<TwoSerializer> {};
void DefineStruct(TwoSerializer& s, Two& v) {
  s.Process(v.a);
  s.Process(v.b);
}

std::vector<uint8_t> Stream(const Chunks& chunks) {
  std::vector<uint8_t> out;
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

TEST(BinarySerializerTest, GoldenBytes) {
  Sample v;
  v.flag = true;
  v.side = Side::SELL;
  v.i = -2;
  v.l = 0x0102030405060708;
  v.d = 1.5;
  v.text = "ab";
  v.numbers = {7};
  v.inners = {std::make_shared<Inner>(Inner{3, "z"})};
  v.nested = Inner{4, ""};
  TestSerializer s;
  Chunks chunks = s.Serialize(0x42, v);
  ASSERT_EQ(chunks.size(), 1u);
  const std::vector<uint8_t> expected = {
      1, 0, 0, 0, 0, 0, 0, 0,                          // one chunk
      0x42,                                            // type
      1,                                               // flag
      2,                                               // side
      0xFE, 0xFF, 0xFF, 0xFF,                          // -2
      8, 7, 6, 5, 4, 3, 2, 1,                          // long
      0, 0, 0, 0, 0, 0, 0xF8, 0x3F,                    // 1.5
      2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b',                // "ab"
      1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0,              // [7]
      1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,              // one inner: a=3
      1, 0, 0, 0, 0, 0, 0, 0, 'z',                     //   s="z"
      4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};             // nested: a=4, s=""
  std::vector<uint8_t> stream = Stream(chunks);
  EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + expected.size()), expected);
  for (size_t i = expected.size(); i < stream.size(); ++i) ASSERT_EQ(stream[i], 0) << i;

  Sample back;
  back.numbers = {1, 2, 3};
  std::string error;
  ASSERT_TRUE(s.Deserialize(chunks, &back, &error)) << error;
  EXPECT_TRUE(back.flag);
  EXPECT_EQ(back.side, Side::SELL);
  EXPECT_EQ(back.l, v.l);
  EXPECT_EQ(back.numbers, std::vector<int32_t>{7});
  ASSERT_EQ(back.inners.size(), 1u);
  EXPECT_EQ(back.inners[0]->s, "z");
  EXPECT_EQ(back.nested.a, 4);
}

// Header 9 + length 8 = 17 bytes before the text; 1007 text bytes fill the 1015 payload
// bytes of one chunk, 1008 need a second chunk holding one payload byte.
TEST(BinarySerializerTest, ChunkBoundary) {
  TestSerializer s;
  Chunks one = s.Serialize(1, Padding{std::string(1007, 'x')});
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0][1023], 'x');
  Chunks two = s.Serialize(1, Padding{std::string(1008, 'x')});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0][0], 2);
  EXPECT_EQ(two[1][0], 'x');
  for (size_t i = 1; i < kChunkSize; ++i) ASSERT_EQ(two[1][i], 0);
  Padding back;
  ASSERT_TRUE(s.Deserialize(two, &back, nullptr));
  EXPECT_EQ(back.text, std::string(1008, 'x'));
}

TEST(BinarySerializerTest, LengthSplitAcrossChunks) {
  // A first text of 1003 bytes ends at stream byte 1020, where the second length starts.
  TwoSerializer s;
  Chunks chunks = s.Serialize(1, Two{std::string(1003, 'a'), "hello"});
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0][1020], 5);
  EXPECT_EQ(chunks[0][1023], 0);
  EXPECT_EQ(chunks[1][4], 'h');
  Two back;
  ASSERT_TRUE(s.Deserialize(chunks, &back, nullptr));
  EXPECT_EQ(back.b, "hello");
}

TEST(BinarySerializerTest, MalformedMessagesAreRefused) {
  TestSerializer s;
  Sample v;
  v.text = "hello";
  Chunks good = s.Serialize(1, v);
  struct Case {
    const char* what;
    std::function<void(Chunks&)> damage;
  };
  const size_t text_length_at = 9 + 1 + 1 + 4 + 8 + 8;
  for (const Case& c : std::vector<Case>{
           {"count zero", [](Chunks& m) { m[0][0] = 0; }},
           {"count too big", [](Chunks& m) { m[0][0] = 2; }},
           {"huge length", [&](Chunks& m) { m[0][text_length_at + 7] = 0x7F; }},
           {"length past end", [&](Chunks& m) { m[0][text_length_at + 1] = 4; }},
           {"no chunks", [](Chunks& m) { m.clear(); }}}) {
    Chunks m = good;
    c.damage(m);
    Sample back;
    std::string error;
    EXPECT_FALSE(s.Deserialize(m, &back, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  Sample back;
  EXPECT_TRUE(s.Deserialize(good, &back, nullptr));
  EXPECT_EQ(back.text, "hello");
}

// Random and truncated messages must never read outside the chunks or allocate
// without bound; ASan watches the reads.
TEST(BinarySerializerTest, FuzzedMessagesNeverCrash) {
  TestSerializer s;
  std::mt19937_64 rng(12345);
  Sample v;
  v.text = std::string(3000, 't');
  v.numbers.assign(100, 5);
  v.inners.assign(10, std::make_shared<Inner>(Inner{1, "inner"}));
  Chunks good = s.Serialize(1, v);
  for (int round = 0; round < 2000; ++round) {
    Chunks m = good;
    if (round % 3 == 0) m.resize(1 + rng() % m.size());
    int flips = 1 + rng() % 8;
    for (int f = 0; f < flips; ++f) {
      size_t chunk = rng() % m.size();
      m[chunk][rng() % kChunkSize] = static_cast<uint8_t>(rng());
    }
    if (round % 5 == 0) {
      for (auto& c : m) {
        for (auto& b : c) b = static_cast<uint8_t>(rng());
      }
    }
    Sample back;
    s.Deserialize(m, &back, nullptr);
  }
  Sample back;
  EXPECT_TRUE(s.Deserialize(good, &back, nullptr));
  EXPECT_EQ(back.text, v.text);
}

}  // namespace
}  // namespace hwlib
