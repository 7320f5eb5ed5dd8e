/*
 * Reads instrument and product records from a named shared-memory segment and derives records for
 * symbols it does not find there. Init attaches the segment, two mutexes and two maps as one unit,
 * and the Ready checks then gate the map lookups. A lookup takes the matching mutex in shared mode
 * and hands back a copy; the index list and the visitor instead give out addresses inside the
 * segment. Derived records live in a private cache, and a combination is built by sending its legs
 * through the ordinary instrument lookup.
 */
#include "process/md_service_shm_helper.h"

#include <boost/interprocess/sync/named_sharable_mutex.hpp>
#include <boost/interprocess/sync/sharable_lock.hpp>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "base/date_time.h"
#include "base/encoding.h"
#include "process/shm_segment.h"

namespace hwlib::shm {

// The length is bounded by the array, so a text that fills it without a terminator is still read
// correctly.
std::string ShmString::str() const { return std::string(data, strnlen(data, sizeof(data))); }

// The maps in the segment are sorted by this order, so writer and readers must agree on it; with a
// different order a search would miss keys that are present.
bool ShmStringComparer::operator()(const ShmString& a, const ShmString& b) const {
  return strncmp(a.data, b.data, sizeof(a.data)) < 0;
}

// Zeroes the whole array first, so no bytes of a longer earlier text remain, and copies at most
// size minus one bytes so that a terminator is left. Longer texts are cut silently, which also
// means two long symbols with the same beginning share one key.
void AssignShmString(ShmString* dst, std::string_view text) {
  std::memset(dst->data, 0, sizeof(dst->data));
  std::memcpy(dst->data, text.data(), std::min(text.size(), sizeof(dst->data) - 1));
}

ShmString MakeShmString(std::string_view text) {
  ShmString s;
  AssignShmString(&s, text);
  return s;
}

bool ShmInstrument::HasCloseToday() const {
  if (product_class == 9) return false;
  std::string exchange = exchange_id.str();
  return exchange == "SHFE" || exchange == "INE";
}

// Only the first letter decides: IF2105 on CFFEX passes, T2105 does not.
bool ShmInstrument::IsCffexIndex() const {
  return exchange_id.str() == "CFFEX" && instrument_id.data[0] == 'I';
}

// Latches: once a quote has passed, quote_current stays set and the time is not looked at again,
// so the trading day given on later calls has no effect.
bool ShmInstrument::CheckQuote(const std::string& trading_day) {
  if (quote_current) return true;
  const std::tm& tm = EpochNanoToLocalDateTime(quote_time, 8).calendar;
  int date = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
  // The date must match only for hours 9 to 15 at UTC+8. For trading day 20240105, a quote from 4
  // January 21:30 passes because 21 > 15, one from 4 January 10:00 fails, and one from 5 January
  // 10:00 passes by its date.
  if (std::to_string(date) == trading_day || tm.tm_hour < 9 || tm.tm_hour > 15) {
    quote_current = true;
    return true;
  }
  return false;
}

}  // namespace hwlib::shm

namespace hwlib::md {
namespace bip = boost::interprocess;
using shm::ShmInstrument;

// The two map pointers point into the mapping owned by memory, so they are valid only as long as
// this object lives. They stay null when the segment holds no map of that name.
struct MdServiceShmHelper::Segment {
  std::unique_ptr<bip::managed_shared_memory> memory;
  std::unique_ptr<bip::named_sharable_mutex> instrument_mutex;
  std::unique_ptr<bip::named_sharable_mutex> product_mutex;
  shm::InstrumentMap* instruments = nullptr;
  shm::ProductMap* products = nullptr;
};

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Unknown prices start as NaN rather than 0, so that they cannot be taken for real ones; fields
// not set here, such as volume_multiple and trade_status, keep the record's defaults.
ShmInstrument MadeUpStart() {
  ShmInstrument r;
  r.product_class = 1;
  r.option_class = 1;
  r.writer_value_464 = kNaN;
  r.writer_value_472 = kNaN;
  r.writer_value_480 = 1.0;
  r.last_price = kNaN;
  r.writer_values_496[0] = r.writer_values_496[1] = kNaN;
  r.pre_settlement_price = kNaN;
  r.writer_price_520 = kNaN;
  r.strike_price = kNaN;
  r.writer_values_536[0] = r.writer_values_536[1] = kNaN;
  return r;
}

// Gives "m" for "m2105", the whole text when it has no digit, and an empty text when it starts
// with one.
std::string BeforeFirstDigit(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) ++i;
  return s.substr(0, i);
}

// The second leg's value only when strictly smaller; a NaN keeps the first leg's.
double Smaller(double first, double second) { return second < first ? second : first; }

}  // namespace

MdServiceShmHelper::MdServiceShmHelper(const std::string& prefix, jotlog::Logger& logger)
    : shm_name_(prefix + shm::kShmSuffix),
      instrument_map_name_(prefix + shm::kShmInstrumentSuffix),
      product_map_name_(prefix + shm::kShmProductSuffix),
      instrument_mutex_name_(prefix + shm::kShmInstrumentMutexSuffix),
      product_mutex_name_(prefix + shm::kShmProductMutexSuffix) {
  logger.With("md_servive_shm_helper", reinterpret_cast<uintptr_t>(this));
  logger_ = logger.Clone();
}

MdServiceShmHelper::~MdServiceShmHelper() { CleanUp(); }

bool MdServiceShmHelper::Init() {
  logger_.With("fun", "Init").With("shm_name", shm_name_)
      .With("shm_instrument_mutex", instrument_mutex_name_)
      .With("shm_product_mutex", product_mutex_name_).Info("Init");
  try {
    auto segment = std::make_unique<Segment>();
    segment->memory =
        std::make_unique<bip::managed_shared_memory>(bip::open_only, shm_name_.c_str());
    segment->instrument_mutex = std::make_unique<bip::named_sharable_mutex>(
        bip::open_only, instrument_mutex_name_.c_str());
    segment->product_mutex =
        std::make_unique<bip::named_sharable_mutex>(bip::open_only, product_mutex_name_.c_str());
    segment->instruments =
        segment->memory->find<shm::InstrumentMap>(instrument_map_name_.c_str()).first;
    segment->products = segment->memory->find<shm::ProductMap>(product_map_name_.c_str()).first;
    // Handed over only after every open has succeeded, so a throw halfway leaves segment_ as it
    // was and the local unit releases what it had opened.
    segment_ = std::move(segment);
  } catch (const std::exception& e) {
    // Nothing clears this flag again, so an object whose Init failed stays unready even if a later
    // Init succeeds.
    broken_ = true;
    logger_.With("fun", "Init").With("errmsg", LocalToUtf8(e.what())).Error("open shared memory fail");
    return false;
  }
  return true;
}

void MdServiceShmHelper::CleanUp() {
  // The cached addresses point into the segment, so they must go before it is unmapped. The
  // made-up records are copies of their own and are kept.
  index_cache_.clear();
  try {
    segment_.reset();
    logger_.With("fun", "CleanUp").Info("md_servive_shm_helper cleanup success");
  } catch (const std::exception& e) {
    broken_ = true;
    logger_.With("fun", "CleanUp").With("errmsg", LocalToUtf8(e.what()))
        .Error("md_servive_shm_helper cleanup fail");
  }
}

bool MdServiceShmHelper::ReadyForInstruments() const {
  return !broken_ && segment_ && segment_->instruments && segment_->instrument_mutex;
}

bool MdServiceShmHelper::ReadyForProducts() const {
  return !broken_ && segment_ && segment_->products && segment_->product_mutex;
}

std::optional<ShmInstrument> MdServiceShmHelper::GetShmInstrument(const std::string& symbol,
                                                                  bool allow_made_up) {
  if (!ReadyForInstruments() || symbol.empty()) return std::nullopt;
  {
    // The block ends before the made-up path starts because building a combination calls this
    // method again for each leg. Taking the shared lock a second time while holding it could block
    // for good behind a waiting writer.
    shm::ShmString key = shm::MakeShmString(symbol);
    bip::sharable_lock<bip::named_sharable_mutex> lock(*segment_->instrument_mutex);
    auto it = segment_->instruments->find(key);
    if (it != segment_->instruments->end()) return it->second;
  }
  if (!allow_made_up) return std::nullopt;
  const ShmInstrument* made_up = GetFakeShmInstrument(symbol);
  if (!made_up) return std::nullopt;
  return *made_up;
}

// Works without the segment for a plain contract. The returned address stays valid as later
// records are added, since map nodes do not move, and a record keeps the values it had when first
// built, even if its legs are published afterwards.
const ShmInstrument* MdServiceShmHelper::GetFakeShmInstrument(const std::string& symbol) {
  auto cached = made_up_.find(symbol);
  if (cached != made_up_.end()) return &cached->second;
  size_t dot = symbol.find('.');
  if (dot == std::string::npos) return nullptr;
  std::string exchange = symbol.substr(0, dot);
  std::string id = symbol.substr(dot + 1);

  ShmInstrument r = MadeUpStart();
  shm::AssignShmString(&r.symbol, symbol);
  shm::AssignShmString(&r.exchange_id, exchange);
  shm::AssignShmString(&r.instrument_id, id);
  size_t space = id.find(' ');
  size_t amp = id.find('&');
  // A combination has exactly two legs, each a plain contract: so a leg never recurses
  // further, whatever a remote peer sends.
  if (amp != std::string::npos && id.find('&', amp + 1) != std::string::npos) return nullptr;
  if (amp != std::string::npos) {
    r.product_class = 3;
    // In "SP m2105&m2109" the space is at 2 and the '&' at 8, so leg one is 5 characters from
    // index 3. When the space comes after the '&', the length is set to 0, as the unsigned
    // subtraction would wrap.
    size_t leg1_start = space == std::string::npos ? 0 : space + 1;
    std::string leg1 = exchange + "." + id.substr(leg1_start, amp > leg1_start ? amp - leg1_start : 0);
    std::string leg2 = exchange + "." + id.substr(amp + 1);
    shm::AssignShmString(&r.leg1_symbol, leg1);
    shm::AssignShmString(&r.leg2_symbol, leg2);
    auto first = GetShmInstrument(leg1, true);
    auto second = GetShmInstrument(leg2, true);
    // On a ready reader both legs are found or made up; otherwise the combination keeps its NaN
    // start values.
    if (first && second) {
      // A spread is priced as leg one minus leg two, 3000 - 2900 = 100, and is NaN as soon as one
      // leg's price is.
      r.pre_settlement_price = first->pre_settlement_price - second->pre_settlement_price;
      r.writer_price_520 = first->writer_price_520 - second->writer_price_520;
      r.volume_multiple = Smaller(first->volume_multiple, second->volume_multiple);
      r.writer_value_464 = Smaller(first->writer_value_464, second->writer_value_464);
      r.writer_value_472 = Smaller(first->writer_value_472, second->writer_value_472);
      r.writer_value_480 = Smaller(first->writer_value_480, second->writer_value_480);
      std::string prefix = space == std::string::npos ? "" : id.substr(0, space + 1);
      shm::AssignShmString(&r.product_id, prefix + first->product_id.str() + "&" +
                                              second->product_id.str());
    }
  } else {
    // The search starts at index 4 to step over the product letters: in "CF2109C15000" the C at 0
    // is ignored and the one at 6 marks a call.
    size_t put = id.find('P', 4);
    size_t call = id.find('C', 4);
    if (put == std::string::npos && call == std::string::npos) {
      r.product_class = 1;
      shm::AssignShmString(&r.product_id, BeforeFirstDigit(id));
    } else {
      r.product_class = 2;
      r.option_class = put != std::string::npos ? 2 : 1;
      size_t m = put != std::string::npos ? put : call;
      shm::AssignShmString(&r.product_id, BeforeFirstDigit(id) + "_O");
      // Two spellings are handled. In "m2201-C-2800" the mark is at 6, so the strike starts at 8
      // and the underlying is the first 5 characters; in "IO2106P5000" the mark is also at 6, the
      // strike starts at 7 and the underlying is the first 6.
      bool dashed = m + 1 < id.size() && id[m + 1] == '-';
      size_t strike_at = dashed ? m + 2 : m + 1;
      long strike = strike_at <= id.size() ? std::strtol(id.c_str() + strike_at, nullptr, 10) : 0;
      r.strike_price = static_cast<double>(static_cast<int32_t>(strike));
      size_t underlying_len = dashed ? m - 1 : m;
      shm::AssignShmString(&r.underlying_symbol, exchange + "." + id.substr(0, underlying_len));
    }
  }
  return &made_up_.emplace(symbol, r).first->second;
}

uint8_t MdServiceShmHelper::GetShmTradeStatus(const std::string& symbol) {
  auto record = GetShmInstrument(symbol, false);
  if (!record) return 0;
  if (record->exchange_id.str() == "LT") {
    if (!record->underlying_symbol.empty()) {
      if (auto underlying = GetShmInstrument(record->underlying_symbol.str(), false)) {
        return underlying->trade_status;
      }
    }
    return record->trade_status;
  }
  if (record->product_class == 3 && !record->leg1_symbol.empty()) {
    if (auto leg = GetShmInstrument(record->leg1_symbol.str(), false)) {
      // A combination reports 1 for any leg status from 1 to 4 and passes other codes through, so
      // 3 becomes 1 while 6 stays 6.
      return leg->trade_status >= 1 && leg->trade_status <= 4 ? 1 : leg->trade_status;
    }
  }
  return record->trade_status;
}

const std::set<const ShmInstrument*>& MdServiceShmHelper::GetStockIndexInsNodes() {
  // An empty result is not remembered: the scan is repeated on each call until it finds something.
  // After that, newly published options do not extend the list.
  if (ReadyForInstruments() && index_cache_.empty()) {
    bip::sharable_lock<bip::named_sharable_mutex> lock(*segment_->instrument_mutex);
    for (const auto& [key, record] : *segment_->instruments) {
      if (record.product_class != 2 || record.underlying_symbol.empty()) continue;
      auto it = segment_->instruments->find(record.underlying_symbol);
      if (it != segment_->instruments->end() &&
          (it->second.product_class == 4 || it->second.product_class == 8)) {
        // Many options share one underlying; the set keeps its address once.
        index_cache_.insert(&it->second);
      }
    }
  }
  return index_cache_;
}

bool MdServiceShmHelper::VisitShmInstrument(
    const std::function<bool(const ShmInstrument*)>& visit) {
  if (!ReadyForInstruments()) return false;
  // The lock is held across all the callbacks, so a slow visit holds up the writer. Stopping early
  // still returns true.
  bip::sharable_lock<bip::named_sharable_mutex> lock(*segment_->instrument_mutex);
  for (const auto& [key, record] : *segment_->instruments) {
    if (!visit(&record)) break;
  }
  return true;
}

std::optional<shm::ShmProductCopy> MdServiceShmHelper::GetShmProduct(
    const std::string& instrument_id) {
  if (!ReadyForProducts()) return std::nullopt;
  std::string product_id = BeforeFirstDigit(instrument_id);
  // Keys have the form product.exchange, so searching from "m." lands on "m.DCE" and skips keys
  // that sort earlier. The product comparison below then decides, and a miss runs to the end of
  // the map.
  shm::ShmString key = shm::MakeShmString(product_id + ".");
  bip::sharable_lock<bip::named_sharable_mutex> lock(*segment_->product_mutex);
  for (auto it = segment_->products->lower_bound(key); it != segment_->products->end(); ++it) {
    if (it->second.product_id.str() != product_id) continue;
    shm::ShmProductCopy copy;
    copy.exchange_id = it->second.exchange_id;
    copy.product_id = it->second.product_id;
    // The stored values live in segment memory, so they are turned into ordinary strings while the
    // lock is held.
    for (const auto& value : it->second.values) copy.values.insert(value.str());
    return copy;
  }
  return std::nullopt;
}

std::optional<ShmInstrument> MdServiceShmHelper::GetShmInstrumentByInsID(
    const std::string& instrument_id) {
  // The product lock is already released here, so the two mutexes are not held together. Once a
  // product is known its exchange is final, and the list below is not tried.
  if (auto product = GetShmProduct(instrument_id)) {
    return GetShmInstrument(product->exchange_id.str() + "." + instrument_id, false);
  }
  for (const char* exchange : {"CFFEX", "CZCE", "DCE", "SHFE", "GFEX", "INE"}) {
    if (auto found = GetShmInstrument(std::string(exchange) + "." + instrument_id, false)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace hwlib::md
