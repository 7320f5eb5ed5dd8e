/*
 * Runs the periodic risk pass: a timer tick walks the accounts, loads each one's figures into an
 * expression context and evaluates the rules of its group. A rule that fires leads to a notice,
 * limited by the cooldown, and to a batch of cancels, limited by a marker per account and rule and
 * by the batch still pending for that user. Answers from the trade core come back through
 * CancelAnswered and empty the batch. Markers, batches and the channel index are plain members
 * without a lock, so passes and answers must share one thread. The free functions at the end build
 * orders that close positions.
 */
#include "risk/regular_risk_checker.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/date_time.h"
#include "foundation/key_prefix.h"
#include "db_tables/service_tables.h"
#include "db_tables/user_tables.h"
#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_core/front_core_db.h"
#include "front_core/lm_view_key.h"
#include "jotlog/jotlog.h"
#include "market/md_service.h"
#include "message/message_core.h"
#include "message/message_records.h"
#include "model/model_md.h"
#include "rates/trade_mode.h"
#include "risk/expression_context.h"
#include "risk/risk_control_rule.h"
#include "risk/risk_control_rule_manager.h"
#include "risk/risk_notice_cooldown.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using hwlib::future::CancelOrder;

// A cancel batch the trade core never finished answering stops holding back its user's
// next batch after this long.
constexpr int64_t kPendingBatchTimeoutNs = 30'000'000'000;

// Tells the two kinds of scope entry apart: an instrument such as "rb2605" has digits, a product
// such as "cu" has none.
bool HasDigit(const std::string& s) {
  for (char c : s) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

// Has to be owned by a shared_ptr, because the timer and the cancel callbacks reach it through
// weak_from_this.
class RegularRiskCheckerImpl : public RegularRiskChecker, public std::enable_shared_from_this<RegularRiskCheckerImpl> {
 public:
  RegularRiskCheckerImpl(boost::asio::io_context* io, std::shared_ptr<DBAccess> db, std::shared_ptr<Backend> backend,
                         std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front,
                         std::shared_ptr<UserGroupRole> users, std::shared_ptr<MessageCore> messages,
                         std::shared_ptr<TradeCore> trade_core, jotlog::Logger& logger,
                         std::shared_ptr<RiskNoticeCooldown> cooldown)
      : io_(io),
        db_(std::move(db)),
        backend_(std::move(backend)),
        md_(std::move(md)),
        front_(std::move(front)),
        users_(std::move(users)),
        messages_(std::move(messages)),
        trade_core_(std::move(trade_core)),
        logger_(logger.With("c2", "regular_risk_checker").Clone()),
        cooldown_(std::move(cooldown)) {
    // Both managers are fetched before the context, which is built from them. Without a trade core
    // they stay null and CheckOnce returns at once.
    modes_ = trade_core_ ? trade_core_->GetTradeModeConfigManager() : nullptr;
    rules_ = trade_core_ ? trade_core_->GetRiskControlRuleManager() : nullptr;
    context_ = ExpressionContext::Create(backend_, md_, front_, users_, modes_, rules_);
    auto reader = front_->GetDb()->GetReader(0);
    alive_orders_ = reader->CreateView<LmOrder>(LmViewKey::kAliveOrder, true, nullptr);
    // Keeps the quotes of every held instrument subscribed; combinations are left out.
    positions_ = reader->CreateView<LmPosition>(
        [market = md_](const std::shared_ptr<const LmPosition>& p) {
          // The filter captures its own pointer to the market service instead of this, so it does
          // not depend on the checker's lifetime. A position whose instrument is unknown is left
          // out too.
          auto instrument = p && market ? market->GetInstrument(p->Symbol(), false) : nullptr;
          return instrument && instrument->ProductClass() != hwlib::md::ProductClass::COMBINE;
        },
        nullptr);
  }

  ~RegularRiskCheckerImpl() override {
    // The cancelled wait still calls its handler, with an error; by then the weak pointer has
    // expired, so the handler leaves without touching this object.
    if (timer_) timer_->cancel();
  }

  // Kept out of the constructor because weak_from_this is empty until the shared_ptr that owns the
  // object exists.
  void Start() {
    if (!io_) return;
    timer_ = std::make_shared<boost::asio::steady_timer>(*io_);
    Arm();
  }

  void CheckOnce() override {
    if (!rules_ || !front_ || !users_) return;
    // One reading of the clock serves the whole pass, so cooldowns and batch ages are measured
    // from the same instant for every account.
    const int64_t now = hwlib::NowAsEpochNano();
    IndexChannels();
    context_->BeginPass();
    for (const auto& [key, node] : front_->GetDb()->GetReader(0)->GetNodeMap<LmAccount>()) {
      if (node->content) CheckAccount(node->content, now);
    }
    context_->EndPass();
    // Lets go of the channels between passes, so the next pass works from a fresh list.
    channels_.clear();
  }

 private:
  void Arm() {
    // The expiry is counted from this call, made after a pass has ended, so passes cannot overlap:
    // one that takes 0.3 s puts the next start 1.3 s after its own.
    timer_->expires_after(std::chrono::seconds(1));
    std::weak_ptr<RegularRiskCheckerImpl> weak = weak_from_this();
    timer_->async_wait([weak](const boost::system::error_code& error) {
      auto self = weak.lock();
      if (error || !self) return;
      self->CheckOnce();
      self->Arm();
    });
  }

  // The channel of each title as GetChannel finds it (lowest id first), once per pass.
  void IndexChannels() {
    channels_.clear();
    if (!messages_) return;
    // emplace leaves an entry that is already there, so if channels 3 and 7 share a title, 3
    // stays.
    for (const auto& [id, channel] : messages_->GetChannelMap()) channels_.emplace(channel->title, channel);
  }

  // Null when the user has no such channel. The rules still run then and may cancel orders; just
  // the notice and its cooldown fall away.
  std::shared_ptr<Channel> MonitorChannel(const std::string& user_name) const {
    auto it = channels_.find(AccountMonitorChannelTitle(user_name));
    return it == channels_.end() ? nullptr : it->second;
  }

  // Checks one account against the rules of its trader's group. An account without a trader, user,
  // group or rule is passed over and its markers stay as they are.
  void CheckAccount(const std::shared_ptr<const LmAccount>& account, int64_t now) {
    const std::string user_key = account->UserKey();
    auto trader = users_->GetTrader(user_key);
    auto user = users_->GetUser(user_key, true);
    if (!trader || !user) return;
    auto group = users_->GetGroup(trader->group_id);
    if (!group) return;
    const auto rules = rules_->GetRiskControlRuleMap(group);
    if (rules.empty()) return;
    context_->SetFrontAccount(account);
    auto channel = MonitorChannel(user->user_name);
    for (const auto& [id, rule] : rules) {
      if (!ChecksRegularly(*rule)) continue;
      const std::string key = account->GetKey() + "|" + std::to_string(rule->id);
      auto marker = markers_.find(key);
      // A marker left at version 2 is dropped once the rule is at version 3, even during the
      // cooldown, so the changed rule may act again at its next firing.
      if (marker != markers_.end() && marker->second < rule->version) markers_.erase(marker);
      // The cooldown skips the evaluation as well as the notice. A rule that turns false and true
      // again within it keeps its marker and does not cancel a second time.
      if (channel && cooldown_->CoolingDown(channel->id, rule->id, now)) continue;

      bool fired = false;
      context_->UpdateExpFrontAccount();
      // Uses the rule's group, not the trader's: a rule inherited from a group above is judged on
      // that group's figures.
      context_->UpdateExpGroupAccount(rule->group_id);
      if (rule->scope.empty()) {
        fired = Evaluate(*rule, *trader, *user, channel, now);
      } else {
        for (const std::string& entry : rule->scope) {
          // Each entry is evaluated on its own, so its scope and figures are loaded just before
          // its evaluation.
          context_->SetPositionValidityScope(entry);
          if (HasDigit(entry)) {
            context_->UpdateExpFrontPosition(entry);
            context_->UpdateExpGroupPosition(rule->group_id);
          } else {
            context_->UpdateExpPositionByProduct();
            context_->UpdateExpGroupPositionByProduct(rule->group_id);
          }
          // Does not stop at the first hit. The cooldown was tested before the loop, so with scope
          // "rb2605" and "cu" both true, two notices go out in one pass.
          if (Evaluate(*rule, *trader, *user, channel, now)) fired = true;
        }
      }
      // A false result removes the marker and so re-arms the action. While the rule stays true the
      // marker blocks it.
      if (!fired) {
        markers_.erase(key);
      } else if (!markers_.count(key)) {
        ExecuteRuleAction(*trader, *rule, now);
        // Set even if no cancel was sent, for instance because another rule's batch was pending;
        // the rule then waits until it turns false or is changed.
        markers_[key] = rule->version;
      }
    }
  }

  // The result follows the expression alone: a notice that could not be posted still counts as a
  // firing, and the cancels go ahead.
  bool Evaluate(const RiskControlRule& rule, const Trader& trader, const User& user,
                const std::shared_ptr<Channel>& channel, int64_t now) {
    if (!context_->EvalBooleanExpression(rule.expression, rule.id, nullptr)) return false;
    SendRiskNotification(trader, user, rule, channel, now);
    return true;
  }

  void SendRiskNotification(const Trader& trader, const User& user, const RiskControlRule& rule,
                            const std::shared_ptr<Channel>& channel, int64_t now) {
    if (!channel || !messages_) return;
    const Message message = RiskNoticeMessage(trader, user, rule, channel->id, "账户风险检查异常", now);
    // A notice that was not kept is posted again at the next pass.
    if (messages_->SendLMMessage(message, nullptr, false)) cooldown_->Noted(channel->id, rule.id, now);
  }

  // Starts at most one batch per user at a time, so two rules firing in the same pass do not both
  // cancel the same orders.
  void ExecuteRuleAction(const Trader& trader, const RiskControlRule& rule, int64_t now) {
    if (!rule.actions.cancel_order || !trade_core_) return;
    const std::string& user_key = trader.trader_name;
    auto pending = pending_.find(user_key);
    if (pending != pending_.end()) {
      // A batch aged exactly 30 s no longer blocks; one a nanosecond younger does.
      if (now - pending->second.started < kPendingBatchTimeoutNs) return;
      logger_.With("fun", "ExecuteRuleAction")
          .With("user_key", user_key)
          .With("unanswered", static_cast<int64_t>(pending->second.cancels.size()))
          .Warning("cancel batch unanswered for 30 s, dropped");
      pending_.erase(pending);
    }
    AddCancelOrder(user_key, now);
    pending = pending_.find(user_key);
    // AddCancelOrder makes an entry at the first matching order, so no entry means there is
    // nothing to cancel.
    if (pending == pending_.end()) return;
    // Read out before sending, as an answer arriving inside the loop may already erase the entry.
    const uint64_t batch = pending->second.serial;
    const auto cancels = pending->second.cancels;  // callbacks may change the set meanwhile
    std::weak_ptr<RegularRiskCheckerImpl> weak = weak_from_this();
    for (const auto& cancel : cancels) {
      // The outcome is ignored: a refusal ends the wait for this cancel just as an acceptance
      // does. The serial goes along so that the answer can be matched to its batch.
      trade_core_->ReqCancelOrder(*cancel, nullptr, [weak, user_key, cancel, batch](bool) {
        auto self = weak.lock();
        if (self) self->CancelAnswered(user_key, cancel, batch);
      });
    }
  }

  // If batch 4 was dropped and 5 has taken its place, a late answer carrying 4 ends at the serial
  // test. The last answer of the current batch erases the entry and frees the user for a new one.
  void CancelAnswered(const std::string& user_key, const std::shared_ptr<CancelOrder>& cancel, uint64_t batch) {
    auto it = pending_.find(user_key);
    if (it == pending_.end() || it->second.serial != batch) return;  // a dropped batch
    it->second.cancels.erase(cancel);
    if (it->second.cancels.empty()) pending_.erase(it);
  }

  // One cancel for every order of the user key, alive or not (the trade core refuses the
  // finished ones, which only pass through the batch).
  void AddCancelOrder(const std::string& user_key, int64_t now) {
    ForEachWithPrefix(alive_orders_->NodeMap(), UserKeyPrefix(user_key), [&](const auto& node) {
      const auto& order = node->content;
      // The prefix narrows the walk; this exact comparison decides.
      if (!order || order->UserKey() != user_key) return;
      auto cancel = std::make_shared<CancelOrder>(user_key);
      cancel->order_id = order->order_id;
      Batch& batch = pending_[user_key];
      // The first cancel stamps the batch. This expects the user to have no entry on the call,
      // since cancels would otherwise join the old batch under its old time and serial.
      if (batch.cancels.empty()) {
        batch.started = now;
        batch.serial = ++batch_serial_;
      }
      batch.cancels.insert(cancel);
    });
  }

  // The unanswered cancels of one user. The set compares pointers, so an answer removes exactly
  // its own request, and the sending order follows addresses, not order ids.
  struct Batch {
    int64_t started = 0;
    uint64_t serial = 0;
    std::set<std::shared_ptr<CancelOrder>> cancels;
  };

  boost::asio::io_context* io_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<MessageCore> messages_;
  std::shared_ptr<TradeCore> trade_core_;
  jotlog::Logger logger_;
  std::shared_ptr<RiskNoticeCooldown> cooldown_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<RiskControlRuleManager> rules_;
  std::shared_ptr<ExpressionContext> context_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
  std::map<std::string, int> markers_;  // account key "|" rule id -> rule version when acted
  std::shared_ptr<hwlib::NodeDbView<LmOrder>> alive_orders_;
  std::shared_ptr<hwlib::NodeDbView<LmPosition>> positions_;
  // User key to batch; an entry exists just as long as it has an unanswered cancel.
  std::map<std::string, Batch> pending_;
  // Counts up across all users and is not reset, so a serial does not return for a later batch.
  uint64_t batch_serial_ = 0;
  std::unordered_map<std::string, std::shared_ptr<Channel>> channels_;
};

}  // namespace

std::shared_ptr<RegularRiskChecker> RegularRiskChecker::Create(
    boost::asio::io_context* io, std::shared_ptr<DBAccess> db, std::shared_ptr<Backend> backend,
    std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users,
    std::shared_ptr<MessageCore> messages, std::shared_ptr<TradeCore> trade_core, jotlog::Logger& logger,
    std::shared_ptr<RiskNoticeCooldown> cooldown) {
  auto checker = std::make_shared<RegularRiskCheckerImpl>(io, std::move(db), std::move(backend), std::move(md),
                                                          std::move(front), std::move(users), std::move(messages),
                                                          std::move(trade_core), logger, std::move(cooldown));
  checker->Start();
  return checker;
}

void MockMarketPrice(hwlib::future::InsertOrder* order, const std::shared_ptr<const hwlib::md::Instrument>& instrument) {
  // A missing instrument leaves the order exactly as it came.
  if (!order || !instrument) return;
  using hwlib::future::PriceType;
  using hwlib::future::OrderTimeCondition;
  if (instrument->base->market_order_allowed == 0) {
    order->price_type = PriceType::LIMIT;
    // The limit is the least favourable price on the order's side: with limits of 3800 and 3200 a
    // buy goes in at 3800 and a sell at 3200.
    order->limit_price =
        order->direction == hwlib::future::Direction::BUY ? instrument->upper_limit : instrument->lower_limit;
    order->time_condition = OrderTimeCondition::GFD;
  } else {
    order->price_type = instrument->ExchangeID() == "CFFEX" ? PriceType::FIVE_LEVEL : PriceType::ANY;
    order->time_condition = OrderTimeCondition::IOC;
  }
}

// sub and position must not be null. A null instrument is allowed and leaves the pricing fields at
// their initial values.
std::shared_ptr<hwlib::future::InsertOrder> GetInsertOrder(const hwlib::future::SubPosition* sub,
                                                           const std::shared_ptr<const LmPosition>& position,
                                                           const std::shared_ptr<const hwlib::md::Instrument>& instrument,
                                                           int32_t volume, hwlib::future::Offset offset) {
  using hwlib::future::Direction;
  auto order = std::make_shared<hwlib::future::InsertOrder>(position->UserKey());
  order->exchange_id = position->ExchangeID();
  order->instrument_id = position->InstrumentID();
  order->offset = offset;
  // Closing trades against the holding: a long sub-position is sold, a short one bought.
  order->direction = sub->direction == Direction::BUY ? Direction::SELL : Direction::BUY;
  order->volume = volume;
  order->hedge_flag = ConvertHedgeTypeFromPosFlag(sub->hedge_type);
  MockMarketPrice(order.get(), instrument);
  return order;
}

std::set<std::shared_ptr<hwlib::future::InsertOrder>> GetClearOrderBySubPostion(
    const hwlib::future::SubPosition* sub, const std::shared_ptr<const LmPosition>& position,
    const std::shared_ptr<MdService>& md) {
  using hwlib::future::Offset;
  std::set<std::shared_ptr<hwlib::future::InsertOrder>> orders;
  if (!sub || !position) return orders;
  auto instrument = md ? md->GetInstrument(position->Symbol(), false) : nullptr;
  const std::string exchange = position->ExchangeID();
  if (exchange == "SHFE" || exchange == "INE") {
    // Frozen lots are taken off each part separately. With 3 today, 1 of them frozen, and 2 older,
    // both frozen, a single CLOSE_TODAY order for 2 results.
    const int32_t today = sub->volume_today - sub->volume_today_frozen;
    if (today > 0) orders.insert(GetInsertOrder(sub, position, instrument, today, Offset::CLOSE_TODAY));
    const int32_t his = sub->volume_his - sub->volume_his_frozen;
    if (his > 0) orders.insert(GetInsertOrder(sub, position, instrument, his, Offset::CLOSE_YESTERDAY));
  } else {
    const int32_t left = sub->Volume() - sub->VolumeFrozen();
    // The test keeps a zero or negative remainder from becoming an order.
    if (left > 0) orders.insert(GetInsertOrder(sub, position, instrument, left, Offset::CLOSE));
  }
  return orders;
}

}  // namespace lm
