// Writes zip archives in memory, and monitoring-centre settlement archives in the format the
// server reads (broker/extension/monitoring_data.h). Used by the tests, the benchmark and
// the lm_monitoring_zip command.
#pragma once

#include <string>
#include <vector>

namespace lm::tools {

struct ZipEntry {
  std::string name;   // stored as given (the tests also need hostile names)
  std::string bytes;
};

// The archive of entries, deflated, in order; empty when libzip fails.
std::string WriteZip(const std::vector<ZipEntry>& entries);

// Settlement data of one account and day; each list is the table's rows, cells without the
// header and in the header's order. A table left empty is not written, except account.txt.
struct MonitoringArchive {
  std::string account_id;
  int trading_day = 0;
  // pre_balance, balance, available, risk_ratio, close_profit, float_profit, premium
  std::vector<std::string> account = {"0", "0", "0", "0", "0", "0", "0"};
  std::vector<std::vector<std::string>> transfers, items, deliveries, delivery_margins, positions, closes;
};

// The table entries of data, headers included.
std::vector<ZipEntry> MonitoringEntries(const MonitoringArchive& data);
// WriteZip of MonitoringEntries.
std::string WriteMonitoringArchive(const MonitoringArchive& data);

}  // namespace lm::tools
