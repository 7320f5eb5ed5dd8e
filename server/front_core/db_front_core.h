// The front core's persistence service: the status row, account and position snapshots,
// tags and order memos. Stateless over one database handle; use it on that handle's thread.
// err, when given, receives the driver's message of a failed statement.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/order_tables.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/trade_route_tables.h"
#include "db_tables/user_tables.h"
#include "front_core/front_core_snap.h"
#include "front_core/lm_records.h"
#include "model/model_future.h"
#include "model/model_md.h"

namespace lm {

// The text of a trading day in a where-clause on a Date column: DATE 'yyyy-mm-dd' for
// PostgreSQL, else the eight digits.
std::string TradingDayToString(int day, bool postgres);
// "INIT", "INDAY" or "SETTLE".
std::string SnapTypeToString(SnapClass type);

// One row of "PositionSnap" for a sub-position of position.
std::shared_ptr<DbPositionSnap> SubPositionToDbPositionSnap(const std::shared_ptr<const LmPosition>& position,
                                                            const hwlib::future::SubPosition& sub, int day,
                                                            int64_t timestamp, SnapClass type);

// Positions rebuilt from "PositionSnap"-form rows (one row per sub-position), one per user key
// and symbol, in key order.
std::vector<std::shared_ptr<LmPosition>> PositionsFromRows(const std::vector<DbPositionSnap>& rows);

class DBFrontCore {
 public:
  using Traders = std::vector<std::shared_ptr<Trader>>;

  explicit DBFrontCore(std::shared_ptr<DBAccess> db) : db_(std::move(db)) {}
  virtual ~DBFrontCore() = default;

  // The traders' user keys (trader names), in list order. The per-trader operations take such
  // a list and bind each key as a value; no list text is pasted into a statement.
  static std::vector<std::string> FormatUserKeysByTraders(const Traders& traders);
  // "(id1,id2,...)" of the traders' numeric ids; "('')" for an empty list.
  static std::string FormatIdsByTraders(const Traders& traders);

  // The stored trading day and status; false (outputs unchanged) when there is no row.
  bool LoadFrontCoreStatus(int* day, CoreStatus* status, std::string* err);
  // Replaces the status row in one transaction.
  bool SaveFrontCoreStatus(int day, CoreStatus status, std::string* err);

  // Replaces that account's rows of the day and class.
  bool SaveAccountSnap(int day, const std::shared_ptr<const LmAccount>& account, SnapClass type, std::string* err);
  // Replaces all rows of the day and class (INDAY: appends) by the collection's rows.
  bool SaveAccountSnap(const SnapType<LmAccount>& accounts, int day, int64_t timestamp, SnapClass type,
                       std::string* err);
  bool SavePositionSnap(const SnapType<LmPosition>& positions, int day, int64_t timestamp, SnapClass type,
                        std::string* err);
  // As above for the listed users only: their rows of the day and class are replaced (INDAY
  // included); every record of the collection is written.
  bool SaveAccountSnapForTraders(const SnapType<LmAccount>& accounts, int day, int64_t timestamp,
                                 const std::vector<std::string>& user_keys, SnapClass type, std::string* err);
  bool SavePositionSnapForTraders(const SnapType<LmPosition>& positions, int day, int64_t timestamp,
                                  const std::vector<std::string>& user_keys, SnapClass type, std::string* err);
  // Replaces the traders' SETTLE rows of the day by the records of the vector.
  bool SaveAccountSnapForTraders(int day, const Traders& traders, const std::vector<std::shared_ptr<LmAccount>>& accounts,
                                 std::string* err);
  bool SavePositionSnapForTraders(int day, const Traders& traders,
                                  const std::vector<std::shared_ptr<LmPosition>>& positions, std::string* err);
  // Adds the rows of where and class to out. False only when a select failed; *found tells
  // whether a record was read. INDAY takes only the latest in-day save, not every save.
  bool LoadAccounts(Where where, SnapClass type, SnapType<LmAccount>* out, bool* found, std::string* err);
  bool LoadPositions(Where where, SnapClass type, SnapType<LmPosition>* out, bool* found, std::string* err);
  // Adds the accounts (positions) of the day and class to out (INDAY: the latest save);
  // false when no row was read or the select failed.
  bool LoadAccountSnap(int day, SnapClass type, SnapType<LmAccount>* out, std::string* err);
  bool LoadPositionSnap(int day, SnapClass type, SnapType<LmPosition>* out, std::string* err);
  bool LoadAccountSnapForTraders(int day, SnapClass type, SnapType<LmAccount>* out,
                                 const std::vector<std::string>& user_keys, std::string* err);
  bool LoadPositionSnapForTraders(int day, SnapClass type, SnapType<LmPosition>* out,
                                  const std::vector<std::string>& user_keys, std::string* err);
  // The traders' SETTLE accounts (row order) and positions (position-key order) of the day.
  std::vector<std::shared_ptr<LmAccount>> GetAccountSnapForTraders(int day, const Traders& traders, std::string* err);
  std::vector<std::shared_ptr<LmPosition>> GetPositionSnapForTraders(int day, const Traders& traders,
                                                                     std::string* err);

  // Replaces the day's tag row of the user key, delete and insert in one transaction.
  bool SaveTag(int day, const std::string& user_key, const std::set<std::string>& tags, std::string* err);
  // The day's tag rows in ascending id order; false (rows empty, err why) when the read failed.
  bool LoadTag(int day, std::vector<DbTag>* rows, std::string* err);
  // The tags of the oldest order-log row of the day with the exchange and exchange order id.
  std::set<std::string> GetTagsByOrderLog(int day, const std::string& exchange_id,
                                          const std::string& exchange_order_id, std::string* err);
  // Appends one memo row for the day.
  bool SaveOrderMemo(int day, const std::string& user_key, const std::string& order_id,
                     const hwlib::future::MemoBase& memo, std::string* err);
  // The day's memo rows in ascending id order; false (rows empty, err why) when the read failed.
  bool LoadOrderMemo(int day, std::vector<DbLmMemo>* rows, std::string* err);


  // ---- day snapshots (db_front_core_day.cpp) ----
  // Each save runs in one transaction with one timestamp: a failed step rolls back every
  // step, so the previous rows stay, and the call returns false. An empty collection
  // replaces the day's rows (a day without orders is a day).
  bool SaveInitSnap(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err);
  // Appends one in-day set of account and position rows.
  bool SaveInDaySnap(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err);
  // Orders, order logs, trades, SETTLE accounts and positions, exercise orders.
  bool SaveSettlementSnap(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err);
  // The day end in two saves: first trades, SETTLE accounts and positions, exercise orders;
  // last the orders, their order logs and the status row (day, SETTLED). The day's closing
  // order history is stored only with the status that makes it true, and once: a last save
  // whose outcome stayed unknown is asked about before the next is written (committed, it is
  // not written again; still unknown, the call fails).
  bool SaveSettledRows(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err);
  bool SaveSettledStatus(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err);
  // The traders' INIT (SETTLE) accounts and positions; an empty list is true, no statement.
  bool SaveInitSnapForTraders(int day, const std::shared_ptr<FrontCoreSnap>& snap, const Traders& traders,
                              std::string* err);
  bool SaveSettlementSnapForTraders(int day, const std::shared_ptr<FrontCoreSnap>& snap, const Traders& traders,
                                    std::string* err);
  // One trader's SETTLE accounts and positions, transfers, close logs and deliveries.
  bool SaveSettlementSnapByMonitor(int day, const std::shared_ptr<FrontCoreSnap>& snap,
                                   const std::shared_ptr<Trader>& trader, std::string* err);
  // The traders' SETTLE accounts and positions, transfers and deliveries (no close logs).
  bool SaveFrontAccountSettlementSnapByMonitor(int day, const std::shared_ptr<FrontCoreSnap>& snap,
                                               const Traders& traders, std::string* err);

  // Composite loads add to snap and never clear it. They return false only when a select
  // failed (err holds why), so a start-up never takes a failed read for an empty day; a
  // day that holds nothing, or accounts without positions, loads as true.
  bool LoadInitSnap(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err);
  // SETTLE accounts and positions, then the day's orders, trades and exercise orders.
  bool LoadSettlementSnap(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err);
  bool LoadInitSnapForTraders(int day, const std::shared_ptr<FrontCoreSnap>& snap, const Traders& traders,
                              std::string* err);
  // An empty trader list loads nothing and is true.
  bool LoadSettlementSnapForTraders(int day, const std::shared_ptr<FrontCoreSnap>& snap, const Traders& traders,
                                    std::string* err);
  // SETTLE accounts and positions, transfers and deliveries of the traders.
  bool LoadSettlementSnapForMonitor(int day, const std::shared_ptr<FrontCoreSnap>& snap, const Traders& traders,
                                    std::string* err);

  // ---- orders, trades and day-end logs (db_front_core_store.cpp) ----
  // The replace steps (SaveOrders, SaveExecOrders, SaveTrades, SaveCloseLogsForTraders,
  // SaveDeliveryLogsForTraders, SaveTransferLogsForTraders) delete the day's rows and insert
  // the collection's; they open no transaction and are meant to run inside a day snapshot's.

  // Replaces the day's "Order" rows; rows carry day, timestamp, weights and traded volume.
  bool SaveOrders(const SnapType<LmOrder>& orders, int day, int64_t timestamp, std::string* err);
  // Appends one "OrderLog" row per order; an empty collection runs no statement.
  bool SaveOrderLogs(const SnapType<LmOrder>& orders, int day, int64_t timestamp, std::string* err);
  // Appends one "OrderLog" row stamped now.
  bool SaveOrderLog(int day, const std::shared_ptr<const LmOrder>& order, std::string* err);
  // An order that came after the day's settlement (a refusal while SETTLED): its "Order" row of
  // the day replaced and one "OrderLog" row appended, stamped now, in one transaction.
  bool SaveSettledDayOrder(int day, const LmOrder& order, std::string* err);
  // The user's order-log rows of the day in write order; false when the select failed.
  bool LoadOrderLog(int day, const std::string& user_key, std::vector<DbOrderLog>* rows, std::string* err);
  bool SaveExecOrders(const SnapType<LmExecOrder>& exec_orders, int day, int64_t timestamp, std::string* err);
  bool SaveExecOrderLog(int day, const std::shared_ptr<const LmExecOrder>& exec_order, std::string* err);
  // The day's "ExecOrderLog" rows in write order; false when the select failed.
  bool LoadExecOrderLog(int day, std::vector<DbExecOrderLog>* rows, std::string* err);
  // The traders' "ExecOrder" rows of the day whose result is NO_EXEC, in id order.
  bool GetExecOrders(int day, const Traders& traders, std::vector<DbExecOrder>* rows, std::string* err);

  // Replaces the day's "Trade" rows (weight filled, close_profit 0).
  bool SaveTrades(const SnapType<LmTrade>& trades, int day, int64_t timestamp, std::string* err);
  // Appends one "TradeLog" row stamped now, carrying the tags of its order's log row.
  bool SaveTradeLog(int day, const std::shared_ptr<const LmTrade>& trade, std::string* err);
  // Replaces the traders' "Trade" rows of the day by rows, in a transaction of its own (the
  // caller must hold none); the rows' timestamps are set to now only once it committed.
  bool SaveTradesForTraders(int day, const Traders& traders, std::vector<DbTrade>* rows, std::string* err);
  // As SaveTradesForTraders, on a transaction the caller holds (rows stamped as written).
  bool SaveTradesForTradersInTransaction(int day, const Traders& traders, std::vector<DbTrade>* rows,
                                         std::string* err);
  bool GetTradesForTraders(int day, const Traders& traders, std::vector<DbTrade>* rows, std::string* err);
  bool LoadTradeLog(int day, const std::string& user_key, std::vector<DbTradeLog>* rows, std::string* err);
  // The highest "index" of the user's "OrderLog" and of its "TradeLog" rows of the day, each
  // -1 when there is none or its select failed (false then).
  bool LoadMaxIndex(int day, const std::string& user_key, int* max_order, int* max_trade, std::string* err);
  // The same for every user with rows of the day, in one grouped statement per table (users
  // without rows are absent). False, *out unchanged, when a select failed.
  struct MaxIndex {
    int order = -1;
    int trade = -1;
    int Max() const { return order > trade ? order : trade; }
  };
  bool LoadMaxIndexes(int day, std::map<std::string, MaxIndex>* out, std::string* err);
  // Of every "OrderLog" (TradeLog) row of the day, in write order, the columns that tell which
  // order state (trade) it holds, handed to row: a few columns of the day's rows rather than
  // whole rows. False when the select failed (row may have seen part of them).
  struct LoggedOrderState {
    std::string user_key;
    std::string order_id;
    hwlib::future::OrderStatus status{};
    int volume_left = 0;
    int volume_trade = 0;
    int trade_total_volume = 0;
  };
  bool LoadOrderLogStates(int day, const std::function<void(const LoggedOrderState&)>& row, std::string* err);
  struct LoggedTrade {
    std::string user_key;
    std::string exchange_trade_id;
    std::string exchange_order_id;
  };
  bool LoadTradeLogKeys(int day, const std::function<void(const LoggedTrade&)>& row, std::string* err);
  // One "CloseLog" row per closed lot of a closing trade; an opening trade or one without
  // a valid offset fails with its message and writes nothing.
  bool SaveCloseLog(int day, const std::shared_ptr<const LmTrade>& trade, std::string* err);
  // Replaces the listed users' "CloseLog" rows whose close_trading_day is day.
  bool SaveCloseLogsForTraders(const SnapType<LmClose>& closes, int day, const std::vector<std::string>& user_keys,
                               std::string* err);

  // History rows built off the store and written later in one go (the data server's batches).
  struct HistoryRows {
    std::vector<DbOrderLog> orders;
    std::vector<DbTradeLog> trades;
    std::vector<DbCloseLog> closes;
    std::vector<DbExecOrderLog> exec_orders;
    size_t size() const { return orders.size() + trades.size() + closes.size() + exec_orders.size(); }
    bool empty() const { return size() == 0; }
    // A write of the first rows of each kind whose COMMIT's outcome stayed unknown: its
    // transaction's id and how many rows of each kind it held (the rows after them came later).
    // They are sent again only once PostgreSQL tells that it did not commit.
    struct UnknownWrite {
      long long xid = 0;
      size_t orders = 0, trades = 0, closes = 0, exec_orders = 0;
    } unknown;
  };
  // The "OrderLog" row of order as it stands.
  static DbOrderLog OrderLogRow(int day, const LmOrder& order, int64_t timestamp);
  // The "TradeLog" row of trade, carrying tags (those of its order).
  static DbTradeLog TradeLogRow(int day, const LmTrade& trade, const std::set<std::string>& tags, int64_t timestamp);
  static DbExecOrderLog ExecOrderLogRow(int day, const LmExecOrder& exec_order, int64_t timestamp);
  // Appends the "CloseLog" rows of a closing trade; false with the message for a trade that
  // is not a valid closing one (nothing appended).
  static bool CloseLogRows(int day, const LmTrade& trade, const std::set<std::string>& tags, int64_t timestamp,
                           std::vector<DbCloseLog>* rows, std::string* err);
  // Writes every row in one transaction with batch inserts and empties rows; on a failure
  // nothing is stored, rows are kept for a retry and the call returns false. A write whose
  // outcome stayed unknown is kept in rows->unknown and asked about before the rows go again:
  // committed, its rows are dropped; still unknown, nothing is written (false).
  bool SaveHistory(HistoryRows* rows, std::string* err);

  // Replaces the listed users' "DeliveryLog" rows of the day.
  bool SaveDeliveryLogsForTraders(const SnapType<LmDelivery>& deliveries, int day,
                                  const std::vector<std::string>& user_keys, std::string* err);
  // Replaces the listed traders' "TransferRecord" rows of the day.
  bool SaveTransferLogsForTraders(const SnapType<LmTransfer>& transfers, int day, const std::vector<long>& trader_ids,
                                  std::string* err);
  bool LoadTransferLogsForTraders(int day, const Traders& traders, std::vector<TransferRecord>* rows,
                                  std::string* err);
  // Replaces "InstrumentSnap" by one row per product (the first of its instruments in key
  // order), in one transaction; categories gives a product's category names (may be empty).
  bool SaveInstrumentSnap(const std::map<std::string, std::shared_ptr<const hwlib::md::Instrument>>& instruments,
                          const std::function<std::vector<std::string>(const std::string&)>& categories,
                          std::string* err);
  // Copies the traders' SETTLE position rows of the day into "PositionDeliveryDetail" once:
  // an existing copy is never overwritten; no rows to copy is true.
  bool ArchivePositionSnap(const Traders& traders, int day, std::string* err);

  // The traders' ids, for the transfer rows.
  static std::vector<long> TraderIds(const Traders& traders);

 private:
  // Checked selects: false when the statement failed (rows may still be empty on success).
  bool SelectAccounts(const Where& where, std::vector<std::shared_ptr<LmAccount>>* out, std::string* err);
  bool SelectPositions(const Where& where, std::vector<std::shared_ptr<LmPosition>>* out, std::string* err);
  // For INDAY, narrows where to the latest save of those rows (max timestamp).
  bool NarrowToLatest(SnapClass type, Where* where, std::string* err);
  // One composite save: begin, steps (all run), commit or roll back.
  bool InTransaction(const std::function<bool(int64_t now)>& steps, std::string* err);
  // The day's "Order" rows replaced and an "OrderLog" row per order appended, inside a
  // transaction of the caller.
  bool DayOrdersSteps(int day, const FrontCoreSnap& snap, int64_t now, std::string* err);
  // The steps of SaveSettledRows, inside a transaction of the caller.
  bool SettledRowsSteps(int day, const FrontCoreSnap& snap, int64_t now, std::string* err);
  // Replaces the status row, inside a transaction of the caller.
  bool StatusRowStep(int day, CoreStatus status, std::string* err);
  // What became of a write whose outcome stayed unknown (transaction xid): true with *stored
  // set once PostgreSQL tells; false with err while it cannot.
  bool UnknownWriteStored(long long xid, bool* stored, std::string* err);

  std::shared_ptr<DBAccess> db_;
  // The last SaveSettledStatus whose outcome stayed unknown: its transaction and day.
  long long settled_status_xid_ = 0;
  int settled_status_day_ = 0;
};

// Loader pattern: every row of where becomes a new record added to out (rows in id order;
// day, timestamp and derived columns dropped). False when the select failed.
bool LoadDbOrders(DBAccess& db, const Where& where, SnapType<LmOrder>* out, std::string* err);
bool LoadDbTrades(DBAccess& db, const Where& where, SnapType<LmTrade>* out, std::string* err);
bool LoadDbExecOrders(DBAccess& db, const Where& where, SnapType<LmExecOrder>* out, std::string* err);
bool LoadDbDeliveries(DBAccess& db, const Where& where, SnapType<LmDelivery>* out, std::string* err);
bool LoadDbTransfers(DBAccess& db, const Where& where, SnapType<LmTransfer>* out, std::string* err);

// Rows from records (day, timestamp and derived columns left for the writer) and back.
DbOrder OrderToRow(const LmOrder& order);
std::shared_ptr<LmOrder> OrderFromRow(const DbOrder& row);
DbExecOrderLog ExecOrderToRow(const LmExecOrder& exec_order);
std::shared_ptr<LmExecOrder> ExecOrderFromRow(const DbExecOrder& row);
DbTrade TradeToRow(const LmTrade& trade);
std::shared_ptr<LmTrade> TradeFromRow(const DbTrade& row);
DbCloseLog CloseToRow(const LmClose& close);
DbDeliveryLog DeliveryToRow(const LmDelivery& delivery);
std::shared_ptr<LmDelivery> DeliveryFromRow(const DbDeliveryLog& row);

}  // namespace lm
