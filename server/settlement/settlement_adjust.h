// Reconciliation of one backend account's broker statement with the server's stored records
// of that trading day, in one database transaction:
//   - the backend account's SETTLE account snapshot becomes the statement's funds;
//   - its Trade rows take the statement's commissions, and statement trades the server
//     never saw are added (trade logs get a row for each changed commission);
//   - with "enable_settle_check": transfers, close logs and exercise statements are replaced
//     by the statement's, and the SETTLE position rows follow its exercises (judged by their
//     effect against the stored exercise rows: the same effect books nothing again, a
//     corrected statement books the difference) and the closing trades the server missed (a
//     rerun finds them among the Trade rows);
//   - for a PROXY group's backend account, the statement's commissions are handed down to the
//     front trades (a trade divided among front trades is split by volume) and each front
//     account's adjust commission becomes what the statement implies less what it was charged.
// Differences are reported, not repaired: statement trades without a Trade row, Trade rows the
// statement lacks and front trades without a backend trade each get an info record.
//
// Trades are matched by one key: the exchange trade id without blanks and leading zeros,
// plus the side. Memory follows the store: the live front core gets the adjust commissions
// only after the commit. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db_tables/order_tables.h"
#include "db_tables/service_tables.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/trade_route_tables.h"
#include "db_tables/user_tables.h"
#include "front_core/lm_records.h"
#include "jotlog/jotlog.h"
#include "model/model_enum.h"

namespace hwlib::md {
struct Instrument;
}  // namespace hwlib::md

namespace lm {

class DBAccess;
class DBFrontCore;
class FrontCore;
class MdService;
class TradeModeConfigManager;
class UserGroupRole;

class SettlementAdjust {
 public:
  using Traders = std::vector<std::shared_ptr<Trader>>;
  // SETTLE position rows of one account by position key (instrument, "B"/"S", "S"/"H").
  using PositionRows = std::map<std::string, DbPositionSnap>;

  // What the last InputSettlement found.
  struct Findings {
    int statement_trades = 0;
    int missing_on_server = 0;     // statement trades without a Trade row
    int missing_in_statement = 0;  // Trade rows the statement lacks
    int front_unmatched = 0;       // front trades without a backend trade
    // What a corrected statement changed in the booked exercises; empty when nothing did.
    std::string exercises_changed;
  };

  // How a statement's exercises differ from the booked ones, by their effect on the
  // positions (option, side, hedge, exercised or abandoned, price): lots to book, booked
  // lots the statement no longer has, and the stored rows that told what was booked.
  struct ExerciseChange {
    std::vector<DbExerciseStatement> book;
    std::vector<DbExerciseStatement> take_back;
    // Rows an earlier version stored under their lines' own date cell, replaced with the
    // statement's rows.
    std::vector<long> earlier_rows;
    std::string text;  // what changed, for the alert
  };

  // enable_settle_check: the run also stores the statement's transfers, closing trades and
  // exercises, and moves the positions by them.
  SettlementAdjust(std::shared_ptr<DBAccess> db, std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front,
                   std::shared_ptr<UserGroupRole> users, std::shared_ptr<TradeModeConfigManager> modes,
                   jotlog::Logger& logger, bool enable_settle_check);
  virtual ~SettlementAdjust();

  // The whole run for statement, which must be the statement of backend account user_key
  // (the account it was fetched or stored for). False with the reason in *err; then no row
  // and no live account changed.
  bool InputSettlement(const std::string& statement, const std::string& user_key, std::string* err);
  const Findings& GetFindings() const { return findings_; }

  // Statement trades whose match key no Trade row of (user_key, day) has, in statement order;
  // *server_only receives how many Trade rows the statement lacks. False when the read failed.
  bool GetTradeDiff(const std::string& user_key, int trading_day, const std::vector<DbTradeLog>& statement_trades,
                    std::vector<DbTradeLog>* diff, int* server_only, std::string* err);

  // The account's Trade rows of the day: matching rows take the statement's commission,
  // unknown statement trades are added. Writes no transaction of its own.
  bool InputSettleTrades(int trading_day, const std::vector<DbTradeLog>& statement_trades,
                         const std::string& user_key, std::string* err);
  // Appends a TradeLog row for each matched trade whose commission the statement changes.
  bool InputSettleTradeLogs(int trading_day, const std::vector<DbTradeLog>& statement_trades,
                            const std::string& user_key, std::string* err);

  // Re-applies a fetched statement of backend account user_key to its trade logs and Trade
  // rows in one transaction. With enable_settle_check the statement trades that had no Trade
  // row move the day's SETTLE position rows as the run moves its missed closing trades, once:
  // whichever of the two stores a trade's row books it, the other finds the row.
  bool AdjustTradesFromStatement(const std::string& statement, const std::string& user_key, std::string* err);

  // Regenerates, in one transaction, the commissions of the Trade rows of each backend
  // account and its front accounts from its stored statements of the days in [first, last].
  bool UpdateTrades(int first_trading_day, int last_trading_day, const std::vector<std::string>& user_keys,
                    std::string* err);

  // Snapshot steps of a run (no transaction of their own); false when a statement failed.
  bool InputSettleDbAccount(int trading_day, const std::string& user_key, const std::shared_ptr<LmAccount>& account,
                            std::string* err);
  bool InputTransferRecords(int trading_day, std::vector<TransferRecord> records, const std::string& user_key,
                            std::string* err);
  bool InputSettleCloseLogs(int trading_day, std::vector<DbCloseLog> closes, const std::string& user_key,
                            std::string* err);
  // Replaces the day's stored exercise rows of the account (and the rows of earlier_rows)
  // with the statement's, under the statement's day and account, marked as the
  // reconciliation's own.
  bool InputSettleExerciseStatement(int trading_day, std::vector<DbExerciseStatement> exercises,
                                    const std::string& user_key, std::string* err,
                                    const std::vector<long>& earlier_rows = {});
  // Compares the statement's exercises with the booked ones. The stored rows are written in
  // the transaction that moved the positions by them, so they tell what was booked: the
  // account's marked rows of the statement's day, and its unmarked ones (an earlier version
  // stored them under their lines' own date cell, 19700101 without that column) written
  // after the day's day end and before the next trading day's. Nothing booked: all the
  // statement's exercises are to book, as its lines group them.
  bool UnbookedExercises(int trading_day, const std::string& user_key,
                         const std::vector<DbExerciseStatement>& exercises, ExerciseChange* change, std::string* err);
  // Takes booked exercises off the SETTLE position rows: the option lots come back, the
  // underlying lots go. False (nothing changed) when the rows no longer hold what it takes.
  bool TakeBackExercises(int trading_day, const std::string& user_key,
                         const std::vector<DbExerciseStatement>& exercises, std::string* err);
  // Moves the SETTLE position rows by exercises (to be booked once: see UnbookedExercises)
  // and by the closing trades of trade_diff.
  bool UpdateSettlePositionLogs(int trading_day, const std::vector<DbExerciseStatement>& exercises,
                                const std::vector<DbTradeLog>& trade_diff, const std::string& user_key,
                                std::string* err);

  // The commission step: computes, writes the front trades, trade logs and SETTLE accounts,
  // and keeps the adjust commissions for the live front core (ApplyAdjustCommissions).
  bool UpdateFrontTradersCommission(int trading_day, const std::string& backend_user_key, std::string* err);
  // Gives the live front accounts the adjust commissions of the last commission step (as a
  // difference from what they hold, so that a rerun changes nothing). Call after the commit.
  void ApplyAdjustCommissions();
  // The front traders that trade through the backend trader named backend_user_key.
  Traders GetFrontTradersByBackendAccount(const std::string& backend_user_key);

  // Helpers of the steps.
  static std::string TrimSpacesAndZeros(const std::string& text);
  static std::string GetTradeMapKey(const std::string& exchange_trade_id, hwlib::future::Direction direction);
  static void AdjustVolume(DbPositionSnap& row, int volume);
  static double Round(double x);

 private:
  // Position steps over the rows of one account.
  bool ReducePositionSnapFromExerciseStatement(const std::vector<DbExerciseStatement>& exercises, PositionRows& rows);
  bool AddPositionSnapFromExerciseStatement(int trading_day, const std::string& user_key,
                                            const std::vector<DbExerciseStatement>& exercises, PositionRows& rows,
                                            std::string* err);
  void UpdatePositionSnapFromTradeDiff(const std::vector<DbTradeLog>& trade_diff, PositionRows& rows);
  // Takes volume off the row of key; a closing trade's profit adds to its close profits.
  void ReduceRow(PositionRows& rows, const std::string& key, const std::string& instrument_id, int volume,
                 double close_profit);
  void UpdatePositionSnap(DbPositionSnap& row, const DbExerciseStatement& exercise,
                          const hwlib::md::Instrument& underlying);
  void GeneratePositionSnap(int trading_day, const std::string& user_key, PositionRows& rows,
                            const DbExerciseStatement& exercise, const hwlib::md::Instrument& underlying,
                            hwlib::future::Direction side);

  // The commissions of one statement given to the day's Trade rows of the backend account
  // and its front accounts (rewritten on the caller's transaction).
  bool UpdateTradesOfDay(int trading_day, const std::string& user_key, const std::vector<DbTradeLog>& statement_trades,
                         std::string* err);

  // The trade steps of a statement: the account's Trade rows of the day are read once, the
  // statement trades without a row go to *missed, then the rows and the trade logs are
  // rewritten. No transaction of its own.
  bool StoreStatementTrades(int trading_day, const std::string& user_key,
                            const std::vector<DbTradeLog>& statement_trades, std::vector<DbTradeLog>* missed,
                            int* server_only, std::string* err);
  // The two trade steps over the account's Trade rows of the day, read once by the caller.
  void DiffTrades(const std::string& user_key, int trading_day, const std::vector<DbTrade>& rows,
                  const std::vector<DbTradeLog>& statement_trades, std::vector<DbTradeLog>* diff, int* server_only);
  bool RewriteTrades(int trading_day, const std::vector<DbTradeLog>& statement_trades, const std::string& user_key,
                     std::vector<DbTrade> rows, std::string* err);

  // Hands the backend trades' commissions to the front trades that carry their ids; returns
  // how many front trades have no backend trade.
  int DivideCommissions(const std::map<std::string, DbTrade>& backend_by_key,
                        std::map<std::string, std::vector<DbTrade>>& front_trades);

  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  jotlog::Logger logger_;
  std::unique_ptr<DBFrontCore> db_front_;
  const bool enable_settle_check_;
  Findings findings_;
  // Adjust commissions (account key, value) the last commission step stored.
  int adjust_day_ = 0;
  std::vector<std::pair<std::string, double>> pending_adjust_;
};

}  // namespace lm
