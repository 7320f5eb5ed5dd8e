// Test-only front core: keeps the views' registrations and stores records in a FrontCoreDb
// the way the real core's inputs do (store, call the lists in registration order, commit; an
// order is stored after its lists), so the views can be driven without the rest of the core.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "front_core/front_core.h"

namespace lm::testing {

class TestCore : public FrontCoreInterface, public std::enable_shared_from_this<TestCore> {
 public:
  TestCore() : db(std::make_shared<FrontCoreDb>(true, 0)) {}

  void RegisterSetStatus(SetStatusCallback c) override { set_status.push_back(std::move(c)); }
  void RegisterInputQuote(QuoteCallback c) override { quote.push_back(std::move(c)); }
  void RegisterInputOrder(OrderCallback c) override { order.push_back(std::move(c)); }
  void RegisterInputExecOrder(ExecOrderCallback c) override { exec_order.push_back(std::move(c)); }
  void RegisterInputTrade(TradeCallback c) override { trade.push_back(std::move(c)); }
  void RegisterInputPosition(PositionCallback c) override { position.push_back(std::move(c)); }
  void RegisterInputAccount(AccountCallback c) override { account.push_back(std::move(c)); }
  void RegisterInputTransfer(TransferCallback c) override { transfer.push_back(std::move(c)); }
  void RegisterInputAdjustCommission(AdjustCommissionCallback c) override { adjust.push_back(std::move(c)); }
  void RegisterInputMargin(MarginCallback c) override { margin.push_back(std::move(c)); }
  void RegisterInputCommission(CommissionCallback c) override { commission.push_back(std::move(c)); }
  CoreStatus GetStatus() override { return status; }
  int GetTradingDay() override { return trading_day; }

  void SetStatus(int day, CoreStatus s) {
    trading_day = day;
    status = s;
    for (auto& f : set_status) f(day, s);
    db->CommitTransaction();
  }

  // As the core's InputOrder: keeps the frozen sums across inputs and calls the order list
  // when the order is new and ALIVE or has just turned DEAD.
  void InputOrder(const LmOrder& values) {
    const std::string key = values.GetKey();
    auto old = db->GetReader(0)->GetNode<LmOrder>(key);
    const bool known = old && old->content;
    const bool was_dead = known && old->content->status == hwlib::future::OrderStatus::DEAD;
    auto o = std::make_shared<LmOrder>(values);
    if (known) {
      o->frozen_margin = old->content->frozen_margin;
      o->frozen_commission = old->content->frozen_commission;
      o->trade_key_set = old->content->trade_key_set;
    }
    std::shared_ptr<const LmOrder> input = std::move(o);
    const auto before = known ? old->content : nullptr;
    if ((!known && input->status == hwlib::future::OrderStatus::ALIVE) ||
        (known && !was_dead && input->status == hwlib::future::OrderStatus::DEAD)) {
      // The lists see the order before it is stored; the order view stores it.
      for (auto& f : order) f(input);
    }
    auto node = db->GetReader(0)->GetNode<LmOrder>(key);
    if (!node || node->content == before) db->ReplaceRecord(input);
    db->CommitTransaction();
  }

  // As the core's InputTrade for a trade whose order is stored.
  void InputTrade(const LmTrade& values) {
    if (auto node = db->GetReader(0)->GetNode<LmTrade>(values.GetKey()); node && node->content) return;
    auto t = std::make_shared<LmTrade>(values);
    for (auto& f : trade) f(t);
    db->CommitTransaction();
  }

  // Several trades of stored orders in one commit, as the core's cached trades of an order
  // that has just arrived.
  void InputTrades(const std::vector<LmTrade>& trades) {
    for (const auto& values : trades) {
      auto t = std::make_shared<LmTrade>(values);
      for (auto& f : trade) f(t);
    }
    db->CommitTransaction();
  }

  void InputExecOrder(const LmExecOrder& values) {
    auto node = db->ReplaceRecord<LmExecOrder>(values.GetKey(), [&](std::shared_ptr<LmExecOrder> e) { *e = values; });
    for (auto& f : exec_order) f(node->content);
    db->CommitTransaction();
  }

  void InputQuote(const std::string& symbol) {
    for (auto& f : quote) f(symbol);
    db->CommitTransaction();
  }

  void InputTransfer(const hwlib::future::TransferMoney& t, long id) {
    for (auto& f : transfer) f(t, id);
    db->CommitTransaction();
  }

  void InputAdjustCommission(const std::string& key, double amount) {
    for (auto& f : adjust) f(key, amount);
    db->CommitTransaction();
  }

  void InputMargin(long group, const std::string& target, hwlib::future::Direction d,
                   hwlib::future::PositionHedgeType h) {
    for (auto& f : margin) f(group, target, d, h);
    db->CommitTransaction();
  }

  void InputCommission(long group, const std::string& target, hwlib::future::Direction d, hwlib::future::Offset o) {
    for (auto& f : commission) f(group, target, d, o);
    db->CommitTransaction();
  }

  template <typename T>
  std::shared_ptr<const T> Get(const std::string& key) const {
    auto node = db->GetReader(0)->GetNode<T>(key);
    return node ? node->content : nullptr;
  }

  std::shared_ptr<FrontCoreDb> db;
  CoreStatus status = CoreStatus::TRADING;
  int trading_day = 20240105;
  std::atomic<bool> snap_changed{false};

  std::vector<SetStatusCallback> set_status;
  std::vector<QuoteCallback> quote;
  std::vector<OrderCallback> order;
  std::vector<ExecOrderCallback> exec_order;
  std::vector<TradeCallback> trade;
  std::vector<PositionCallback> position;
  std::vector<AccountCallback> account;
  std::vector<TransferCallback> transfer;
  std::vector<AdjustCommissionCallback> adjust;
  std::vector<MarginCallback> margin;
  std::vector<CommissionCallback> commission;
};

}  // namespace lm::testing
