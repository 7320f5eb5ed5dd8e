/*
 * Keeps two price tables, one per side, filed by instrument and rule id, and tests a new order
 * against the side opposite to it. The view's commit callback feeds them through OnOrder: an alive
 * limit order files its price once, a finished one takes it out again. Rule ids depend on traders,
 * groups, trade modes and the rule itself, so a change in any of these must lead to RecreateTable,
 * which files the alive orders afresh. FollowChanges does this on a new revision, and both OnOrder
 * and a switched-on check call it before they use an id.
 */
#include "trade_core/self_trade_manager.h"

#include <atomic>
#include <cmath>
#include <optional>
#include <vector>

#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "foundation/soft_assert.h"
#include "front_core/front_core.h"
#include "front_core/lm_view_key.h"
#include "market/backend.h"
#include "model/model_future_command.h"
#include "nodedb/node_db_view.h"
#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::OrderStatus;
using hwlib::future::PriceType;

// Prices are compared at four decimals, rounded half up; a price that is not finite or whose
// scaled value does not fit is unusable.
std::optional<int64_t> ScalePrice(double price) {
  // For example 1.23456 gives 12345.6 + 0.5 = 12346.1, cut to 12346.
  const double scaled = price * 10000.0 + 0.5;
  // The bound lies just below the largest 64-bit integer, about 9.22e18; converting a double
  // beyond that range is undefined behaviour.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e18) return std::nullopt;
  return static_cast<int64_t>(scaled);
}

std::string TrackedKey(const LmOrder& order) { return order.order_id + std::string(order.user_key); }

// Each manager subscribes under its own name, so that a rebuilt trade core never replaces
// the callback of another one on the same view.
std::string NextSubscriberName() {
  static std::atomic<int64_t> counter{0};
  return "self_trade_manager." + std::to_string(++counter);
}

}  // namespace

SelfTradeManager::SelfTradeManager(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front,
                                   std::shared_ptr<UserGroupRole> users, std::shared_ptr<Backend> backend,
                                   jotlog::Logger& logger, std::shared_ptr<TradeModeConfigManager> modes)
    : db_(std::move(db)),
      front_(std::move(front)),
      users_(std::move(users)),
      backend_(std::move(backend)),
      logger_(logger.With("c2", "self_trade_manager").Clone()),
      modes_(std::move(modes)) {
  InitSelfTradeRule();
  InitTableUpdateRule();
}

SelfTradeManager::~SelfTradeManager() = default;

void SelfTradeManager::InitSelfTradeRule() {
  std::string err;
  std::vector<SelfTradeRule> rows;
  if (!load_.Read(*db_, "自成交规则", &rows)) {
    // Nothing is stored in place of a rule that could not be read.
    rule_ = std::make_shared<SelfTradeRule>();
    // An id of -1 marks a rule held in memory for which no row was read or stored.
    rule_->id = -1;
    return;
  }
  if (rows.empty()) {
    rule_ = std::make_shared<SelfTradeRule>();
    if (!db_->Insert(*rule_, &err)) {
      rule_->id = -1;
      logger_.With("fun", "InitSelfTradeRule").With("error", err).Error("insert self trade rule failed");
    }
    return;
  }
  rule_ = std::make_shared<SelfTradeRule>(rows.front());
  // With an empty map GetRuleId falls back to the account's own id, which is how grouping is
  // switched off.
  if (!rule_->backend_group_on) rule_->backend_rule_map.clear();
}

void SelfTradeManager::InitTableUpdateRule() {
  auto db = front_->GetDb();
  order_view_ = db->GetReader(0)->CreateView<LmOrder>(LmViewKey::kAliveOrder, true, {});
  // The flag is ignored: the order's own status decides whether it is filed or removed.
  order_view_->AfterCommit(NextSubscriberName(),
                           [this](const std::shared_ptr<hwlib::ContentNode<LmOrder>>& node, bool) {
                             if (node->content) OnOrder(*node->content);
                           });
}

void SelfTradeManager::FollowChanges() {
  const uint64_t users_revision = users_ ? users_->Revision() : 0;
  const uint64_t modes_revision = modes_ ? modes_->Revision() : 0;
  // A missing manager counts as revision 0, the starting value of the members, so it never causes
  // a rebuild.
  if (users_revision == users_revision_ && modes_revision == modes_revision_) return;
  users_revision_ = users_revision;
  modes_revision_ = modes_revision;
  RecreateTable();
}

void SelfTradeManager::OnOrder(const LmOrder& order) {
  if (order.price_type != PriceType::LIMIT) return;
  // Must come before the order is filed or removed, so that both happen under the id that is valid
  // now.
  FollowChanges();
  if (order.status == OrderStatus::ALIVE) {
    TrackAliveOrder(order);
  } else {
    ForgetDeadOrder(order);
  }
}

SelfTradeManager::SideTable& SelfTradeManager::SideOf(const LmOrder& order) {
  return order.direction == Direction::BUY ? buy_ : sell_;
}

void SelfTradeManager::TrackAliveOrder(const LmOrder& order) {
  auto scaled = ScalePrice(order.limit_price);
  if (!scaled) return;  // such an order never passes the front core's checks
  // An alive order comes here again at each change, such as a partial fill, and may have been
  // filed by a rebuild just before; its price must still enter the multiset only once.
  if (!tracked_.insert(TrackedKey(order)).second) return;
  SideOf(order)[std::string(order.instrument_id)][GetRuleId(std::string(order.user_key))].insert(*scaled);
}

void SelfTradeManager::ForgetDeadOrder(const LmOrder& order) {
  // An order that was never filed, or that a rebuild left out, has no price to remove; going on
  // could take away another order's equal price.
  if (tracked_.erase(TrackedKey(order)) == 0) return;
  auto scaled = ScalePrice(order.limit_price);
  if (!scaled) return;
  auto& by_rule = SideOf(order)[std::string(order.instrument_id)];
  auto& prices = by_rule[GetRuleId(std::string(order.user_key))];
  auto it = prices.find(*scaled);
  // Erasing by iterator removes one entry; erasing by value would drop every order at that price.
  if (it != prices.end()) prices.erase(it);
}

std::string SelfTradeManager::GetRuleId(const std::string& user_key) {
  auto cached = rule_ids_.try_emplace(user_key).first;
  // An empty string means that the id has not been worked out yet.
  if (!cached->second.empty()) return cached->second;

  // Without the trader's setup the account stands alone, under its own name.
  std::string account_key = user_key;
  auto trader = users_->GetTrader(user_key);
  if (LM_SOFT_ASSERT_TEXT(logger_, trader, "trader")) {
    account_key = trader->trader_name;
    auto group = users_->GetGroup(trader->group_id);
    auto mode = LM_SOFT_ASSERT_TEXT(logger_, group, "group") ? modes_->GetTradeMode(group) : nullptr;
    // Under PROXY, traders whose groups use the same backend account share one id, so their orders
    // are checked against each other. In other modes the trader's name stays.
    if (LM_SOFT_ASSERT_TEXT(logger_, mode, "trade_mode_config") &&
        mode->mode == static_cast<int>(TradeMode::PROXY)) {
      auto account = backend_ ? backend_->GetBackendAccount(mode->backend_id) : nullptr;
      if (LM_SOFT_ASSERT_TEXT(logger_, account, "backend")) account_key = account->user_name;
    }
  }
  auto mapped = rule_->backend_rule_map.find(account_key);
  // An account "A" that the map does not hold gets the id "Asystem_id".
  cached->second = mapped != rule_->backend_rule_map.end() ? mapped->second : account_key + "system_id";
  return cached->second;
}

bool SelfTradeManager::CheckInsertOrder(const hwlib::future::InsertOrder& order) {
  if (!rule_->proxy_on) return true;
  FollowChanges();
  const bool buy = order.direction == Direction::BUY;
  // Only the opposite side can match the order, so a buy is held against the sells.
  const SideTable& opposite = buy ? sell_ : buy_;
  auto by_instrument = opposite.find(order.instrument_id);
  if (by_instrument == opposite.end()) return true;
  auto by_rule = by_instrument->second.find(GetRuleId(order.user_key));
  // ForgetDeadOrder leaves emptied price sets in place, so this test must come before begin and
  // rbegin are read.
  if (by_rule == by_instrument->second.end() || by_rule->second.empty()) return true;
  if (order.price_type != PriceType::LIMIT) return false;
  auto scaled = ScalePrice(order.limit_price);
  if (!scaled) return false;
  // With a lowest sell of 100.0 (1000000 scaled), a buy at 100.0 is refused and one at 99.9999
  // (999999) passes.
  if (buy) return *scaled < *by_rule->second.begin();
  if (order.direction == Direction::SELL) return *scaled > *by_rule->second.rbegin();
  return false;
}

void SelfTradeManager::RecreateTable() {
  buy_.clear();
  sell_.clear();
  // Ids are worked out again from the current setup, and tracked_ must be emptied too, or
  // TrackAliveOrder would take each order for one already filed.
  rule_ids_.clear();
  tracked_.clear();
  for (const auto& [key, node] : order_view_->NodeMap()) {
    if (!node->content) continue;
    const LmOrder& order = *node->content;
    if (order.price_type == PriceType::LIMIT && order.status == OrderStatus::ALIVE) TrackAliveOrder(order);
  }
}

bool SelfTradeManager::SetSelfTradeRule(const SelfTradeRule& rule, std::string* error) {
  // The members are changed before the write, so this copy is what a failed write restores.
  const SelfTradeRule kept = *rule_;
  rule_->proxy_on = rule.proxy_on;
  rule_->backend_group_on = rule.backend_group_on;
  rule_->backend_rule_map = rule.backend_rule_map;
  std::string err;
  if (!db_->Update(*rule_, &err)) {
    *rule_ = kept;
    if (error) *error = err;
    logger_.With("fun", "SetSelfTradeRule").With("error", err).Error("update self trade rule failed");
    return false;
  }
  // Cleared only after the write, so the stored row keeps the map for a later switch-on.
  if (!rule_->backend_group_on) rule_->backend_rule_map.clear();
  RecreateTable();
  return true;
}

std::shared_ptr<SelfTradeRule> SelfTradeManager::GetSelfTradeRule() {
  // Read from the table, as the rule in memory loses its map while grouping is off.
  auto rows = db_->Select<SelfTradeRule>(Where(), nullptr);
  if (rows.empty()) return std::make_shared<SelfTradeRule>();
  return std::make_shared<SelfTradeRule>(rows.front());
}

}  // namespace lm
