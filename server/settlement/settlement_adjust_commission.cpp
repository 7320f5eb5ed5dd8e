/*
 * Keeps the automatic commission switch in its database row and in memory: the constructor reads
 * the row or creates it, and the setter writes the row before it moves the in-memory flag.
 */
#include "settlement/settlement_adjust_commission.h"

#include <vector>

#include "db/db_access.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "foundation/fail.h"

namespace lm {

SettlementAdjustCommission::SettlementAdjustCommission(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore>,
                                                       std::shared_ptr<UserGroupRole>, std::shared_ptr<MdService>,
                                                       std::shared_ptr<TradeModeConfigManager>, jotlog::Logger& logger)
    : db_(std::move(db)), logger_(logger.With("c3", "settlement_adjust_commission").Clone()) {
  std::vector<SysConfig> rows;
  std::string err;
  // A failed read leaves the switch off, since enabled_ starts as false.
  if (!db::SelectChecked(*db_, Where::Eq("config_key", std::string(kConfigKey)), &rows, &err)) return;
  if (rows.empty()) {
    SysConfig row;
    row.config_key = kConfigKey;
    row.config_value = "false";
    row.config_desc = kConfigDesc;
    db_->Insert(row, &err);
    return;
  }
  enabled_ = rows.front().config_value == "true";
}

bool SettlementAdjustCommission::SetAutoAdjustFlag(bool enabled, std::string* err) {
  std::vector<SysConfig> rows;
  std::string e;
  if (!db::SelectChecked(*db_, Where::Eq("config_key", std::string(kConfigKey)), &rows, &e)) return Fail(err, e);
  // The setter never creates the row; the constructor does, so a missing row is an error here.
  if (rows.empty()) return Fail(err, "结算对账自动调整手续费配置不存在");
  // Changing a copy of the stored row keeps its other columns through the update.
  SysConfig row = rows.front();
  row.config_value = enabled ? "true" : "false";
  if (!db_->Update(row, &e)) return Fail(err, e);
  enabled_ = enabled;
  return true;
}

}  // namespace lm
