/*
 * Turns a settlement zip into typed records in two stages. UnzipBuffer filters the entries by
 * name, keeps the known tables as text and checks account.txt; Parse then converts the tables cell
 * by cell. Both stages read accounts through ReadAccounts, and every table passes through
 * ForEachRow, which checks encoding, header and cell count before a row callback sees any cell.
 * One bad cell refuses the whole result, so callers get complete data or a reason, not a partial
 * table.
 */
#include "extension/monitoring_data.h"

#include "extension/zip_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>

namespace hwlib::extension {

namespace {

// The headers are compared byte for byte and also set the column count, so amount|note demands two
// cells per record. The row callbacks address cells by position, so reordering a header means
// renumbering their c[n] as well.
constexpr std::string_view kAccountHeader =
    "account_id|trading_day|pre_balance|balance|available|risk_ratio|close_profit|float_profit|premium";
constexpr std::string_view kTransferHeader = "amount|note";
constexpr std::string_view kItemHeader = "type|value|note";
constexpr std::string_view kDeliveryHeader = "instrument_id|direction|price|amount|volume|commission";
constexpr std::string_view kDeliveryMarginHeader = "instrument_id|direction|margin";
constexpr std::string_view kPositionHeader =
    "instrument_id|direction|hedge|volume|open_price|settlement_price|margin|position_profit";
constexpr std::string_view kCloseHeader =
    "instrument_id|direction|volume|open_trade_id|open_price|close_trading_day|close_trade_id|close_price|"
    "close_profit|close_profit_by_open";

// The largest stored archive read at all; uploads are bounded far below it.
constexpr size_t kMaxArchiveBytes = 256u << 20;

// Decodes each sequence to its code point, because checking only the byte patterns would let
// overlong forms and surrogates through.
bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t size = s.size();
  size_t i = 0;
  while (i < size) {
    // Tables are mostly ASCII: eight bytes at a time while no high bit is set.
    while (i + 8 <= size) {
      uint64_t word;
      // memcpy reads the word at any alignment, and the mask tests the top bit of each byte, so
      // byte order does not matter.
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == size) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n, so it must lie inside the text before the loop
    // below reads it.
    if (i + n >= size) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = p[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses code points written longer than needed, those above 0x10FFFF and surrogates. For
    // example C0 80 decodes to 0 with n = 1, and 0 is below 0x80.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// The number must fill the whole cell: for 0x10 the parse stops at the x, so p is not end. 1e999
// comes back as out of range, while nan and inf do parse and are refused by isfinite.
bool ParseDouble(std::string_view s, double* out) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, *out, std::chars_format::fixed | std::chars_format::scientific);
  return ec == std::errc() && p == end && std::isfinite(*out);
}

bool ParseInt(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, *out);
  return ec == std::errc() && p == end;
}

// The upper bound lets a volume be narrowed to int32_t later without changing: 4294967297 would
// otherwise turn into 1.
bool ParseVolume(std::string_view s, int64_t* out) {
  return ParseInt(s, out) && *out >= 0 && *out <= std::numeric_limits<int32_t>::max();
}

bool ValidDay(int64_t day) {
  // Splits yyyymmdd by its decimal places: 20250230 gives 2025, 2 and 30, which fails below
  // because February 2025 has 28 days.
  const int64_t y = day / 10000, m = day / 100 % 100, d = day % 100;
  // The month range has to be checked before m - 1 indexes kDays.
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool ParseDay(std::string_view s, int32_t* out) {
  int64_t v = 0;
  // The length test also refuses a padded 020250103, whose value alone would be a valid day.
  if (s.size() != 8 || !ParseInt(s, &v) || !ValidDay(v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool ParseDirection(std::string_view s, int8_t* out) {
  if (s == "BUY") *out = 1;
  else if (s == "SELL") *out = 2;
  else return false;
  return true;
}

bool ParseHedge(std::string_view s, int8_t* out) {
  if (s == "SPECULATION") *out = 1;
  else if (s == "ARBITRAGE") *out = 2;
  else if (s == "HEDGE") *out = 3;
  else return false;
  return true;
}

// Calls row with the cells of each record line of text after the exact header line. False
// when the text is not UTF-8, the header differs, a line's cell count differs or row refuses.
template <class Row>
bool ForEachRow(std::string_view text, std::string_view header, Row&& row) {
  // Checks the whole text once, so the callbacks can copy cells into strings without looking at
  // the encoding again.
  if (!ValidUtf8(text)) return false;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t eol = text.find('\n');
  // Without a newline eol is npos and the whole text is taken as the header, so a table with only
  // its header line is valid and has no records.
  std::string_view first = text.substr(0, eol);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first != header) return false;
  const size_t columns = static_cast<size_t>(std::count(header.begin(), header.end(), '|')) + 1;
  // One buffer serves all lines, and its views point into text. A callback must copy what it wants
  // to keep.
  std::vector<std::string_view> cells;
  cells.reserve(columns + 1);
  // One pass over the rest: cells end at '|', records at '\n'.
  const char* p = eol == std::string_view::npos ? text.data() + text.size() : text.data() + eol + 1;
  const char* const end = text.data() + text.size();
  while (p < end) {
    cells.clear();
    const char* cell = p;
    while (p < end && *p != '\n') {
      if (*p == '|') {
        cells.emplace_back(cell, static_cast<size_t>(p - cell));
        cell = p + 1;
      }
      ++p;
    }
    const char* line_end = p;
    // Drops the carriage return of a CRLF line from the last cell only; the comparison with cell
    // keeps the look-back inside that cell.
    if (line_end > cell && line_end[-1] == '\r') --line_end;
    if (p < end) ++p;  // the '\n'
    // Only a line without separators and without text counts as blank; a lone | still gives two
    // empty cells and is checked as a record.
    if (cells.empty() && line_end == cell) continue;  // a blank line
    // The last cell has no separator after it, so it is added once the line has ended.
    cells.emplace_back(cell, static_cast<size_t>(line_end - cell));
    if (cells.size() != columns || !row(cells)) return false;
  }
  return true;
}

bool ReadAccounts(std::string_view text, std::vector<MonitoringAccount>* out, std::string* err) {
  // ForEachRow reports only success or failure, so the flag carries out the one reason that has
  // its own message. The day is checked before the amounts, so a record with both wrong reports
  // the day.
  bool bad_day = false;
  bool ok = ForEachRow(text, kAccountHeader, [&](const std::vector<std::string_view>& c) {
    MonitoringAccount a;
    a.account_id = std::string(c[0]);
    int64_t day = 0;
    if (c[1].size() != 8 || !ParseInt(c[1], &day) || !ValidDay(day)) {
      bad_day = true;
      return false;
    }
    a.trading_day = static_cast<int>(day);
    if (!ParseDouble(c[2], &a.pre_balance) || !ParseDouble(c[3], &a.balance) || !ParseDouble(c[4], &a.available) ||
        !ParseDouble(c[5], &a.risk_ratio) || !ParseDouble(c[6], &a.close_profit) ||
        !ParseDouble(c[7], &a.float_profit) || !ParseDouble(c[8], &a.premium)) {
      return false;
    }
    out->push_back(std::move(a));
    return true;
  });
  if (bad_day) {
    *err = kBadTradingDay;
    return false;
  }
  // A second record is a format error, while no record at all is reported below as a missing
  // account.
  if (!ok || out->size() > 1) {
    *err = kArchiveFormatError;
    return false;
  }
  if (out->empty() || out->front().account_id.empty()) {
    *err = kMissingAccount;
    return false;
  }
  return true;
}

// Parses the named table into out, with fill converting one record. An absent table succeeds and
// leaves out empty.
template <class T, class F>
bool ReadTable(const MonitoringRawData& raw, const char* name, std::string_view header, std::vector<T>* out, F fill) {
  auto it = raw.tables.find(name);
  if (it == raw.tables.end()) return true;
  // The newline count covers all records: the header's own newline makes up for a last record that
  // has none.
  out->reserve(static_cast<size_t>(std::count(it->second.begin(), it->second.end(), '\n')));
  return ForEachRow(it->second, header, [&](const std::vector<std::string_view>& c) {
    // The record is appended before it is filled, so a refused one stays half set in out; Parse
    // then discards the whole result.
    out->emplace_back();
    return fill(c, out->back());
  });
}

// The test for two dots looks anywhere in the name, so a..b is refused too.
bool PlainEntryName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

const std::vector<std::string>& MonitoringTableNames() {
  static const std::vector<std::string> names = {"account.txt",  "transfer.txt", "item.txt", "delivery.txt",
                                                 "delivery_margin.txt", "position.txt", "close.txt"};
  return names;
}

bool MonitoringDataUnzipper::Unzip(const std::string& path) {
  data_.reset();
  // Opening at the end makes tellg return the file size, which is checked before any memory is
  // reserved for it.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error_ = kArchiveFormatError;
    return false;
  }
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxArchiveBytes) {
    error_ = kArchiveFormatError;
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  // Back to the start, since the stream was opened at its end.
  in.seekg(0);
  if (!in.read(bytes.data(), size)) {
    error_ = kArchiveFormatError;
    return false;
  }
  return UnzipBuffer(bytes);
}

bool MonitoringDataUnzipper::UnzipBuffer(std::string_view bytes) {
  data_.reset();
  // Set in advance as the reason for a failed zip read; later steps overwrite it, and success
  // clears it.
  error_ = kArchiveFormatError;
  const auto& known = MonitoringTableNames();
  std::set<std::string> names;
  std::vector<ZipEntryBytes> entries;
  const ZipLimits limits{kMaxEntries, kMaxEntryBytes, kMaxTotalBytes};
  const bool ok = ReadZipInMemory(bytes, limits, [&](const std::string& name, bool) {
    // Records each plain name, known or not, so a repeated unknown entry refuses the archive as
    // well.
    if (!PlainEntryName(name) || !names.insert(name).second) return ZipEntryChoice::kRefuse;
    return std::find(known.begin(), known.end(), name) == known.end() ? ZipEntryChoice::kSkip : ZipEntryChoice::kRead;
  }, &entries);
  if (!ok) return false;
  auto raw = std::make_shared<MonitoringRawData>();
  for (auto& e : entries) raw->tables.emplace(std::move(e.name), std::move(e.bytes));
  auto account = raw->tables.find("account.txt");
  if (account == raw->tables.end()) {
    error_ = kMissingAccount;
    return false;
  }
  std::vector<MonitoringAccount> accounts;
  if (!ReadAccounts(account->second, &accounts, &error_)) return false;
  // ReadAccounts succeeds only with exactly one record, so front() exists here.
  raw->account = accounts.front().account_id;
  raw->trading_day = accounts.front().trading_day;
  // Published only after every check has passed; any earlier return leaves data_ null from the
  // reset at the top.
  data_ = std::move(raw);
  error_.clear();
  return true;
}

// Needs a non-null err, which is written only on failure. account.txt is parsed again because raw
// carries just its id and day, not the balances.
std::shared_ptr<MonitoringData> MonitoringDataParser::Parse(const MonitoringRawData& raw, std::string* err) {
  auto data = std::make_shared<MonitoringData>();
  auto account = raw.tables.find("account.txt");
  if (account == raw.tables.end()) {
    *err = kMissingAccount;
    return nullptr;
  }
  if (!ReadAccounts(account->second, &data->accounts, err)) return nullptr;
  using Cells = std::vector<std::string_view>;
  // The tables are read in sequence and the first bad one stops the chain.
  bool ok =
      ReadTable(raw, "transfer.txt", kTransferHeader, &data->transfers,
                [](const Cells& c, MonitoringTransfer& r) {
                  r.note = std::string(c[1]);
                  return ParseDouble(c[0], &r.amount);
                }) &&
      ReadTable(raw, "item.txt", kItemHeader, &data->items,
                [](const Cells& c, MonitoringItem& r) {
                  r.type = std::string(c[0]);
                  r.note = std::string(c[2]);
                  return !r.type.empty() && ParseDouble(c[1], &r.value);
                }) &&
      ReadTable(raw, "delivery_margin.txt", kDeliveryMarginHeader, &data->delivery_margins,
                [](const Cells& c, MonitoringDeliveryMargin& r) {
                  r.instrument_id = std::string(c[0]);
                  return !r.instrument_id.empty() && ParseDirection(c[1], &r.direction) && ParseDouble(c[2], &r.margin);
                }) &&
      ReadTable(raw, "delivery.txt", kDeliveryHeader, &data->deliveries,
                [](const Cells& c, MonitoringDelivery& r) {
                  r.instrument_id = std::string(c[0]);
                  return !r.instrument_id.empty() && ParseDirection(c[1], &r.direction) &&
                         ParseDouble(c[2], &r.price) && ParseDouble(c[3], &r.amount) && ParseVolume(c[4], &r.volume) &&
                         ParseDouble(c[5], &r.commission);
                }) &&
      ReadTable(raw, "position.txt", kPositionHeader, &data->positions,
                [](const Cells& c, MonitoringPosition& r) {
                  r.instrument_id = std::string(c[0]);
                  return !r.instrument_id.empty() && ParseDirection(c[1], &r.direction) && ParseHedge(c[2], &r.hedge) &&
                         ParseVolume(c[3], &r.volume) && ParseDouble(c[4], &r.open_price) &&
                         ParseDouble(c[5], &r.settlement_price) && ParseDouble(c[6], &r.margin) &&
                         ParseDouble(c[7], &r.position_profit);
                }) &&
      ReadTable(raw, "close.txt", kCloseHeader, &data->closes, [](const Cells& c, MonitoringClose& r) {
        // ParseVolume writes an int64_t, but this record stores an int32_t, so the value passes
        // through a local.
        int64_t volume = 0;
        r.instrument_id = std::string(c[0]);
        r.open_trade_id = std::string(c[3]);
        r.close_trade_id = std::string(c[6]);
        bool ok = !r.instrument_id.empty() && ParseDirection(c[1], &r.direction) && ParseVolume(c[2], &volume) &&
                  ParseDouble(c[4], &r.open_price) && ParseDay(c[5], &r.close_trading_day) &&
                  ParseDouble(c[7], &r.close_price) && ParseDouble(c[8], &r.close_profit) &&
                  ParseDouble(c[9], &r.close_profit_by_open);
        // Runs even when a cell was refused; the cast value may then be meaningless, but returning
        // false drops the record with everything else.
        r.volume = static_cast<int32_t>(volume);
        return ok;
      });
  if (!ok) {
    *err = kArchiveFormatError;
    return nullptr;
  }
  return data;
}

}  // namespace hwlib::extension
