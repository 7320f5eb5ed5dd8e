/*
 * Fills the node database with instruments, computed from a fixed product list or read from
 * instruments.json, and then keeps their status, prices and settlement moving with the clock. Both
 * sources write through one table writer, which stores the instrument together with its product
 * and exchange. After that Tick does the work: once per clock second it sets trading status,
 * settles at the day close and rolls the trading day, in that order, and it polls the quote file
 * at its own pace. Reads go through reader 0, so the calls belong on the thread that runs RunOnce.
 */
#include "trading_client/local_md_feed.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "jotlog/jotlog.h"
#include "model/model_md_command.h"
#include "trading_client/trading_node_db.h"

namespace hwlib {
namespace {

// Session times and the roll hour are wall-clock times at UTC+8, whatever zone the host runs in.
constexpr int kZone = 8;
constexpr int64_t kSecond = 1'000'000'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 18:00 lies after the 15:00 day close and before the 21:00 night opening, so a night session
// already counts to the next trading day.
constexpr int kRollSecondOfDay = 18 * 3600;

using Sessions = std::vector<std::vector<std::string>>;
using InstrumentNode = std::shared_ptr<ContentNode<md::Instrument>>;

// Ends are exclusive when compared: at 10:15:00 sharp the first session is over.
const Sessions kShfeDay = {{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00"}, {"13:30:00", "15:00:00"}};
const Sessions kCffexDay = {{"09:30:00", "11:30:00"}, {"13:00:00", "15:00:00"}};

// One row yields a product's futures, options and, on two exchanges, a combination. The reference
// price feeds pre-settlement, price limits, margin and option strikes, so changing it also changes
// option symbols.
struct ProductSpec {
  const char* exchange;
  const char* product;
  double multiple;
  double tick;
  int decs;
  double price;       // reference price of the table
  const char* night_end;  // empty: no night session
  bool cffex_hours;
};

// The fixed product list of the local table.
const ProductSpec kProducts[] = {
    {"SHFE", "rb", 10, 1, 0, 3500, "23:00:00", false},   {"SHFE", "cu", 5, 10, 0, 60000, "01:00:00", false},
    {"SHFE", "au", 1000, 0.02, 2, 450, "02:30:00", false}, {"INE", "sc", 1000, 0.1, 1, 550, "02:30:00", false},
    {"DCE", "m", 10, 1, 0, 3000, "23:00:00", false},     {"DCE", "i", 100, 0.5, 1, 800, "23:00:00", false},
    {"CZCE", "SR", 10, 1, 0, 6000, "23:00:00", false},   {"CZCE", "TA", 5, 2, 0, 5500, "23:00:00", false},
    {"CFFEX", "IF", 300, 0.2, 1, 4000, "", true},        {"GFEX", "si", 5, 5, 0, 15000, "", false},
};

// Seconds since midnight; "09:30" without seconds gives 34200. Text without at least hours and
// minutes gives -1. The ranges of the numbers are not checked.
int SecondOfDay(const std::string& text) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) < 2) return -1;
  return h * 3600 + m * 60 + s;
}

struct LocalTime {
  int date = 0;  // yyyymmdd
  int wday = 0;  // 0 Sunday
  int second_of_day = 0;
};

LocalTime ToLocal(int64_t ns) {
  LocalDateTime t = EpochNanoToLocalDateTime(ns, kZone);
  LocalTime out;
  // tm_year counts from 1900 and tm_mon from 0, so 126, 11 and 14 become 20261214. Dates in this
  // form compare and print directly.
  out.date = (t.calendar.tm_year + 1900) * 10000 + (t.calendar.tm_mon + 1) * 100 + t.calendar.tm_mday;
  out.wday = t.calendar.tm_wday;
  out.second_of_day = t.calendar.tm_hour * 3600 + t.calendar.tm_min * 60 + t.calendar.tm_sec;
  return out;
}

bool IsWeekday(int wday) { return wday >= 1 && wday <= 5; }

// Whether a local time lies inside one of the product's sessions. A night session that
// ends after midnight belongs to the evening of a weekday.
bool InSession(const md::TradingTime& time, const LocalTime& t) {
  for (const auto& s : time.day) {
    if (s.size() < 2 || !IsWeekday(t.wday)) continue;
    // Start inclusive, end exclusive, so adjoining sessions never overlap.
    if (t.second_of_day >= SecondOfDay(s[0]) && t.second_of_day < SecondOfDay(s[1])) return true;
  }
  for (const auto& s : time.night) {
    if (s.size() < 2) continue;
    int start = SecondOfDay(s[0]);
    int end = SecondOfDay(s[1]);
    // An end later than the start means the session finishes on the same evening, such as 21:00 to
    // 23:00. Otherwise it runs past midnight and has to be tested in two parts.
    if (end > start) {
      if (IsWeekday(t.wday) && t.second_of_day >= start && t.second_of_day < end) return true;
    } else {
      if (IsWeekday(t.wday) && t.second_of_day >= start) return true;
      // After midnight the day before decides; adding 6 modulo 7 steps back without going
      // negative. Saturday 00:30 looks at Friday and is inside a session ending 01:00, Monday
      // 00:30 looks at Sunday and is not.
      int previous = (t.wday + 6) % 7;
      if (IsWeekday(previous) && t.second_of_day < end) return true;
    }
  }
  return false;
}

// The latest end among the day sessions, whatever their order; 54000 for 15:00. Without a day
// session it stays -1, which the settlement step takes as never closing.
int DayClose(const md::TradingTime& time) {
  int close = -1;
  for (const auto& s : time.day) {
    if (s.size() >= 2) close = std::max(close, SecondOfDay(s[1]));
  }
  return close;
}

std::string FormatPrice(double value) {
  std::ostringstream out;
  out << static_cast<long long>(std::llround(value));
  return out.str();
}

// Keeps a reference to the database, so a writer must not outlive it; the two loaders each use one
// on the stack.
class TableWriter {
 public:
  explicit TableWriter(TradingNodeDb& db) : db_(db) {}

  // Sets defaults, lets fill override them, and only then stores the instrument. Product and
  // exchange records are written afterwards from the same ProductBase. Callers pass one shared
  // product object for all its instruments, which lets the status update work out sessions once
  // per product. The returned node serves as underlying or leg of later instruments.
  InstrumentNode Store(const std::shared_ptr<md::ProductBase>& product, const std::string& instrument_id,
                       double tick, double price, const std::function<void(md::Instrument&)>& fill) {
    auto ins = std::make_shared<md::Instrument>();
    ins->base->product = product;
    ins->base->price_tick = tick;
    ins->instrument_id = instrument_id;
    ins->symbol = md::Instrument::MakeKey(product->ExchangeID(), instrument_id);
    // Zero marks a full record: the status update skips instruments with another value here.
    ins->built_from_symbol = 0;
    ins->pre_settlement = price;
    ins->pre_close = price;
    // Default limits are ten percent either side: 3500 gives 3850 and 3150. A NaN price carries
    // through to NaN limits.
    ins->upper_limit = price * 1.1;
    ins->lower_limit = price * 0.9;
    ins->trade_status = md::TradeStatus::NOT_TRADING;
    // Runs after the defaults, so fill can read them as well as replace them.
    if (fill) fill(*ins);
    // Stored first, because the product's instrument map below needs the node.
    auto node = db_.ReplaceRecord(std::shared_ptr<const md::Instrument>(ins));
    const std::string product_key = md::Product::MakeKey(product->ProductID(), product->ExchangeID());
    // Runs for every instrument of the product, so the common fields are rewritten with the same
    // values and the map gains one entry each time.
    db_.ReplaceRecord<md::Product>(product_key, [&](std::shared_ptr<md::Product> p) {
      p->exchange_id = product->exchange_id;
      p->product_id = product->product_id;
      p->product_class = product->product_class;
      p->trading_time = product->trading_time;
      p->instruments[ins->symbol] = node;
    });
    db_.ReplaceRecord<md::Exchange>(product->ExchangeID(),
                                    [&](std::shared_ptr<md::Exchange> e) { e->exchange_id = product->exchange_id; });
    return node;
  }

 private:
  TradingNodeDb& db_;
};

// Options and combinations made through here take hours, multiplier and decimals from the same row
// as their futures, and differ in id and class.
std::shared_ptr<md::ProductBase> MakeProduct(const ProductSpec& product_def, const std::string& product_id,
                                             md::ProductClass product_class) {
  auto product = std::make_shared<md::ProductBase>();
  product->exchange_id = product_def.exchange;
  product->product_id = product_id;
  product->product_class = product_class;
  product->price_decs = product_def.decs;
  product->volume_multiple = product_def.multiple;
  product->trading_time.day = product_def.cffex_hours ? kCffexDay : kShfeDay;
  // The night always opens at 21:00. An end such as "01:00:00" is smaller than the start, which is
  // how the session check recognises a session past midnight.
  if (product_def.night_end[0] != '\0') product->trading_time.night = {{"21:00:00", product_def.night_end}};
  return product;
}

// Contract id of a month in the exchange's spelling: CZCE writes one year digit.
std::string ContractId(const ProductSpec& product_def, int year, int month) {
  char text[32];
  if (std::string(product_def.exchange) == "CZCE") {
    // For 2023 and month 1 this gives SR301; the other branch writes rb2301.
    std::snprintf(text, sizeof(text), "%s%d%02d", product_def.product, year % 10, month);
  } else {
    std::snprintf(text, sizeof(text), "%s%02d%02d", product_def.product, year % 100, month);
  }
  return text;
}

// The fallback also covers a value of another type: the string "10" is not taken as a number. The
// first argument must be a JSON object.
double ReadDouble(const rapidjson::Value& object, const char* key, double fallback) {
  auto it = object.FindMember(key);
  return it != object.MemberEnd() && it->value.IsNumber() ? it->value.GetDouble() : fallback;
}

std::string ReadString(const rapidjson::Value& object, const char* key) {
  auto it = object.FindMember(key);
  return it != object.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString()) : std::string();
}

// A malformed pair is dropped and the rest kept, so one bad entry does not cost the product its
// other sessions. Whether the strings are times is not checked here.
Sessions ReadSessions(const rapidjson::Value& object, const char* key) {
  Sessions out;
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsArray()) return out;
  for (const auto& pair : it->value.GetArray()) {
    if (!pair.IsArray() || pair.Size() != 2 || !pair[0].IsString() || !pair[1].IsString()) continue;
    out.push_back({pair[0].GetString(), pair[1].GetString()});
  }
  return out;
}

// On failure *text is left untouched. Binary mode keeps the bytes as they are, which the quote
// poll relies on when it compares texts.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return true;
}

}  // namespace

LocalMdFeed::LocalMdFeed(TradingNodeDb& db, jotlog::Logger& logger, LocalMdFeedOptions options)
    : db_(db), logger_(logger), options_(std::move(options)) {
  // Calling an empty std::function throws, so the system clock is filled in here and later code
  // can call the clock unconditionally.
  if (!options_.clock) options_.clock = [] { return NowAsEpochNano(); };
}

// Moves times from 18:00 on to the next day, then skips Saturday and Sunday. Friday 2026-12-18
// 21:00 becomes Saturday, then Sunday, then 20261221. Only weekends are known here, not holidays.
// Steps of 24 hours are exact days because the offset is fixed.
int LocalMdFeed::TradingDayOf(int64_t ns) {
  LocalTime t = ToLocal(ns);
  int64_t day_ns = ns;
  if (t.second_of_day >= kRollSecondOfDay) day_ns += 24 * 3600 * kSecond;
  for (;;) {
    LocalTime d = ToLocal(day_ns);
    if (IsWeekday(d.wday)) return d.date;
    day_ns += 24 * 3600 * kSecond;
  }
}

// Writes every month from start_year to the year after the clock's. With start_year 2021 and a
// clock in 2026 that is 84 futures for each of the ten products, plus 12 options each and one
// combination for each of the four DCE and CZCE products, 964 in all. The clock must be set before
// the call, as it decides the last year.
void LocalMdFeed::GenerateInsTable(int start_year) {
  const int last_year = ToLocal(options_.clock()).date / 10000 + 1;
  TableWriter writer(db_);
  int count = 0;
  for (const ProductSpec& product_def : kProducts) {
    auto future_product = MakeProduct(product_def, product_def.product, md::ProductClass::FUTURE);
    // A tenth of the contract value: 3500 * 10 * 0.1 is 3500 for rb.
    const double margin = product_def.price * product_def.multiple * 0.1;
    std::vector<InstrumentNode> first_year;
    for (int year = start_year; year <= last_year; ++year) {
      for (int month = 1; month <= 12; ++month) {
        auto node = writer.Store(future_product, ContractId(product_def, year, month), product_def.tick, product_def.price,
                                 [&](md::Instrument& ins) { ins.base->margin = margin; });
        // Keeps the first three months: options need the first two, the combination the first and
        // third.
        if (year == start_year && month <= 3) first_year.push_back(node);
        ++count;
      }
    }
    // Happens when start_year lies after last_year and no contract was made; the indexing below
    // needs three nodes.
    if (first_year.size() < 3) continue;
    // Options on the first two months, at three strikes, calls and puts.
    const std::string exchange = product_def.exchange;
    // Selects the spelling: m2101-C-3000 with dashes, cu2102P66000 without.
    const bool dashed = exchange == "DCE" || exchange == "CFFEX";
    const std::string option_product_id = exchange == "CFFEX" ? "IO" : std::string(product_def.product) + "_O";
    auto option_product = MakeProduct(product_def, option_product_id, md::ProductClass::OPTION);
    for (int m = 0; m < 2; ++m) {
      const InstrumentNode& underlying = first_year[static_cast<std::size_t>(m)];
      std::string underlying_id = underlying->content->InstrumentID();
      // Swaps the two product letters and keeps the month, so IF2101 gives IO2101 as the option's
      // stem.
      if (exchange == "CFFEX") underlying_id.replace(0, 2, "IO");
      // For IF at 4000 the strikes are 3600, 4000 and 4400; with calls and puts that makes six
      // options per month.
      for (double factor : {0.9, 1.0, 1.1}) {
        const std::string strike = FormatPrice(product_def.price * factor);
        for (char side : {'C', 'P'}) {
          std::string id = dashed ? underlying_id + "-" + side + "-" + strike : underlying_id + side + strike;
          // Each option starts at five percent of the reference price whatever its strike: 150 for
          // m at 3000.
          writer.Store(option_product, id, product_def.tick, product_def.price * 0.05, [&](md::Instrument& ins) {
            ins.base->underlying = underlying;
            ins.option_class = side == 'C' ? 1 : 2;
            // Parsed back from the text in the id, so symbol and strike_price agree even where
            // rounding changed the number.
            ins.strike_price = std::stod(strike);
          });
          ++count;
        }
      }
    }
    // One exchange combination of the first and third month on DCE and CZCE.
    if (exchange == "DCE" || exchange == "CZCE") {
      const std::string prefix = exchange == "DCE" ? "SP " : "SPD ";
      const std::string product_id = prefix + product_def.product + "&" + product_def.product;
      auto combine_product = MakeProduct(product_def, product_id, md::ProductClass::COMBINE);
      const InstrumentNode& leg1 = first_year[0];
      const InstrumentNode& leg2 = first_year[2];
      // Gives "SP m2101&m2103" on DCE and "SPD SR101&SR103" on CZCE; the blank after the prefix is
      // part of the id.
      std::string id = prefix + leg1->content->InstrumentID() + "&" + leg2->content->InstrumentID();
      writer.Store(combine_product, id, product_def.tick, 0.0, [&](md::Instrument& ins) {
        ins.base->leg1 = leg1;
        ins.base->leg2 = leg2;
        // The price passed is 0, so the ten percent defaults would pin both limits to 0; NaN says
        // that there are none.
        ins.upper_limit = kNaN;
        ins.lower_limit = kNaN;
      });
      ++count;
    }
  }
  logger_.With("fun", "GenerateInsTable").With("start_year", start_year).With("instrument_count", count)
      .With("simulated", true).Info("local instrument table generated");
}

// Works in two passes: store the items, then link those that name an underlying or legs. On false,
// *msg holds the reason and no record has been written, since the refusals are a missing file, a
// text that is not a JSON array, and a list without one usable item.
bool LocalMdFeed::LoadInstrumentFile(std::string* msg) {
  const std::string path = options_.config_directory + "/instruments.json";
  std::string text;
  // The empty-directory test comes first, so the path "/instruments.json" at the file system's
  // root is never opened.
  if (options_.config_directory.empty() || !ReadFile(path, &text)) {
    *msg = "hwlib: 无合约信息文件";
    return false;
  }
  rapidjson::Document doc;
  // The iterative parser keeps its state on the heap, so deeply nested input does not use up the
  // call stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsArray()) {
    *msg = "hwlib: 合约信息文件格式错误";
    return false;
  }
  TableWriter writer(db_);
  // One ProductBase per product and exchange. The first item of a product sets class, decimals,
  // multiplier and sessions; the same keys in later items are not read.
  std::map<std::string, std::shared_ptr<md::ProductBase>> products;
  // The pointers lead into doc, so doc must stay alive and unchanged until the second pass is
  // over.
  std::vector<std::pair<InstrumentNode, const rapidjson::Value*>> stored;
  for (const auto& item : doc.GetArray()) {
    if (!item.IsObject()) continue;
    const std::string exchange = ReadString(item, "exchange_id");
    const std::string instrument_id = ReadString(item, "instrument_id");
    const std::string product_id = ReadString(item, "product_id");
    // Exchange and instrument id form the key, so an item without either is skipped while the rest
    // still loads.
    if (exchange.empty() || instrument_id.empty()) continue;
    // A reference into the map: filling the null entry below also stores it for the next item.
    auto& product = products[md::Product::MakeKey(product_id, exchange)];
    if (!product) {
      product = std::make_shared<md::ProductBase>();
      product->exchange_id = exchange;
      product->product_id = product_id;
      int product_class = static_cast<int>(ReadDouble(item, "product_class", 1));
      // Numbers outside 0 to 9 are replaced by 1 before the cast, the same value a missing key
      // gets.
      product->product_class = static_cast<md::ProductClass>(product_class >= 0 && product_class <= 9 ? product_class : 1);
      product->price_decs = static_cast<int32_t>(ReadDouble(item, "price_decs", 0));
      product->volume_multiple = ReadDouble(item, "volume_multiple", 1.0);
      product->trading_time.day = ReadSessions(item, "day_sessions");
      product->trading_time.night = ReadSessions(item, "night_sessions");
    }
    auto node = writer.Store(product, instrument_id, ReadDouble(item, "price_tick", 1.0),
                             ReadDouble(item, "pre_settlement", kNaN), [&](md::Instrument& ins) {
                               // Store has already set pre_settlement when this runs, so it can
                               // stand in for a missing pre_close. Limits missing from the file
                               // become NaN instead of the ten percent defaults.
                               ins.pre_close = ReadDouble(item, "pre_close", ins.pre_settlement);
                               ins.upper_limit = ReadDouble(item, "upper_limit", kNaN);
                               ins.lower_limit = ReadDouble(item, "lower_limit", kNaN);
                               ins.base->margin = ReadDouble(item, "margin", kNaN);
                               ins.strike_price = ReadDouble(item, "strike_price", kNaN);
                               ins.option_class = ReadDouble(item, "option_class", 1) == 2 ? 2 : 1;
                             });
    stored.emplace_back(node, &item);
  }
  // References last, so that a file may name an underlying or a leg after its user.
  auto reader = db_.GetReader(0);
  for (const auto& [node, item] : stored) {
    auto underlying = reader->GetNode<md::Instrument>(ReadString(*item, "underlying"));
    auto leg1 = reader->GetNode<md::Instrument>(ReadString(*item, "leg1"));
    auto leg2 = reader->GetNode<md::Instrument>(ReadString(*item, "leg2"));
    // A name that matches no instrument counts like a missing one: the item stays stored, without
    // that link.
    if (!underlying && !leg1 && !leg2) continue;
    db_.ReplaceRecord<md::Instrument>(node->key, [&](std::shared_ptr<md::Instrument> ins) {
      // The base sits behind a pointer, so it is copied and swapped in, not edited in place; a
      // holder of the earlier base sees no change. The copy keeps the same product pointer, which
      // the status update uses as its key.
      auto base = std::make_shared<md::InstrumentBase>(*ins->base);
      if (underlying) base->underlying = underlying;
      if (leg1) base->leg1 = leg1;
      if (leg2) base->leg2 = leg2;
      ins->base = std::move(base);
    });
  }
  if (stored.empty()) {
    *msg = "hwlib: 合约信息文件中没有合约";
    return false;
  }
  logger_.With("fun", "LoadInstrumentFile").With("instrument_count", stored.size()).Info("instrument file loaded");
  return true;
}

// Applies one quote command; on an unknown symbol it returns false and gives the reason in *msg.
bool LocalMdFeed::ApplyMockQuote(const md::MockQuote& quote, std::string* msg) {
  // Checked first because ReplaceRecord also creates records, as the table writer relies on; a
  // mistyped symbol would otherwise leave a new instrument behind.
  if (!db_.GetReader(0)->GetNode<md::Instrument>(quote.symbol)) {
    *msg = "hwlib: 合约不存在";
    return false;
  }
  const int64_t now = options_.clock();
  db_.ReplaceRecord<md::Instrument>(quote.symbol, [&](std::shared_ptr<md::Instrument> ins) {
    ins->last_price = quote.last_price;
    // The book becomes one level deep. Unlike the quote file, a command overwrites all of these
    // fields, with no fallback to the earlier values.
    ins->ask_price = {quote.ask_price};
    ins->ask_volume = {quote.ask_volume};
    ins->bid_price = {quote.bid_price};
    ins->bid_volume = {quote.bid_volume};
    ins->datetime = now;
  });
  logger_.With("fun", "MockQuote").With("symbol", quote.symbol).With("last_price", quote.last_price)
      .With("simulated", true).Info("mock quote applied");
  return true;
}

// Cheap to call often: the scans over all instruments run at most once per clock second.
void LocalMdFeed::Tick() {
  const int64_t now = options_.clock();
  const int64_t second = now / kSecond;
  // Tests for a different second rather than a later one, so a clock set back also brings the
  // status up to date.
  if (second != last_status_second_) {
    last_status_second_ = second;
    UpdateStatus(now);
    // Must come before the roll. If the clock jumps from 14:59 to 18:00, this call sets the
    // settlement and the roll then moves it to pre_settlement; the other way round the day's price
    // would be missed.
    SettleAtDayClose(now);
    const int day = TradingDayOf(now);
    // Zero means no day has been seen yet, so the first Tick just remembers the day and rolls
    // nothing.
    if (trading_day_ != 0 && day != trading_day_) RollTradingDay(day);
    trading_day_ = day;
  }
  // Outside the block above, as it measures its own interval; it runs last, so values from the
  // file replace those set in the same call.
  PollQuoteFile(now);
}

// Scans first and writes afterwards, so the node map is not modified while it is being walked.
// Only instruments whose status differs are written, which spares the database a rewrite of the
// full table each second.
void LocalMdFeed::UpdateStatus(int64_t now) {
  const LocalTime t = ToLocal(now);
  // Keyed by the shared product object, so sessions are parsed and compared once per product
  // instead of once per instrument.
  std::map<const md::ProductBase*, md::TradeStatus> by_product;
  std::vector<std::string> changed;
  for (const auto& [key, node] : db_.GetReader(0)->template GetNodeMap<md::Instrument>()) {
    const auto& ins = node->content;
    if (!ins || ins->built_from_symbol != 0) continue;
    const md::ProductBase* product = ins->base->product.get();
    auto it = by_product.find(product);
    if (it == by_product.end()) {
      md::TradeStatus status = md::TradeStatus::NOT_TRADING;
      if (options_.always_open || InSession(product->trading_time, t)) status = md::TradeStatus::CONTINUOUS;
      it = by_product.emplace(product, status).first;
    }
    if (ins->trade_status != it->second) changed.push_back(ins->symbol);
  }
  for (const auto& symbol : changed) {
    db_.ReplaceRecord<md::Instrument>(symbol, [&](std::shared_ptr<md::Instrument> ins) {
      // The entry exists already: the scan above added it for the same product pointer.
      ins->trade_status = by_product[ins->base->product.get()];
    });
  }
  if (!changed.empty()) {
    logger_.With("fun", "UpdateStatus").With("changed", changed.size()).With("simulated", true)
        .Info("trading status by sessions");
  }
}

// Sets the settlement once per date and closing time, on weekdays. Products that close at
// different times are settled separately, each when its own last day session ends.
void LocalMdFeed::SettleAtDayClose(int64_t now) {
  const LocalTime t = ToLocal(now);
  if (!IsWeekday(t.wday)) return;
  std::vector<std::string> due;
  std::map<int, bool> closes;
  for (const auto& [key, node] : db_.GetReader(0)->template GetNodeMap<md::Instrument>()) {
    const auto& ins = node->content;
    if (!ins) continue;
    const int close = DayClose(ins->base->product->trading_time);
    // At the closing second itself the comparison is false, so 15:00:00 already settles.
    if (close < 0 || t.second_of_day < close) continue;
    auto settled = settled_on_.find(close);
    // Also keeps the evening quiet: after the roll clears settlement at 18:00, this date check
    // stops the day from being settled again.
    if (settled != settled_on_.end() && settled->second == t.date) continue;
    // Collected here and marked after the loop. Writing settled_on_ at once would make the check
    // above skip the remaining instruments with the same close.
    closes[close] = true;
    // A settlement that is already there, for instance from the quote file, is kept.
    if (std::isnan(ins->settlement)) due.push_back(ins->symbol);
  }
  for (const auto& [close, unused] : closes) settled_on_[close] = t.date;
  for (const auto& symbol : due) {
    db_.ReplaceRecord<md::Instrument>(symbol, [&](std::shared_ptr<md::Instrument> ins) {
      // With a last price of 3600 the settlement is 3600; an instrument that never had a price
      // keeps its pre-settlement, such as 3500. close is set from a real last price only.
      ins->settlement = std::isnan(ins->last_price) ? ins->pre_settlement : ins->last_price;
      if (!std::isnan(ins->last_price)) ins->close = ins->last_price;
    });
  }
  if (!due.empty()) {
    logger_.With("fun", "SettleAtDayClose").With("date", t.date).With("settled", due.size())
        .With("simulated", true).Info("settlement prices set at the day close");
  }
}

// Turns the finished day's results into the references of the next. Keys are collected first and
// the records replaced afterwards, as in the other scans.
void LocalMdFeed::RollTradingDay(int day) {
  std::vector<std::string> symbols;
  for (const auto& [key, node] : db_.GetReader(0)->template GetNodeMap<md::Instrument>()) {
    if (node->content) symbols.emplace_back(key);
  }
  for (const auto& symbol : symbols) {
    db_.ReplaceRecord<md::Instrument>(symbol, [](std::shared_ptr<md::Instrument> ins) {
      // Without a settlement the earlier pre_settlement stays, so the reference price is not
      // overwritten with NaN.
      if (!std::isnan(ins->settlement)) ins->pre_settlement = ins->settlement;
      if (!std::isnan(ins->close)) {
        ins->pre_close = ins->close;
      } else if (!std::isnan(ins->last_price)) {
        ins->pre_close = ins->last_price;
      }
      // NaN is what the settlement step looks for, so clearing this is what lets the next day be
      // settled. last_price is not cleared.
      ins->settlement = kNaN;
      ins->close = kNaN;
      ins->volume = 0;
    });
  }
  logger_.With("fun", "RollTradingDay").With("trading_day", day).With("simulated", true)
      .Info("trading day rolled: pre-settlement and pre-close moved forward");
}

void LocalMdFeed::PollQuoteFile(int64_t now) {
  if (options_.quote_file.empty() || now - last_quote_poll_ < kSecond) return;
  // Set before the file is read, so a missing file is tried again after a second and not on each
  // call.
  last_quote_poll_ = now;
  std::string text;
  // An unchanged text is not applied again, so a mock quote sent in between is not undone by the
  // old file at the next poll.
  if (!ReadFile(options_.quote_file, &text) || text == last_quote_text_) return;
  // Remembered before parsing: a broken file is reported once and then ignored until its text
  // changes.
  last_quote_text_ = text;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    logger_.With("fun", "PollQuoteFile").With("file", options_.quote_file).Warning("quote file is not a JSON object");
    return;
  }
  auto reader = db_.GetReader(0);
  int applied = 0;
  for (const auto& member : doc.GetObject()) {
    const std::string symbol = member.name.GetString();
    // Unknown symbols and values that are not objects are passed over; the other members still
    // apply.
    if (!member.value.IsObject() || !reader->GetNode<md::Instrument>(symbol)) continue;
    const rapidjson::Value& q = member.value;
    db_.ReplaceRecord<md::Instrument>(symbol, [&](std::shared_ptr<md::Instrument> ins) {
      // Each field falls back to its current value, so a file may carry just the keys it wants to
      // change: {"last_price":3800} leaves limits and settlement alone.
      ins->last_price = ReadDouble(q, "last_price", ins->last_price);
      ins->ask_price = {ReadDouble(q, "ask_price", ins->ask_price.front())};
      ins->bid_price = {ReadDouble(q, "bid_price", ins->bid_price.front())};
      ins->upper_limit = ReadDouble(q, "upper_limit", ins->upper_limit);
      ins->lower_limit = ReadDouble(q, "lower_limit", ins->lower_limit);
      ins->settlement = ReadDouble(q, "settlement", ins->settlement);
      ins->pre_settlement = ReadDouble(q, "pre_settlement", ins->pre_settlement);
      ins->pre_close = ReadDouble(q, "pre_close", ins->pre_close);
      // The clock time of this poll, set even when the member changes no price.
      ins->datetime = now;
    });
    ++applied;
  }
  logger_.With("fun", "PollQuoteFile").With("file", options_.quote_file).With("applied", applied)
      .With("simulated", true).Info("quote file applied");
}

}  // namespace hwlib
