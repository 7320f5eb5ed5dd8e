// Self-trade prevention: for every instrument and self-trade group, the prices of the alive
// limit orders on each side, followed through the front core's order view; an order that
// could trade against an alive opposite order of its own group is refused.
// A self-trade group is a rule id: the mapped group name of the account key when the rule's
// map holds it, else the account key followed by "system_id" (the backend account's user name
// for PROXY groups, else the trader's name).
// Main io_context thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "db/db_access_fwd.h"
#include "db_tables/table_load.h"
#include "db_tables/trade_route_tables.h"
#include "jotlog/jotlog.h"

namespace hwlib {
template <typename T>
class NodeDbView;
}
namespace hwlib::future {
class InsertOrder;
}

namespace lm {

class FrontCore;
class UserGroupRole;
class Backend;
class TradeModeConfigManager;
struct LmOrder;

class SelfTradeManager {
 public:
  // Loads the rule (storing a switched-off one when the table is empty, nothing when it cannot
  // be read) and starts following the front core's orders. Orders already alive enter the
  // tables at their next change or at the next rebuild.
  SelfTradeManager(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front,
                   std::shared_ptr<UserGroupRole> users, std::shared_ptr<Backend> backend, jotlog::Logger& logger,
                   std::shared_ptr<TradeModeConfigManager> modes);
  ~SelfTradeManager();
  SelfTradeManager(const SelfTradeManager&) = delete;
  SelfTradeManager& operator=(const SelfTradeManager&) = delete;

  // False, with "自成交规则读取失败: " and the database's text in err, when the rule could not be
  // read: the checks the operator switched on would be off.
  bool Loaded(std::string* err) const { return load_.Loaded(err); }

  // True when the order may go on: checks off, no alive opposite order of its group, or a
  // limit price strictly better than the group's best opposite price (a buy below the lowest
  // sell, a sell above the highest buy). Non-limit orders facing an opposite order, and
  // prices that are not finite or beyond the scaled range, are refused.
  bool CheckInsertOrder(const hwlib::future::InsertOrder& order);

  // Replaces the rule's switches and map (keeping its id), stores it and rebuilds the tables.
  // On a database failure the previous rule stays and error holds the database's text.
  bool SetSelfTradeRule(const SelfTradeRule& rule, std::string* error);

  // The rule as stored (map included even when switched off); a switched-off empty rule when
  // the table holds no row.
  std::shared_ptr<SelfTradeRule> GetSelfTradeRule();

 private:
  // Prices at four decimals, rounded half up; 64 bits so that no price wraps around.
  using ScaledPrices = std::multiset<int64_t>;
  using SideTable = std::map<std::string, std::map<std::string, ScaledPrices>>;

  std::string GetRuleId(const std::string& user_key);
  // Rule ids follow the traders' groups and trade modes: after a change of either, every
  // alive order is filed again under its account's current id.
  void FollowChanges();
  void OnOrder(const LmOrder& order);
  void TrackAliveOrder(const LmOrder& order);
  void ForgetDeadOrder(const LmOrder& order);
  void RecreateTable();
  void InitTableUpdateRule();
  void InitSelfTradeRule();
  SideTable& SideOf(const LmOrder& order);

  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<Backend> backend_;
  jotlog::Logger logger_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<SelfTradeRule> rule_;
  std::shared_ptr<hwlib::NodeDbView<LmOrder>> order_view_;
  std::unordered_set<std::string> tracked_;
  std::map<std::string, std::string> rule_ids_;
  uint64_t users_revision_ = 0;
  uint64_t modes_revision_ = 0;
  SideTable buy_;
  SideTable sell_;
  TableLoad load_;
};

}  // namespace lm
