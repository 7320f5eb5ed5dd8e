// What the lot book and the position moves share: the keys of kept lots, copies of kept records,
// lots listed as PositionDetailParam, the records of one account in a node database, the trade
// mode of a group, and the day's snapshot rows of front accounts that a restart loads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "allocation/position_divider.h"
#include "db/db_where.h"
#include "db_tables/service_tables.h"
#include "db_tables/snapshot_tables.h"
#include "front_core/lm_records.h"
#include "model/model_future.h"

namespace lm {

class DBAccess;
class FrontCore;
class TradeModeConfigManager;
class UserGroupRole;
struct TradeModeConfig;

namespace lots {

// All lots of one direction, hedge class and opening day share a key.
std::string GetDetailKey(hwlib::future::PositionHedgeType hedge, hwlib::future::Direction direction, int32_t day);
std::string DetailKeyOf(const PositionDetailParam& p);
// The key of a kept record: user_key + "|" + symbol.
std::string RecordKey(const std::string& user_key, const std::string& symbol);

// A copy whose lots are copies too: the stored record's lots are shared and never changed.
std::shared_ptr<PositionDetailInfo> CopyRecord(const PositionDetailInfo& record);

// A front account's held lot, and a kept lot of a backend account's record, as listed.
std::shared_ptr<PositionDetailParam> GetParamFromLmPos(const LmPosition& position,
                                                       const hwlib::future::SubPosition& sub,
                                                       const hwlib::future::PositionDetail& d);
std::shared_ptr<PositionDetailParam> GetParamFromPosInfo(const PositionDetails& d, const std::string& symbol,
                                                         const std::string& user_key);

// The records of one account in a reader: their keys start with the user key and "|" (the
// position and order keys), so one ordered range holds them, in key order.
template <class T, class Reader>
std::vector<std::shared_ptr<const T>> RecordsOf(const Reader& reader, const std::string& user_key) {
  std::vector<std::shared_ptr<const T>> out;
  const auto& nodes = reader.template GetNodeMap<T>();
  const std::string prefix = user_key + "|";
  for (auto it = nodes.lower_bound(std::string_view(prefix));
       it != nodes.end() && it->first.substr(0, prefix.size()) == prefix; ++it) {
    const auto& record = it->second->content;
    if (record && record->UserKey() == user_key) out.push_back(record);
  }
  return out;
}

// The trade mode in force for the group (null when none); whether it is PROXY.
std::shared_ptr<TradeModeConfig> EffectiveMode(UserGroupRole& users, TradeModeConfigManager* modes, long group_id);
bool IsProxy(UserGroupRole& users, TradeModeConfigManager* modes, long group_id);

// The day's rows of one front account as a move found them: its position rows of one
// instrument and its account rows, for the move's undo.
struct SnapRows {
  std::vector<DbPositionSnap> positions;
  std::vector<DbAccountSnap> accounts;
};

// The day's snapshot rows of front accounts that a restart of the day loads: the opening (INIT)
// ones while trading, the settled ones once the day is settled (a change then would otherwise
// be lost to a restart before the next day).
class FrontSnapRows {
 public:
  FrontSnapRows(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front);

  // The account's rows of the instrument and its account rows; false with the database's text.
  bool ReadRows(const std::string& user_key, const std::string& instrument_id, SnapRows* rows, std::string* err);
  // Puts back the rows ReadRows gave, in one transaction.
  bool RestoreRows(const std::string& user_key, const std::string& instrument_id, const SnapRows& rows,
                   std::string* err);
  // Rewrites, in one transaction, the rows of the front core's position under key and of the
  // account user_key as they stand now: a failure leaves the rows as they were, with the
  // database's text in msg.
  bool RewriteSnaps(const std::string& key, const std::string& user_key, std::string* msg);

 private:
  SnapClass RowClass() const;
  Where PositionRowsWhere(int day, const std::string& user_key, const std::string& instrument_id) const;
  Where AccountRowsWhere(int day, const std::string& user_key) const;
  // The day's rows of one front position, replaced inside the caller's transaction.
  bool UpdatePositionSnap(const std::shared_ptr<const LmPosition>& position, std::string* err);
  // The day's INIT row of one front account, as the day would open with it now (once the day
  // is settled, its SETTLE row as it stands), inside the caller's transaction.
  bool UpdateAccountSnap(const std::shared_ptr<const LmAccount>& account, std::string* err);

  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<FrontCore> front_;
};

}  // namespace lots
}  // namespace lm
