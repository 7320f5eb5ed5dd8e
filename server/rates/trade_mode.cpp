/*
 * Names the trade modes and resolves which one governs a group. The manager reads the whole table
 * once on construction into a map keyed by group record and from then on answers from that map;
 * GetTradeMode climbs from a group through its parents to the first entry with a concrete mode.
 * SetTradeMode writes the database first and the map second, so a refused write leaves the map as
 * it was. Entries are shared with callers, who therefore see later updates of them without asking
 * again.
 */
#include "rates/trade_mode.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "db/db_access.h"
#include "db_tables/table_load.h"
#include "users/user_group_role.h"

namespace lm {

const char* TradeModeName(int mode) {
  switch (static_cast<TradeMode>(mode)) {
    case TradeMode::INHERIT: return "INHERIT";
    case TradeMode::NONE: return "NONE";
    case TradeMode::SIM: return "SIM";
    case TradeMode::PROXY: return "PROXY";
    case TradeMode::REAL: return "REAL";
  }
  return "";
}

std::string TradeModeLabel(int mode, bool individual_mode) {
  switch (static_cast<TradeMode>(mode)) {
    case TradeMode::INHERIT: return "继承父组模式";
    case TradeMode::NONE: return "不可交易";
    case TradeMode::SIM: return "模拟交易";
    case TradeMode::PROXY: return individual_mode ? "多策略" : "分账户";
    case TradeMode::REAL: return "直通";
  }
  return "未设置";
}

bool InitRootGroupTradeModeConfig(std::shared_ptr<DBAccess> db, std::string* err) {
  TradeModeConfig root;
  root.group_id = 1;
  root.mode = static_cast<int>(TradeMode::NONE);
  root.backend_id = -1;
  root.server_id = -1;
  return db->Insert(root, err);
}

namespace {

class TradeModeConfigManagerImpl : public TradeModeConfigManager {
 public:
  TradeModeConfigManagerImpl(std::shared_ptr<DBAccess> db, std::shared_ptr<UserGroupRole> groups)
      : db_(std::move(db)), groups_(std::move(groups)) {
    std::vector<TradeModeConfig> rows;
    load_.Read(*db_, "交易模式", &rows);
    for (const TradeModeConfig& row : rows) {
      // A later row replaces an earlier one of the same group, and all rows of vanished groups
      // share the one null key, so the map can be smaller than the table.
      modes_[groups_->GetGroup(row.group_id)] = std::make_shared<TradeModeConfig>(row);
    }
  }

  std::shared_ptr<TradeModeConfig> GetTradeMode(std::shared_ptr<Group> group) override {
    // A group met again closes a cycle (a damaged "Group" table): the walk ends there, as at
    // the root, instead of going round for ever.
    std::vector<long> walked;
    while (group && std::find(walked.begin(), walked.end(), group->id) == walked.end()) {
      auto it = modes_.find(group);
      if (it != modes_.end() && it->second->mode != static_cast<int>(TradeMode::INHERIT)) return it->second;
      walked.push_back(group->id);
      group = groups_->GetGroup(group->parent_group_id);
    }
    return nullptr;
  }

  std::shared_ptr<TradeModeConfig> SetTradeMode(std::shared_ptr<Group> group, int mode, long backend_id,
                                                long server_id, std::string* err) override {
    // The empty key holds the rows of vanished groups; no caller may write through it.
    if (!group) {
      if (err) *err = "组不存在";
      return nullptr;
    }
    // Moves before the write, so a refused change also counts; that costs a holder one more
    // lookup, which finds the same entry.
    ++revision_;
    auto it = modes_.find(group);
    if (it != modes_.end()) {
      // Works on a copy, so a failed Update leaves the shared entry untouched; on success the
      // entry is overwritten in place, which keeps the pointers held elsewhere valid.
      TradeModeConfig row = *it->second;
      row.mode = mode;
      row.backend_id = backend_id;
      row.server_id = server_id;
      if (!db_->Update(row, err)) return nullptr;
      *it->second = row;
      return it->second;
    }
    auto entry = std::make_shared<TradeModeConfig>();
    entry->id = -1;
    entry->group_id = group->id;
    entry->mode = mode;
    entry->backend_id = backend_id;
    entry->server_id = server_id;
    if (!db_->Insert(*entry, err)) return nullptr;
    // From here on the group has an entry of its own, which entries resolved earlier for it or its
    // descendants do not show; the changed revision tells their holders.
    modes_[group] = entry;
    return entry;
  }

  TradeModeMap GetTradeModeMap() override { return modes_; }
  uint64_t Revision() const override { return revision_; }
  bool Loaded(std::string* err) const override { return load_.Loaded(err); }

 private:
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<UserGroupRole> groups_;
  TradeModeMap modes_;
  uint64_t revision_ = 0;
  TableLoad load_;
};

}  // namespace

std::shared_ptr<TradeModeConfigManager> TradeModeConfigManager::Create(std::shared_ptr<DBAccess> db,
                                                                       std::shared_ptr<UserGroupRole> groups) {
  return std::make_shared<TradeModeConfigManagerImpl>(std::move(db), std::move(groups));
}

}  // namespace lm
