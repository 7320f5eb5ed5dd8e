// The local market-data feed of the trading client. No exchange feed exists here, so the
// client makes its reference data and the few quote facts the server needs itself:
// a deterministic instrument table, an optional instrument file, mock quotes, a polled
// quote file, trading status by each product's sessions, the settlement price at the
// day-session close and the trading-day roll. Runs on the client's RunOnce thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "trading_client/jr_api.h"

namespace hwlib {

namespace md {
struct MockQuote;
}  // namespace md

struct LocalMdFeedOptions {
  std::string config_directory;  // holds instruments.json
  std::string quote_file;        // empty: no quote file
  bool always_open = false;
  std::function<int64_t()> clock;
};

class LocalMdFeed {
 public:
  LocalMdFeed(TradingNodeDb& db, jotlog::Logger& logger, LocalMdFeedOptions options);

  // Writes the local instrument table: futures of every month from January of start_year
  // to December of the year after the clock's, a few option series and combinations.
  void GenerateInsTable(int start_year);
  // Loads <config_directory>/instruments.json; false with *msg when it is missing or
  // holds no instrument.
  bool LoadInstrumentFile(std::string* msg);
  // Sets last, ask/bid and their volumes of a known symbol; false with *msg otherwise.
  bool ApplyMockQuote(const md::MockQuote& quote, std::string* msg);
  // Trading status, settlement at the day close, trading-day roll and the quote file, as
  // the clock says now. Cheap when nothing changed.
  void Tick();
  // The feed's trading day (yyyymmdd) as of the last Tick; 0 before the first.
  int TradingDay() const { return trading_day_; }

  // Trading day of a time: the local date, the next one from 18:00 on, weekends skipped.
  static int TradingDayOf(int64_t ns);

 private:
  void UpdateStatus(int64_t now);
  void SettleAtDayClose(int64_t now);
  void RollTradingDay(int day);
  void PollQuoteFile(int64_t now);

  TradingNodeDb& db_;
  jotlog::Logger& logger_;
  LocalMdFeedOptions options_;
  int64_t last_status_second_ = -1;
  int trading_day_ = 0;
  std::map<int, int> settled_on_;  // day-close second of day -> local date settled
  int64_t last_quote_poll_ = 0;
  std::string last_quote_text_;
};

}  // namespace hwlib
