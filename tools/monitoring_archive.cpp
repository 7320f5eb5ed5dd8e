#include "tools/monitoring_archive.h"

#include <zip.h>

#include <cstdio>

namespace lm::tools {

namespace {

std::string Table(const char* header, const std::vector<std::vector<std::string>>& rows) {
  std::string text = std::string(header) + "\n";
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i];
    text += "\n";
  }
  return text;
}

}  // namespace

std::string WriteZip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_error_fini(&err);
  if (!out) return {};
  zip_error_init(&err);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  zip_error_fini(&err);
  if (!archive) {
    zip_source_free(out);
    return {};
  }
  zip_source_keep(out);
  bool ok = true;
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
    if (!src || zip_file_add(archive, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      if (src) zip_source_free(src);
      ok = false;
      break;
    }
  }
  if (!ok || zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(out);
    return {};
  }
  std::string bytes;
  if (zip_source_open(out) == 0) {
    zip_source_seek(out, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    if (size > 0) {
      bytes.resize(static_cast<size_t>(size));
      if (zip_source_read(out, bytes.data(), bytes.size()) != size) bytes.clear();
    }
    zip_source_close(out);
  }
  zip_source_free(out);
  return bytes;
}

std::vector<ZipEntry> MonitoringEntries(const MonitoringArchive& d) {
  std::vector<std::string> account = {d.account_id, std::to_string(d.trading_day)};
  account.insert(account.end(), d.account.begin(), d.account.end());
  std::vector<ZipEntry> entries = {
      {"account.txt",
       Table("account_id|trading_day|pre_balance|balance|available|risk_ratio|close_profit|float_profit|premium",
             {account})}};
  auto add = [&](const char* name, const char* header, const std::vector<std::vector<std::string>>& rows) {
    if (!rows.empty()) entries.push_back({name, Table(header, rows)});
  };
  add("transfer.txt", "amount|note", d.transfers);
  add("item.txt", "type|value|note", d.items);
  add("delivery.txt", "instrument_id|direction|price|amount|volume|commission", d.deliveries);
  add("delivery_margin.txt", "instrument_id|direction|margin", d.delivery_margins);
  add("position.txt", "instrument_id|direction|hedge|volume|open_price|settlement_price|margin|position_profit",
      d.positions);
  add("close.txt",
      "instrument_id|direction|volume|open_trade_id|open_price|close_trading_day|close_trade_id|close_price|"
      "close_profit|close_profit_by_open",
      d.closes);
  return entries;
}

std::string WriteMonitoringArchive(const MonitoringArchive& data) { return WriteZip(MonitoringEntries(data)); }

}  // namespace lm::tools
