// The broker statement parser: one statement text of a backend account turned into its
// funds (LmAccount), transfers, trades, close details, positions and option exercises.
//
// Input is strict: a statement the server cannot read whole is refused, never half-read.
// A bad section, an empty, non-numeric or non-finite number (a cell, or a sum or product
// derived from cells), a merged position quantity beyond int, a missing or unreadable funds
// value, or an instrument the market data does not know refuses it with a message naming
// what. One parser serves one statement; main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db_tables/order_tables.h"
#include "db_tables/service_tables.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/trade_route_tables.h"
#include "extension/statement_splitter.h"
#include "front_core/lm_records.h"
#include "jotlog/jotlog.h"
#include "model/model_enum.h"

namespace lm {

class MdService;

class SettlementParser {
 public:
  using Statement = std::unordered_map<std::string, hwlib::extension::ParseContent>;

  // Statements above this size are refused unread.
  static constexpr size_t kMaxStatementBytes = 16u << 20;

  SettlementParser(std::shared_ptr<MdService> md, jotlog::Logger& logger);

  // Parses text; false with the reason in *err. The getters hold the records only after true.
  bool InputSettlement(const std::string& text, std::string* err);

  int GetTradingDay() const { return trading_day_; }
  // The statement's customer number: the backend account's user key.
  std::string GetUserKey() const { return user_key_; }
  std::shared_ptr<LmAccount> GetAccount() const { return account_; }
  std::vector<TransferRecord> GetTransferRecoreds() const { return transfers_; }
  std::vector<DbTradeLog> GetTradeLogs() const { return trades_; }
  std::vector<DbCloseLog> GetCloseLogs() const { return closes_; }
  std::vector<DbPositionSnap> GetPositionLogs() const { return positions_; }
  std::vector<DbExerciseStatement> GetExerciseStatements() const { return exercises_; }

  // Column lookup: exact title in a named section (-1, logged, when absent), and title prefix
  // within one section (-1 / empty when absent). Neither reads past the first row's cells.
  int GetIndex(const Statement& statement, const std::string& column, const std::string& section);
  static int GetIndexByColumnName(const std::string& title, const hwlib::extension::ParseContent& section);
  static std::vector<std::string> GetSettlementRows(const std::string& title,
                                                    const hwlib::extension::ParseContent& section);
  // The cell at index, or fallback when the row has none there.
  static std::string GetFiledValue(int index, const std::vector<std::string>& row, const std::string& fallback);
  // A finite number by the strtod rule (leading blanks skipped, trailing text ignored).
  static bool IsDouble(const std::string& text);

  static hwlib::future::OrderHedgeFlag ConvertOrderHedgeFlagFromSettlement(std::string_view text);
  static hwlib::future::Direction ConvertDirectionFromSettlement(std::string_view text);
  static hwlib::future::Offset ConvertOffsetFromSettlement(std::string_view text);
  static std::string ConvertExchangeIDFromSettlement(std::string_view text);

 private:
  bool ParseTransferRecord(const Statement& statement, std::string* err);
  bool ParseAccount(const Statement& statement, std::string* err);
  bool ParseTradeLog(const Statement& statement, std::string* err);
  bool ParseCloseLog(const Statement& statement, std::string* err);
  bool ParsePositionLog(const Statement& statement, std::string* err);
  bool ParseExerciseStatement(const Statement& statement, std::string* err);

  // The instrument of exchange.id, or null with "结算单合约<id>不存在" in *err.
  std::shared_ptr<const hwlib::md::Instrument> Instrument(const std::string& exchange_id,
                                                          const std::string& instrument_id, std::string* err);

  int trading_day_ = 0;
  std::string user_key_;
  std::shared_ptr<LmAccount> account_;
  std::vector<DbTradeLog> trades_;
  double deposit_ = 0;
  double withdraw_ = 0;
  std::vector<TransferRecord> transfers_;
  std::vector<DbCloseLog> closes_;
  std::vector<DbPositionSnap> positions_;
  std::vector<DbExerciseStatement> exercises_;
  std::shared_ptr<MdService> md_;
  // Instruments looked up so far by symbol (null: unknown), one lookup per instrument.
  std::unordered_map<std::string, std::shared_ptr<const hwlib::md::Instrument>> instruments_;
  jotlog::Logger logger_;
};

}  // namespace lm
