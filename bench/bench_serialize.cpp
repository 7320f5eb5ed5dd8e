// Records per second through the serializer templates, beside hand-written RapidJSON code
// (Writer for save, SAX Reader for load) on the same records and the same JSON text.

#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "serialize/serializer.h"

namespace {

// The numeric codes stay in memory: the hand-written path puts names in the JSON. Being distinct
// scoped types, the enums get their own RawWrite overloads and their own branches in
// RawReadHandler instead of passing as numbers.
enum class Direction : char { kAny = 0, kBuy = 1, kSell = 2 };
enum class Offset : char { kAny = 0, kOpen = 1, kClose = 2, kCloseToday = 3 };
enum class OrderStatus : char { kAlive = 1, kDead = 2 };

// Used in both directions by the hand-written code: NameOf finds the name by code, FromName scans
// for the code by name. Names within a map must therefore stay distinct, as a scan stops at the
// first match.
const std::map<Direction, const char*> kDirectionNames = {
    {Direction::kAny, "ANY"}, {Direction::kBuy, "BUY"}, {Direction::kSell, "SELL"}};
const std::map<Offset, const char*> kOffsetNames = {{Offset::kAny, "ANY"},
                                                   {Offset::kOpen, "OPEN"},
                                                   {Offset::kClose, "CLOSE"},
                                                   {Offset::kCloseToday, "CLOSE_TODAY"}};
const std::map<OrderStatus, const char*> kStatusNames = {{OrderStatus::kAlive, "ALIVE"},
                                                        {OrderStatus::kDead, "DEAD"}};

// 30 members shaped like a futures order.
struct Order {
  // The default values are the benchmark data: a default-constructed record is what gets saved, so
  // changing a value here changes the text that both sides write and read.
  std::string user_key = "trader001";
  std::string order_id = "20240105.000123";
  std::string exchange_id = "SHFE";
  std::string instrument_id = "rb2405";
  Direction direction = Direction::kBuy;
  Offset offset = Offset::kOpen;
  int volume_orign = 10;
  std::string price_type = "LIMIT";
  double limit_price = 3875.0;
  std::string time_condition = "GFD";
  std::string volume_condition = "ANY";
  // Above 2^53 (about 9.0e15), so a trip through double would lose the last digits. It is written
  // with Int64 and comes back through the Uint64 event.
  long insert_date_time = 1704425400123456789L;
  std::string exchange_order_id = "      123456";
  OrderStatus status = OrderStatus::kAlive;
  int volume_left = 4;
  double frozen_margin = 23250.5;
  double frozen_commission = 3.87;
  std::string last_msg = "全部成交";
  bool is_swap_order = false;
  std::string hedge_flag = "SPECULATION";
  int request_id = 42;
  int session_id = 7;
  int front_id = 1;
  long update_time = 1704425401000000000L;
  double trade_price = 3874.5;
  int volume_traded = 6;
  std::string seqno = "889";
  std::string unit_id = "u1";
  int local_no = 1001;
  bool from_backend = true;
};

// 30 members shaped like a position.
struct Position {
  std::string user_key = "trader001";
  std::string exchange_id = "DCE";
  std::string instrument_id = "m2405";
  int pos_long_his = 3, pos_long_today = 2, pos_short_his = 0, pos_short_today = 1;
  int volume_long_frozen_today = 0, volume_long_frozen_his = 0;
  int volume_short_frozen_today = 0, volume_short_frozen_his = 0;
  double open_price_long = 3012.0, open_price_short = 3020.0;
  double open_cost_long = 150600.0, open_cost_short = 30200.0;
  double position_price_long = 3010.0, position_price_short = 3021.0;
  double position_cost_long = 150500.0, position_cost_short = 30210.0;
  double last_price = 3015.0;
  double float_profit_long = 150.0, float_profit_short = 50.0;
  double position_profit_long = 250.0, position_profit_short = 60.0;
  double margin_long = 15050.0, margin_short = 3021.0;
  double margin = 18071.0;
  long update_time = 1704425401000000000L;
  bool has_detail = true;
  std::string hedge_type = "SPECULATION";
};

// Overloads of DefineStruct pick the member list by record type. The same list serves FromVar and
// ToVar, which is why it takes a non-const reference.
class BenchSerializer : public brisk_serialize::Serializer<BenchSerializer> {
 public:
  // Keys and their order must match VisitOrder. The text RawLoad parses is produced from this
  // list, and a key that VisitOrder lacks would be skipped there, so the two readers would no
  // longer do the same work.
  void DefineStruct(Order& r) {
    AddItem(r.user_key, "user_key");
    AddItem(r.order_id, "order_id");
    AddItem(r.exchange_id, "exchange_id");
    AddItem(r.instrument_id, "instrument_id");
    AddItemEnum(r.direction, "direction", kDirectionNames);
    AddItemEnum(r.offset, "offset", kOffsetNames);
    AddItem(r.volume_orign, "volume_orign");
    AddItem(r.price_type, "price_type");
    AddItem(r.limit_price, "limit_price");
    AddItem(r.time_condition, "time_condition");
    AddItem(r.volume_condition, "volume_condition");
    AddItem(r.insert_date_time, "insert_date_time");
    AddItem(r.exchange_order_id, "exchange_order_id");
    AddItemEnum(r.status, "status", kStatusNames);
    AddItem(r.volume_left, "volume_left");
    AddItem(r.frozen_margin, "frozen_margin");
    AddItem(r.frozen_commission, "frozen_commission");
    AddItem(r.last_msg, "last_msg");
    AddItem(r.is_swap_order, "is_swap_order");
    AddItem(r.hedge_flag, "hedge_flag");
    AddItem(r.request_id, "request_id");
    AddItem(r.session_id, "session_id");
    AddItem(r.front_id, "front_id");
    AddItem(r.update_time, "update_time");
    AddItem(r.trade_price, "trade_price");
    AddItem(r.volume_traded, "volume_traded");
    AddItem(r.seqno, "seqno");
    AddItem(r.unit_id, "unit_id");
    AddItem(r.local_no, "local_no");
    AddItem(r.from_backend, "from_backend");
  }
  // Must stay in step with VisitPosition, key for key, for the same reason as the Order list.
  void DefineStruct(Position& r) {
    AddItem(r.user_key, "user_key");
    AddItem(r.exchange_id, "exchange_id");
    AddItem(r.instrument_id, "instrument_id");
    AddItem(r.pos_long_his, "pos_long_his");
    AddItem(r.pos_long_today, "pos_long_today");
    AddItem(r.pos_short_his, "pos_short_his");
    AddItem(r.pos_short_today, "pos_short_today");
    AddItem(r.volume_long_frozen_today, "volume_long_frozen_today");
    AddItem(r.volume_long_frozen_his, "volume_long_frozen_his");
    AddItem(r.volume_short_frozen_today, "volume_short_frozen_today");
    AddItem(r.volume_short_frozen_his, "volume_short_frozen_his");
    AddItem(r.open_price_long, "open_price_long");
    AddItem(r.open_price_short, "open_price_short");
    AddItem(r.open_cost_long, "open_cost_long");
    AddItem(r.open_cost_short, "open_cost_short");
    AddItem(r.position_price_long, "position_price_long");
    AddItem(r.position_price_short, "position_price_short");
    AddItem(r.position_cost_long, "position_cost_long");
    AddItem(r.position_cost_short, "position_cost_short");
    AddItem(r.last_price, "last_price");
    AddItem(r.float_profit_long, "float_profit_long");
    AddItem(r.float_profit_short, "float_profit_short");
    AddItem(r.position_profit_long, "position_profit_long");
    AddItem(r.position_profit_short, "position_profit_short");
    AddItem(r.margin_long, "margin_long");
    AddItem(r.margin_short, "margin_short");
    AddItem(r.margin, "margin");
    AddItem(r.update_time, "update_time");
    AddItem(r.has_detail, "has_detail");
    AddItem(r.hedge_type, "hedge_type");
  }
};

// ---- Hand-written baseline: one visitor drives both the raw writer and the SAX reader. ----

using RawWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                    rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

// Gives the name for a code, such as "SELL" for kSell, or an empty string for a code without an
// entry. The pointer refers to a literal, so it outlives the call.
template <typename E>
const char* NameOf(const std::map<E, const char*>& names, E v) {
  auto it = names.find(v);
  return it == names.end() ? "" : it->second;
}

// A field visitor: F is called as f(key, member) for each member in key order.
template <typename F>
void VisitOrder(Order& r, F&& f) {
  // The position of a call is the member's index in RawReadHandler: user_key is 0, direction is 4,
  // from_backend is 29. Names and members are paired here alone, so inserting a line shifts later
  // indexes consistently for KeysOf and Apply.
  f("user_key", r.user_key);
  f("order_id", r.order_id);
  f("exchange_id", r.exchange_id);
  f("instrument_id", r.instrument_id);
  f("direction", r.direction);
  f("offset", r.offset);
  f("volume_orign", r.volume_orign);
  f("price_type", r.price_type);
  f("limit_price", r.limit_price);
  f("time_condition", r.time_condition);
  f("volume_condition", r.volume_condition);
  f("insert_date_time", r.insert_date_time);
  f("exchange_order_id", r.exchange_order_id);
  f("status", r.status);
  f("volume_left", r.volume_left);
  f("frozen_margin", r.frozen_margin);
  f("frozen_commission", r.frozen_commission);
  f("last_msg", r.last_msg);
  f("is_swap_order", r.is_swap_order);
  f("hedge_flag", r.hedge_flag);
  f("request_id", r.request_id);
  f("session_id", r.session_id);
  f("front_id", r.front_id);
  f("update_time", r.update_time);
  f("trade_price", r.trade_price);
  f("volume_traded", r.volume_traded);
  f("seqno", r.seqno);
  f("unit_id", r.unit_id);
  f("local_no", r.local_no);
  f("from_backend", r.from_backend);
}

// Same contract as VisitOrder: 30 calls in a fixed order, here from user_key at 0 to hedge_type at
// 29.
template <typename F>
void VisitPosition(Position& r, F&& f) {
  f("user_key", r.user_key);
  f("exchange_id", r.exchange_id);
  f("instrument_id", r.instrument_id);
  f("pos_long_his", r.pos_long_his);
  f("pos_long_today", r.pos_long_today);
  f("pos_short_his", r.pos_short_his);
  f("pos_short_today", r.pos_short_today);
  f("volume_long_frozen_today", r.volume_long_frozen_today);
  f("volume_long_frozen_his", r.volume_long_frozen_his);
  f("volume_short_frozen_today", r.volume_short_frozen_today);
  f("volume_short_frozen_his", r.volume_short_frozen_his);
  f("open_price_long", r.open_price_long);
  f("open_price_short", r.open_price_short);
  f("open_cost_long", r.open_cost_long);
  f("open_cost_short", r.open_cost_short);
  f("position_price_long", r.position_price_long);
  f("position_price_short", r.position_price_short);
  f("position_cost_long", r.position_cost_long);
  f("position_cost_short", r.position_cost_short);
  f("last_price", r.last_price);
  f("float_profit_long", r.float_profit_long);
  f("float_profit_short", r.float_profit_short);
  f("position_profit_long", r.position_profit_long);
  f("position_profit_short", r.position_profit_short);
  f("margin_long", r.margin_long);
  f("margin_short", r.margin_short);
  f("margin", r.margin);
  f("update_time", r.update_time);
  f("has_detail", r.has_detail);
  f("hedge_type", r.hedge_type);
}

// One name for both records, so that templates on Record need no dispatch of their own. The
// visitor is handed on as an lvalue and is not copied.
void Visit(Order& r, auto&& f) { VisitOrder(r, f); }
void Visit(Position& r, auto&& f) { VisitPosition(r, f); }

// Visitor for saving: overload resolution on the member's static type chooses the writer call, so
// a member of a new type needs a Value overload that fits it.
struct RawWrite {
  RawWriter& w;
  // Passing the length saves a strlen and keeps any zero bytes inside the string.
  void Value(const std::string& v) { w.String(v.data(), static_cast<rapidjson::SizeType>(v.size())); }
  void Value(int v) { w.Int(v); }
  void Value(long v) { w.Int64(v); }
  void Value(double v) { w.Double(v); }
  // Without this overload a bool would promote to int and be written as 1 or 0. Loading would then
  // raise a number event, which Number does not store into a bool member.
  void Value(bool v) { w.Bool(v); }
  void Value(Direction v) { w.String(NameOf(kDirectionNames, v)); }
  void Value(Offset v) { w.String(NameOf(kOffsetNames, v)); }
  void Value(OrderStatus v) { w.String(NameOf(kStatusNames, v)); }
  template <typename T>
  void operator()(const char* key, T& v) {
    // The writer takes strings in an object alternately as key and value, so the key has to go
    // first.
    w.Key(key);
    Value(v);
  }
};

template <typename Record>
void RawSave(Record& r, rapidjson::StringBuffer* buffer) {
  // A writer holds the nesting state of a single document, so each save makes a new one over the
  // caller's buffer.
  RawWriter w(*buffer);
  w.StartObject();
  Visit(r, RawWrite{w});
  w.EndObject();
}

// SAX handler: the key selects the member, the value event stores it.
template <typename Record>
const std::vector<std::string_view>& KeysOf() {
  // Built once per record type, on the first call, by running the visitor over a throwaway record
  // whose values are not looked at. Entry i is thus the i-th call of Visit, the numbering Apply
  // counts by. The views point at string literals and stay valid.
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> k;
    Record r;
    Visit(r, [&](const char* key, auto&) { k.emplace_back(key); });
    return k;
  }();
  return keys;
}

// Key and value arrive as separate events, and field carries the choice from one to the next. For
// "direction":"BUY", Key sets field to 4, then String calls Apply, which reaches the fifth member
// and stores kBuy through FromName.
template <typename Record>
struct RawReadHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RawReadHandler<Record>> {
  // Borrowed from the caller; RawLoad sets it before parsing starts.
  Record* r;
  int field = -1;  // index of the member named by the last key, -1 when none

  template <typename Store>
  bool Apply(Store&& store) {
    // The value of an unknown key is dropped. Returning true keeps the parse going, whereas false
    // would make the reader stop with an error.
    if (field < 0) return true;
    int i = 0;
    // Members differ in type and cannot be indexed, so the visitor runs through all of them and
    // counts. The store callback is compiled for every member type, hence the if constexpr tests
    // in the callers.
    Visit(*r, [&](const char*, auto& member) {
      if (i++ == field) store(member);
    });
    return true;
  }
  // A name that is not in the map leaves v as it was. For "SELL" the scan passes ANY and BUY, then
  // stores kSell.
  template <typename E>
  static void FromName(const std::map<E, const char*>& names, std::string_view s, E& v) {
    for (const auto& [code, name] : names) {
      if (s == name) {
        v = code;
        return;
      }
    }
  }
  // The reader's characters are good for the duration of this call, so the match is kept as an
  // index and not as a view of the key.
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    const auto& keys = KeysOf<Record>();
    std::string_view key(s, n);
    // Reset before the search: otherwise an unknown key would leave the previous member selected
    // and its value would overwrite that member.
    field = -1;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) {
        field = static_cast<int>(i);
        break;
      }
    }
    return true;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    std::string_view text(s, n);
    // The branch is chosen at compile time by member type. Text that arrives for a number or bool
    // member matches no branch and is ignored.
    return Apply([&](auto& m) {
      using M = std::decay_t<decltype(m)>;
      // Copies the characters, since the reader's buffer does not outlast the event.
      if constexpr (std::is_same_v<M, std::string>) m.assign(s, n);
      if constexpr (std::is_same_v<M, Direction>) FromName(kDirectionNames, text, m);
      if constexpr (std::is_same_v<M, Offset>) FromName(kOffsetNames, text, m);
      if constexpr (std::is_same_v<M, OrderStatus>) FromName(kStatusNames, text, m);
    });
  }
  // All numeric events meet here, because the event depends on how the number is spelled and not
  // on the member's type. A bool member is left alone.
  template <typename N>
  bool Number(N n) {
    return Apply([&](auto& m) {
      using M = std::decay_t<decltype(m)>;
      if constexpr (std::is_same_v<M, int> || std::is_same_v<M, long> ||
                    std::is_same_v<M, double>) {
        // Converts to the member's type: 10 read into a double becomes 10.0, while 3.87 read into
        // an int would be cut to 3.
        m = static_cast<M>(n);
      }
    });
  }
  bool Int(int n) { return Number(n); }
  // The reader reports non-negative integers as unsigned, so volume_orign 10 comes through here
  // and not through Int. Values that need more than 32 bits, such as the timestamps, go to Uint64.
  bool Uint(unsigned n) { return Number(n); }
  bool Int64(int64_t n) { return Number(n); }
  bool Uint64(uint64_t n) { return Number(n); }
  bool Double(double n) { return Number(n); }
  bool Bool(bool b) {
    return Apply([&](auto& m) {
      if constexpr (std::is_same_v<std::decay_t<decltype(m)>, bool>) m = b;
    });
  }
  // Events without a method here, such as null and the start and end of the object, are routed to
  // this one by the base class. A null thus leaves its member unchanged.
  bool Default() { return true; }
};

// True means that the text parsed, not that every member was present. Members stored before a
// syntax error keep their new values.
template <typename Record>
bool RawLoad(const std::string& text, Record* r) {
  RawReadHandler<Record> handler;
  handler.r = r;
  rapidjson::Reader reader;
  rapidjson::StringStream ss(text.c_str());
  // The flag matches kWriteNanAndInfFlag of RawWriter, so that NaN and infinities written on save
  // are accepted on load.
  return !reader.Parse<rapidjson::kParseNanAndInfFlag>(ss, handler).IsError();
}

// Runs ahead of the timed loop in both read benchmarks, giving each reader the same input text.
template <typename Record>
std::string SavedText() {
  Record r;
  BenchSerializer s;
  s.FromVar(r);
  std::string out;
  s.ToString(&out);
  return out;
}

template <typename Record>
void BM_SerializerWrite(benchmark::State& state) {
  Record r;
  std::string out;
  for (auto _ : state) {
    // Constructed inside the loop so that its setup counts towards the cost of a record, as the
    // new buffer and writer do in BM_RawWrite.
    BenchSerializer s;
    s.FromVar(r);
    s.ToString(&out);
    benchmark::DoNotOptimize(out.data());
  }
  // One record per iteration, so the reported items per second are records per second.
  state.SetItemsProcessed(state.iterations());
}

template <typename Record>
void BM_RawWrite(benchmark::State& state) {
  Record r;
  std::string out;
  for (auto _ : state) {
    // Starts at 2048 bytes of capacity and grows by reallocation if a record needs more.
    rapidjson::StringBuffer buffer(nullptr, 2048);
    RawSave(r, &buffer);
    // The copy into a std::string is part of the measured work, so both write benchmarks end with
    // the same kind of result.
    out.assign(buffer.GetString(), buffer.GetSize());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename Record>
void BM_SerializerRead(benchmark::State& state) {
  const std::string text = SavedText<Record>();
  for (auto _ : state) {
    // A new record each round puts the cost of building its default strings into the timing,
    // equally in BM_RawRead.
    Record r;
    BenchSerializer s;
    // ToVar runs only if the text parsed. SkipWithError does not leave the loop body: the rest of
    // this pass still runs, and the loop ends at its next check.
    if (!s.FromString(text.c_str()) || !s.ToVar(r)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(&r);
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename Record>
void BM_RawRead(benchmark::State& state) {
  const std::string text = SavedText<Record>();
  for (auto _ : state) {
    Record r;
    if (!RawLoad(text, &r)) state.SkipWithError("load failed");
    // Handing over the address makes the compiler treat the record as used, so the stores of the
    // load are not dropped.
    benchmark::DoNotOptimize(&r);
  }
  state.SetItemsProcessed(state.iterations());
}

// Serializer and hand-written runs are registered in adjacent pairs per record type, which puts
// the figures to compare next to each other in the output.
BENCHMARK_TEMPLATE(BM_SerializerWrite, Order);
BENCHMARK_TEMPLATE(BM_RawWrite, Order);
BENCHMARK_TEMPLATE(BM_SerializerRead, Order);
BENCHMARK_TEMPLATE(BM_RawRead, Order);
BENCHMARK_TEMPLATE(BM_SerializerWrite, Position);
BENCHMARK_TEMPLATE(BM_RawWrite, Position);
BENCHMARK_TEMPLATE(BM_SerializerRead, Position);
BENCHMARK_TEMPLATE(BM_RawRead, Position);

}  // namespace
