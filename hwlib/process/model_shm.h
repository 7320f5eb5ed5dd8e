// Records of the market-data shared-memory segment that the parent publishes and the
// gateway reads. Plain, fixed-layout types: both ends map the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace hwlib::shm {

// 64 bytes of text padded with NULs; at most 63 characters (longer texts are cut).
struct ShmString {
  char data[64] = {};

  bool empty() const { return data[0] == '\0'; }
  std::string str() const;
};

struct ShmStringComparer {
  bool operator()(const ShmString& a, const ShmString& b) const;
};

// Clears *dst and copies text into it, cut to 63 characters.
void AssignShmString(ShmString* dst, std::string_view text);
ShmString MakeShmString(std::string_view text);

struct ShmInstrument {
  ShmString symbol;              // exchange id '.' instrument id
  ShmString exchange_id;
  ShmString instrument_id;
  ShmString product_id;
  ShmString leg1_symbol;         // combinations
  ShmString leg2_symbol;         // combinations
  ShmString underlying_symbol;   // options; the contract an "LT" instrument stands for
  uint8_t product_class = 0;     // hwlib::md::ProductClass
  uint8_t option_class = 0;      // 1 call, 2 put
  uint8_t trade_status = 0;
  uint8_t pad0[5] = {};
  double volume_multiple = 0;
  double writer_value_464 = 0;
  double writer_value_472 = 0;
  double writer_value_480 = 0;
  double last_price = 0;
  double writer_values_496[2] = {};
  double pre_settlement_price = 0;
  double writer_price_520 = 0;
  double strike_price = 0;
  double writer_values_536[2] = {};
  uint8_t writer_bytes_552[8] = {};
  int64_t quote_time = 0;        // ns since the epoch
  bool quote_current = false;    // set by CheckQuote on a copy; the writer leaves it 0
  uint8_t pad1[7] = {};

  // The exchange distinguishes closing today's positions.
  bool HasCloseToday() const;
  // A CFFEX index contract.
  bool IsCffexIndex() const;
  // True when the quote belongs to trading_day (yyyymmdd text) or was stamped outside
  // 09:00-15:59 at UTC+8; a true result is remembered in quote_current.
  bool CheckQuote(const std::string& trading_day);
};

static_assert(sizeof(ShmInstrument) == 576);
static_assert(offsetof(ShmInstrument, product_class) == 448);
static_assert(offsetof(ShmInstrument, volume_multiple) == 456);
static_assert(offsetof(ShmInstrument, last_price) == 488);
static_assert(offsetof(ShmInstrument, pre_settlement_price) == 512);
static_assert(offsetof(ShmInstrument, strike_price) == 528);
static_assert(offsetof(ShmInstrument, quote_time) == 560);
static_assert(offsetof(ShmInstrument, quote_current) == 568);

// A product record copied out of the segment.
struct ShmProductCopy {
  ShmString exchange_id;
  ShmString product_id;
  std::set<std::string> values;  // the writer's set of strings for the product
};

// Object names inside and beside the segment, appended to the name prefix.
inline constexpr const char kShmSuffix[] = "_hwlib_shm";
inline constexpr const char kShmInstrumentSuffix[] = "_hwlib_shm_instrument";
inline constexpr const char kShmProductSuffix[] = "_hwlib_shm_product";
inline constexpr const char kShmInstrumentMutexSuffix[] = "_hwlib_instrument_mutex";
inline constexpr const char kShmProductMutexSuffix[] = "_hwlib_product_mutex";

}  // namespace hwlib::shm
