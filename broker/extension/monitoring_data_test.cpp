/*
 * Runs archives built in memory through the unzipper and then the parser, as a caller would. The
 * tests start from one valid sample, alter one thing at a time and compare the user-facing reason.
 * Why joins both stages into a single string, so a case need not know which stage refuses it.
 */
#include "extension/monitoring_data.h"

#include <gtest/gtest.h>

#include <functional>

#include "tools/monitoring_archive.h"

namespace hwlib::extension {
namespace {

using lm::tools::MonitoringArchive;
using lm::tools::ZipEntry;

// Gives every table at least one record, so the cases in StrictTables can change row 0 of any of
// them. The account cells follow the id and day, which are set separately: account[1] is therefore
// the balance.
MonitoringArchive Sample() {
  MonitoringArchive a;
  a.account_id = "B001";
  a.trading_day = 20250103;
  a.account = {"1000000", "1002000.5", "900000", "0.12", "3000", "-250.25", "10"};
  a.transfers = {{"5000", "入金"}, {"-2000", "出金"}};
  a.items = {{"A001", "-12.5", "手续费"}, {"A002", "1000", "交割货款"}};
  a.deliveries = {{"cu2501", "BUY", "70000", "350000", "1", "5"}};
  a.delivery_margins = {{"cu2501", "BUY", "35000"}};
  a.positions = {{"rb2505", "SELL", "SPECULATION", "3", "3500", "3480", "9000", "600"}};
  a.closes = {{"rb2505", "BUY", "1", "T1", "3520", "20250103", "T2", "3510", "-100", "-100"}};
  return a;
}

// Returns an empty string when both stages accept the archive, otherwise the reason from the stage
// that failed.
std::string Why(const std::string& zip) {
  MonitoringDataUnzipper u;
  if (u.UnzipBuffer(zip)) {
    std::string err;
    auto parsed = MonitoringDataParser::Parse(*u.GetData(), &err);
    return parsed ? "" : err;
  }
  // A refused archive must not leave data behind for a caller that ignores the result.
  EXPECT_EQ(u.GetData(), nullptr);
  return u.GetErrorMsg();
}

TEST(MonitoringData, ValidArchiveReadsEveryTable) {
  MonitoringDataUnzipper u;
  ASSERT_TRUE(u.UnzipBuffer(lm::tools::WriteMonitoringArchive(Sample()))) << u.GetErrorMsg();
  auto raw = u.GetData();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->account, "B001");
  EXPECT_EQ(raw->trading_day, 20250103);
  std::string err;
  auto d = MonitoringDataParser::Parse(*raw, &err);
  ASSERT_NE(d, nullptr) << err;
  ASSERT_EQ(d->accounts.size(), 1u);
  EXPECT_DOUBLE_EQ(d->accounts[0].balance, 1002000.5);
  EXPECT_DOUBLE_EQ(d->accounts[0].float_profit, -250.25);
  ASSERT_EQ(d->transfers.size(), 2u);
  EXPECT_DOUBLE_EQ(d->transfers[1].amount, -2000);
  EXPECT_EQ(d->transfers[0].note, "入金");
  ASSERT_EQ(d->items.size(), 2u);
  EXPECT_EQ(d->items[1].type, "A002");
  ASSERT_EQ(d->deliveries.size(), 1u);
  // Pins the numbers behind the words: BUY is 1 here, while the SELL position below gives 2 and
  // its SPECULATION gives 1.
  EXPECT_EQ(d->deliveries[0].direction, 1);
  EXPECT_EQ(d->deliveries[0].volume, 1);
  ASSERT_EQ(d->positions.size(), 1u);
  EXPECT_EQ(d->positions[0].direction, 2);
  EXPECT_EQ(d->positions[0].hedge, 1);
  EXPECT_DOUBLE_EQ(d->positions[0].settlement_price, 3480);
  ASSERT_EQ(d->closes.size(), 1u);
  EXPECT_EQ(d->closes[0].close_trading_day, 20250103);
  EXPECT_EQ(d->closes[0].close_trade_id, "T2");
}

TEST(MonitoringData, HostileArchivesRefused) {
  const std::string valid = lm::tools::WriteMonitoringArchive(Sample());
  auto entries = lm::tools::MonitoringEntries(Sample());
  // Adds one entry to a copy of the valid set, so the added entry is the only cause of a refusal.
  auto with = [&](ZipEntry extra) {
    auto e = entries;
    e.push_back(std::move(extra));
    return lm::tools::WriteZip(e);
  };
  std::vector<ZipEntry> many = entries;
  // Fills up to 65 entries, one over the limit. The index in each name keeps them distinct, so the
  // rule against repeated names is not what refuses the archive.
  for (size_t i = many.size(); i < kMaxEntries + 1; ++i) many.push_back({"extra" + std::to_string(i) + ".txt", "x"});
  std::vector<ZipEntry> heavy = entries;  // each entry within its bound, together above the total
  // Five times 15 MiB is 75 MiB, above the total of 64 MiB, though each entry stays below its own
  // 16 MiB.
  for (int i = 0; i < 5; ++i) heavy.push_back({"pad" + std::to_string(i), std::string(15u << 20, '\0')});
  struct Case {
    const char* what;
    std::string zip;
  } cases[] = {
      {"truncated", valid.substr(0, valid.size() / 2)},
      {"tail cut", valid.substr(0, valid.size() - 10)},
      {"not a zip", "PK not really"},
      {"empty", ""},
      {"zip bomb", with({"bomb.txt", std::string(kMaxEntryBytes + 1, '\0')})},
      {"64 MiB in all", lm::tools::WriteZip(heavy)},
      {"parent name", with({"../evil.txt", "x"})},
      {"absolute name", with({"/tmp/evil.txt", "x"})},
      {"folder name", with({"dir/account.txt", "x"})},
      {"backslash name", with({"..\\evil.txt", "x"})},
      {"65 entries", lm::tools::WriteZip(many)},
  };
  for (const auto& c : cases) EXPECT_EQ(Why(c.zip), kArchiveFormatError) << c.what;
}

// Changes to the account record are caught by UnzipBuffer and those to the other tables by Parse.
// The wide volume is 2^32 + 1, which would pass as 1 if it were narrowed before the range check.
TEST(MonitoringData, StrictTables) {
  struct Case {
    const char* what;
    std::function<void(MonitoringArchive&)> change;
    const char* expected;
  } cases[] = {
      {"NaN", [](MonitoringArchive& a) { a.account[1] = "nan"; }, kArchiveFormatError},
      {"infinity", [](MonitoringArchive& a) { a.positions[0][6] = "inf"; }, kArchiveFormatError},
      {"overflow", [](MonitoringArchive& a) { a.transfers[0][0] = "1e999"; }, kArchiveFormatError},
      {"blank in number", [](MonitoringArchive& a) { a.items[0][1] = " -12.5"; }, kArchiveFormatError},
      {"hex", [](MonitoringArchive& a) { a.deliveries[0][2] = "0x10"; }, kArchiveFormatError},
      {"fraction volume", [](MonitoringArchive& a) { a.positions[0][3] = "1.5"; }, kArchiveFormatError},
      {"negative volume", [](MonitoringArchive& a) { a.deliveries[0][4] = "-1"; }, kArchiveFormatError},
      {"wide volume", [](MonitoringArchive& a) { a.closes[0][2] = "4294967297"; }, kArchiveFormatError},
      {"direction", [](MonitoringArchive& a) { a.positions[0][1] = "1"; }, kArchiveFormatError},
      {"hedge", [](MonitoringArchive& a) { a.positions[0][2] = "speculate"; }, kArchiveFormatError},
      {"cell count", [](MonitoringArchive& a) { a.transfers[0].push_back("x"); }, kArchiveFormatError},
      {"close day", [](MonitoringArchive& a) { a.closes[0][5] = "20250230"; }, kArchiveFormatError},
      {"no account id", [](MonitoringArchive& a) { a.account_id.clear(); }, kMissingAccount},
      {"bad day", [](MonitoringArchive& a) { a.trading_day = 20251301; }, kBadTradingDay},
      {"short day", [](MonitoringArchive& a) { a.trading_day = 2025013; }, kBadTradingDay},
  };
  for (const auto& c : cases) {
    // A fresh sample for each case keeps one change from leaking into the next.
    auto a = Sample();
    c.change(a);
    EXPECT_EQ(Why(lm::tools::WriteMonitoringArchive(a)), c.expected) << c.what;
  }
  auto entries = lm::tools::MonitoringEntries(Sample());
  // Swaps in the raw text of one table, to reach headers, line ends and bytes that the sample's
  // fields do not control.
  auto replaced = [&](const std::string& name, const std::string& text) {
    auto e = entries;
    for (auto& x : e) {
      if (x.name == name) x.bytes = text;
    }
    return lm::tools::WriteZip(e);
  };
  // A wrong header is a format error even in account.txt; the missing-account reason is kept for
  // an absent table, record or id.
  EXPECT_EQ(Why(replaced("account.txt", "account_id|trading_day\nB001|20250103\n")), kArchiveFormatError);
  EXPECT_EQ(Why(replaced("position.txt", "\xff\xfe")), kArchiveFormatError) << "not UTF-8";
  EXPECT_EQ(Why(replaced("transfer.txt", "amount|note\r\n5000|a\r\n\r\n")), "") << "CRLF and blank lines";
  // The byte-order mark is accepted and \x01 is valid UTF-8, so the refusal comes from the number
  // parser, which stops after the 5.
  EXPECT_EQ(Why(replaced("transfer.txt", "\xEF\xBB\xBF" "amount|note\n5\x01|a\n")), kArchiveFormatError);
  auto no_account = entries;
  // Relies on account.txt being the first entry; removing another table would leave a valid
  // archive and fail the expectation.
  no_account.erase(no_account.begin());
  EXPECT_EQ(Why(lm::tools::WriteZip(no_account)), kMissingAccount);
  const std::string header =
      "account_id|trading_day|pre_balance|balance|available|risk_ratio|close_profit|float_profit|premium\n";
  // With the header alone the table parses to zero records, which counts as a missing account,
  // whereas the two records below are a format error.
  EXPECT_EQ(Why(replaced("account.txt", header)), kMissingAccount);
  EXPECT_EQ(Why(replaced("account.txt", header + "B|20250103|0|0|0|0|0|0|0\nC|20250103|0|0|0|0|0|0|0\n")),
            kArchiveFormatError);
}

TEST(MonitoringData, ReadsStoredArchiveAndUnknownEntriesAreIgnored) {
  auto entries = lm::tools::MonitoringEntries(Sample());
  entries.push_back({"readme.pdf", "anything"});
  MonitoringDataUnzipper u;
  EXPECT_TRUE(u.UnzipBuffer(lm::tools::WriteZip(entries))) << u.GetErrorMsg();
  EXPECT_EQ(u.GetData()->tables.count("readme.pdf"), 0u);
  // Reuses the unzipper that has just succeeded. Success cleared its message, so the reason
  // checked next can only come from this call.
  EXPECT_FALSE(u.Unzip("/nonexistent/x.zip"));
  EXPECT_EQ(u.GetErrorMsg(), kArchiveFormatError);
}

}  // namespace
}  // namespace hwlib::extension
