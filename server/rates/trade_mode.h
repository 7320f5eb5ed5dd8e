// Trade modes of user groups: how the orders of a group's accounts are executed, stored one
// row per group in table "TradeModeConfig" and inherited down the group tree (a group whose
// mode is INHERIT, or that has no row, takes its nearest ancestor's concrete mode).
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "db_tables/service_tables.h"
#include "db_tables/user_tables.h"

namespace lm {

class DBAccess;
class UserGroupRole;

// The values of TradeModeConfig::mode.
enum class TradeMode : int {
  INHERIT = 0,  // the nearest ancestor's mode
  NONE = 1,     // no trading
  SIM = 2,      // simulated matching against market quotes
  PROXY = 3,    // front accounts traded through the group's backend account
  REAL = 4,     // backend accounts trading directly with their broker
};

// The mode's word in JSON ("INHERIT" ... "REAL"); "" for any other value.
const char* TradeModeName(int mode);

// The text shown with the mode: "继承父组模式", "不可交易", "模拟交易", "分账户" (or "多策略"
// with individual_mode), "直通"; "未设置" for any other value.
std::string TradeModeLabel(int mode, bool individual_mode);

// Stores the root group's row {group_id 1, NONE, backend -1, server -1} when the database is
// initialised, so that the root group cannot trade until its mode is changed. False with the
// database's text in err.
bool InitRootGroupTradeModeConfig(std::shared_ptr<DBAccess> db, std::string* err);

class TradeModeConfigManager {
 public:
  // Keyed by the shared group records that UserGroupRole hands out (compared by identity);
  // the row of a group UserGroupRole no longer knows sits under the empty key.
  using TradeModeMap = std::map<std::shared_ptr<Group>, std::shared_ptr<TradeModeConfig>>;

  // Loads every row of "TradeModeConfig" (of several rows of one group the highest id wins); a
  // table that cannot be read leaves no mode and Loaded false.
  static std::shared_ptr<TradeModeConfigManager> Create(std::shared_ptr<DBAccess> db,
                                                        std::shared_ptr<UserGroupRole> groups);
  virtual ~TradeModeConfigManager() = default;

  // False, with "交易模式读取失败: " and the database's text in err, when the rows could not be
  // read: no group would trade as the operator set it, and a change would add a second row.
  virtual bool Loaded(std::string* err) const = 0;

  // The entry that governs group: its own when its mode is not INHERIT, else that of the
  // nearest ancestor with such a mode; null for a null group or when no ancestor has one.
  // The entry is shared: later changes through SetTradeMode show in it.
  virtual std::shared_ptr<TradeModeConfig> GetTradeMode(std::shared_ptr<Group> group) = 0;

  // Gives group the mode, backend account and server id (not validated): updates its row, or
  // inserts one for a group without. The cached entry changes only after the table write went
  // through. Returns the group's entry, or null with the database's text in err ("组不存在"
  // for a null group).
  virtual std::shared_ptr<TradeModeConfig> SetTradeMode(std::shared_ptr<Group> group, int mode, long backend_id,
                                                        long server_id, std::string* err) = 0;

  // A copy of the map; the entries are shared.
  virtual TradeModeMap GetTradeModeMap() = 0;

  // Grows with every SetTradeMode: whoever keeps a resolved entry resolves it again when it
  // moved (a group's own new entry can take over from an inherited one).
  virtual uint64_t Revision() const { return 0; }
};

}  // namespace lm
