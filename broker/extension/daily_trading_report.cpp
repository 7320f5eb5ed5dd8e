/*
 * Keeps running cancel counts per trading day, account and symbol from two views on the client's
 * node database, one of cancelled orders and one of logins. Existing orders, order commits and
 * login commits all lead into Consider, which counts an order once, under its account's login day.
 * An order whose account has no login day yet is passed over without being recorded, so a later
 * login commit can pick it up.
 */
#include "extension/daily_trading_report.h"

#include <map>
#include <set>
#include <utility>

#include "model/model_future.h"
#include "nodedb/node_db.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"

namespace hwlib::extension {

std::string DailyTradingReportItem::MakeKey(std::string_view trading_day, std::string_view user_key,
                                            std::string_view symbol) {
  std::string key;
  // The 2 is for the separators: 20261217, 7 and SHFE.rb2405 take 8 + 1 + 11 + 2 = 22 characters.
  key.reserve(trading_day.size() + user_key.size() + symbol.size() + 2);
  key.append(trading_day).append("|").append(user_key).append("|").append(symbol);
  return key;
}

namespace {

using future::LoginContent;
using future::Order;

// Cancelled after the exchange took it: dead, lots left, an exchange order id.
bool IsCancelled(const Order& o) {
  return o.status == future::OrderStatus::DEAD && o.volume_left > 0 && !o.exchange_order_id.empty();
}

class DailyTradingReporterImpl : public DailyTradingReporter {
 public:
  DailyTradingReporterImpl(std::shared_ptr<JrApi> api, std::shared_ptr<OptionCalculator> calculator)
      : api_(std::move(api)), calculator_(std::move(calculator)) {
    // With no client both views stay null, no item is ever made and GetItem returns null for every
    // key.
    if (!api_) return;
    auto db = api_->GetNodeDb();
    auto reader = db->GetReader(0);
    orders_ = reader->CreateView<Order>(
        [](const std::shared_ptr<const Order>& o) { return o && IsCancelled(*o); }, nullptr);
    logins_ = reader->CreateView<LoginContent>(nullptr, nullptr);
    // Needs both views in place, since Consider reads the trading day through logins_.
    for (const auto& [key, node] : orders_->NodeMap()) Consider(node->content);
    orders_->AfterCommit("daily_trading_report", [this](const auto& node, bool) { Consider(node->content); });
    logins_->AfterCommit("daily_trading_report", [this](const auto& node, bool) {
      if (!node->content) return;
      const std::string user_key = node->content->UserKey();
      // Rescans the account's orders for those skipped while it had no trading day; counted_ keeps
      // the others from being added twice.
      for (const auto& [key, order] : orders_->NodeMap()) {
        if (order->content && order->content->UserKey() == user_key) Consider(order->content);
      }
    });
  }

  std::shared_ptr<const DailyTradingReportItem> GetItem(const std::string& key) const override {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second;
  }

  bool HasDeclarationFees() const override { return false; }  // no fee schedule is configured

  void CleanUp() override {
    orders_.reset();
    logins_.reset();
  }

 private:
  std::string TradingDay(const std::string& user_key) const {
    if (!logins_) return std::string();
    const auto& map = logins_->NodeMap();
    auto it = map.find(user_key);
    return it == map.end() || !it->second->content ? std::string() : it->second->content->trading_day;
  }

  void Consider(const std::shared_ptr<const Order>& order) {
    if (!order || !IsCancelled(*order)) return;
    const std::string order_key = order->GetKey();
    if (counted_.count(order_key)) return;
    const std::string user_key = order->UserKey();
    const std::string day = TradingDay(user_key);
    if (day.empty()) return;  // counted once the account's login arrives
    // Must follow the check for an empty day: an order marked earlier would be ignored when its
    // login arrives.
    counted_.insert(order_key);
    const std::string symbol = order->Symbol();
    auto& item = items_[DailyTradingReportItem::MakeKey(day, user_key, symbol)];
    // Copies the item and swaps in the copy, so a pointer handed out earlier by GetItem keeps the
    // numbers it had.
    auto next = item ? std::make_shared<DailyTradingReportItem>(*item) : std::make_shared<DailyTradingReportItem>();
    next->trading_day = day;
    next->user_key = user_key;
    next->symbol = symbol;
    ++next->order_cancel_count;
    item = std::move(next);
  }

  std::shared_ptr<JrApi> api_;
  std::shared_ptr<OptionCalculator> calculator_;
  std::shared_ptr<NodeDbView<Order>> orders_;
  std::shared_ptr<NodeDbView<LoginContent>> logins_;
  std::map<std::string, std::shared_ptr<const DailyTradingReportItem>> items_;
  // Keys of the orders already counted, so further commits of a dead order leave the total
  // unchanged.
  std::set<std::string> counted_;
};

}  // namespace

std::shared_ptr<DailyTradingReporter> DailyTradingReporter::Create(std::shared_ptr<JrApi> api,
                                                                   std::shared_ptr<OptionCalculator> calculator) {
  return std::make_shared<DailyTradingReporterImpl>(std::move(api), std::move(calculator));
}

}  // namespace hwlib::extension
