// The front core's persistence service: the status row, account and position snapshots,
// tags and order memos. Stateless over one database handle; use it on that handle's thread.
// err, when given, receives the driver's message of a failed statement.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/user_tables.h"
#include "front_core/front_core_snap.h"
#include "front_core/lm_records.h"
#include "model/model_future.h"

namespace lm {

// The text of a trading day in a where-clause on a Date column: DATE 'yyyy-mm-dd' when the
// configured driver is PostgreSQL, else the eight digits.
std::string TradingDayToString(int day);
// "INIT", "INDAY" or "SETTLE".
std::string SnapTypeToString(SnapClass type);

// One row of "PositionSnap" for a sub-position of position.
std::shared_ptr<DbPositionSnap> SubPositionToDbPositionSnap(const std::shared_ptr<const LmPosition>& position,
                                                            const hwlib::future::SubPosition& sub, int day,
                                                            int64_t timestamp, SnapClass type);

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
  // Adds the accounts (positions) of the day and class to out; false when no row was read.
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
  // The day's tag rows in ascending id order (none on failure).
  std::vector<DbTag> LoadTag(int day, std::string* err);
  // The tags of the oldest order-log row of the day with the exchange and exchange order id.
  std::set<std::string> GetTagsByOrderLog(int day, const std::string& exchange_id,
                                          const std::string& exchange_order_id, std::string* err);
  // Appends one memo row for the day.
  bool SaveOrderMemo(int day, const std::string& user_key, const std::string& order_id,
                     const hwlib::future::MemoBase& memo, std::string* err);
  // The day's memo rows in ascending id order.
  std::vector<DbLmMemo> LoadOrderMemo(int day);

 private:
  std::vector<std::shared_ptr<LmAccount>> SelectAccounts(const Where& where, std::string* err);
  std::vector<std::shared_ptr<LmPosition>> SelectPositions(const Where& where, std::string* err);

  std::shared_ptr<DBAccess> db_;
};

}  // namespace lm
