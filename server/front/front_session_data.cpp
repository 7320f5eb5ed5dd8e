// The client session's user data tree: filled at login, kept by the front core's views, sent
// as a diff when the client peeks.
#include "front/front_session.h"

#include <charconv>
#include <string_view>

#include "base/date_time.h"
#include "front/front_session_impl.h"
#include "front/kdp_protocol_json.h"
#include "front/kdp_user.h"
#include "front_core/front_core_json.h"
#include "front_core/front_core_view_manager.h"

namespace lm {

using namespace front_session;

namespace {

// As a default-formatted stream writes it ("%.6g"), without building a stream per trade.
std::string PriceText(double price) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, price, std::chars_format::general, 6).ptr;
  return std::string(text, end);
}

const char* NoticeLevelWord(hwlib::future::NoticeLevel level) {
  switch (level) {
    case hwlib::future::NoticeLevel::INFO: return "INFO";
    case hwlib::future::NoticeLevel::ORDINARY: return "ORDINARY";
    case hwlib::future::NoticeLevel::WARNING: return "WARNING";
    case hwlib::future::NoticeLevel::ERROR: return "ERROR";
  }
  return "";
}

// What a client is told of an order's change in one commit: what it heard when each input
// of that commit came on its own.
struct OrderNews {
  bool taken = false;      // "下单成功"
  bool cancelled = false;  // "撤单成功"
};

// order is the committed version, prev the one committed before (null: new in this commit).
OrderNews NewsOf(const LmOrder& order, const LmOrder* prev) {
  using hwlib::future::OrderStatus;
  const bool alive = order.status == OrderStatus::ALIVE;
  const bool dead = order.status == OrderStatus::DEAD;
  const bool numbered = !std::string_view(order.exchange_order_id).empty();
  OrderNews news;
  if (!prev) {
    // A record mirrored from the broker is told as it stands: taken while alive with nothing
    // traded. One entered here was entered alive (a refusal is entered finished and without an
    // exchange order id), whatever its commit did next: filled in part or whole, or cancelled.
    news.taken = order.is_real_account ? alive && order.VolumeTrade() == 0 : alive || (dead && numbered);
  } else if (alive && prev->status == OrderStatus::DEAD) {
    // Alive again: a broker path found its own verdict that the order never reached the broker
    // wrong, which the client heard as a failure.
    news.taken = true;
  }
  // Every order that turns cancelled in the commit is told, whoever owns the last changed
  // node of the commit.
  news.cancelled = dead && order.volume_left == order.volume_orign && numbered &&
                   (!prev || prev->status != OrderStatus::DEAD);
  return news;
}

// Writes a published record version's client text when called (on the way out).
template <typename T>
std::function<std::string()> RecordText(std::shared_ptr<const T> record) {
  return [record = std::move(record)] { return hwlib::future::kdp::ToKdpJson(*record); };
}

// Whether a refusal's code is of an exercise order (its insert or its cancel): the notice names
// it by "exec_order_id", an order's by "order_id".
bool RefusesExecOrder(int32_t code) { return code == INSERT_EXEC_ORDER_FAILED || code == CANCEL_EXEC_ORDER_FAILED; }

}  // namespace

void FrontSession::OutputRefusal(int32_t code, const std::string& content, const std::string& record_key,
                                 const std::string& id) {
  const bool exec = RefusesExecOrder(code);
  const char* named_key = exec ? "exec_order_id" : "order_id";
  auto reader = services_.front_core->GetDb()->GetReader(0);
  if (exec) {
    auto node = reader->GetNode<LmExecOrder>(record_key);
    if (node && node->content) {
      return OutputNotifyNaming(code, content, named_key, id, "exec_order", RecordText(node->content), "WARNING",
                                "MESSAGE");
    }
  } else if (auto node = reader->GetNode<LmOrder>(record_key); node && node->content) {
    return OutputNotifyNaming(code, content, named_key, id, "order", RecordText(node->content), "WARNING", "MESSAGE");
  }
  OutputOrderRefusal(code, content, id, "WARNING", "MESSAGE");
}

void FrontSession::OutputOrderRefusal(int32_t code, const std::string& content, const std::string& id,
                                      const char* level, const char* type) {
  OutputNotifyNaming(code, content, RefusesExecOrder(code) ? "exec_order_id" : "order_id", id, "", nullptr, level,
                     type);
}

void FrontSession::InitViews() {
  view_manager_ = services_.front_core->GetViewManager();
  std::weak_ptr<FrontSession> weak = weak_from_this();
  auto& vm = *view_manager_;
  vm.SetViewChangeListener<LmAccount>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    self->MarkChanged();
    self->tree_->accounts[std::string(node->commit_content->currency)] = node;
  });
  vm.SetViewChangeListener<LmPosition>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    self->MarkChanged();
    self->tree_->positions[node->commit_content->Symbol()] = node;
  });
  vm.SetViewChangeListener<LmOrder>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    const LmOrder& order = *node->commit_content;
    // A status load re-enters orders the client was told of when they happened.
    const OrderNews news = self->services_.front_core->DeliveringStatusLoad()
                               ? OrderNews{}
                               : NewsOf(order, node->prev_commit_content.get());
    // The order view is delivered before the trade view: "下单成功" goes ahead of its fills.
    if (news.taken) {
      self->OutputNotifyWithRecordLater(ORDER_NOTICE, "下单成功", "order", RecordText(node->commit_content), "INFO",
                                        "MESSAGE");
    }
    if (news.cancelled) {
      self->OutputNotifyWithRecordLater(ORDER_NOTICE, "撤单成功", "order", RecordText(node->commit_content), "INFO",
                                        "MESSAGE");
    }
    self->MarkChanged();
    self->tree_->orders[std::string(order.order_id)] = node;
  });
  vm.SetViewChangeListener<LmTrade>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    const LmTrade& trade = *node->commit_content;
    if (!node->prev_commit_content && !self->services_.front_core->DeliveringStatusLoad()) {
      std::string content = "成交," + std::string(trade.exchange_id) + "." + std::string(trade.instrument_id) + "," +
                            PriceText(trade.price) + "," + std::to_string(trade.volume) + "手," +
                            (trade.direction == hwlib::future::Direction::BUY ? "买" : "卖");
      self->OutputNotifyWithRecordLater(TRADE_NOTICE, content, "trade", RecordText(node->commit_content), "INFO",
                                        "MESSAGE");
    }
    self->MarkChanged();
    self->tree_->trades[trade.GetKey()] = node;
  });
  vm.SetViewChangeListener<LmExecOrder>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self) return;
    if (!node->commit_content) {
      self->logger_.With("fun", "InitViews").Info("exec_order_view_snap_null");
      return;
    }
    LmExecOrder copy = *node->commit_content;
    FrontCoreSerializer s;
    s.FromVar(copy);
    std::string json;
    s.ToString(&json);
    self->logger_.With("fun", "InitViews").With("json", json).With("time", hwlib::NowAsEpochNano())
        .With("size", static_cast<long>(self->tree_->exec_orders.size())).Info("exec_order_view");
    self->MarkChanged();
    self->tree_->exec_orders[std::string(copy.exec_order_id)] = node;
  });
  vm.SetViewChangeListener<LmNotice>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    const LmNotice& notice = *node->commit_content;
    if (notice.source_type == hwlib::future::SourceType::KDP || self->services_.front_core->DeliveringStatusLoad()) {
      return;
    }
    self->OutputNotify(notice.kdp_error_code, notice.content, NoticeLevelWord(notice.level), "MESSAGE");
  });
  vm.SetViewChangeListener<LmBank>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    self->MarkChanged();
    self->tree_->banks[node->commit_content->id] = node;
  });
  vm.SetViewChangeListener<hwlib::future::TransferLog>(user_name_, session_id_, [weak](auto node, bool) {
    auto self = weak.lock();
    if (!self || !node->commit_content) return;
    self->MarkChanged();
    self->tree_->transfers[node->commit_content->GetKey()] = node;
  });
  views_ready_ = true;
}

void FrontSession::InitData() {
  auto& core = *services_.front_core;
  tree_->user_id = user_name_;
  tree_->trading_day = std::to_string(core.GetTradingDay());
  for (auto& node : UserNodes<LmAccount>(core, user_name_)) {
    if (node->content) tree_->accounts[std::string(node->content->currency)] = node;
  }
  for (auto& node : UserNodes<LmPosition>(core, user_name_)) {
    if (node->content) tree_->positions[node->content->Symbol()] = node;
  }
  for (auto& node : UserNodes<LmOrder>(core, user_name_)) {
    if (node->content) tree_->orders[node->content->order_id] = node;
  }
  for (auto& node : UserNodes<LmTrade>(core, user_name_)) {
    if (node->content) tree_->trades[node->content->GetKey()] = node;
  }
  for (auto& node : UserNodes<LmExecOrder>(core, user_name_)) {
    if (node->content) tree_->exec_orders[node->content->exec_order_id] = node;
  }
  if (IsSimAccount()) {
    const std::string key = hwlib::future::Bank::MakeKey(user_name_, "SIM");
    auto existing = core.GetDb()->GetReader(0)->template GetNode<LmBank>(key);
    if (!existing || !existing->content) {
      const std::string user = user_name_;
      core.InputBank(key, [user](std::shared_ptr<LmBank>& bank) {
        bank->user_key = user;
        bank->id = "SIM";
        bank->name = "模拟银行";
        bank->account = "SIM";
        bank->brch_id.clear();
      });
    }
  }
  for (auto& node : UserNodes<LmBank>(core, user_name_)) {
    if (node->content) tree_->banks[node->content->id] = node;
  }
  MarkChanged();
}

void FrontSession::SendTraderDataImd() {
  if (!data_changed_) return;
  tree_->user_id = user_name_;
  // The text is written on the way out, from the record versions published now.
  auto records = std::make_shared<const hwlib::future::kdp::UserRecords>(hwlib::future::kdp::TakeChanges(tree_.get()));
  Output(OutText([records] { return hwlib::future::kdp::MakeRtnData(*records); }));
  peek_ = false;
  data_changed_ = false;
}

void FrontSession::RunOnce() {
  SendMaxOrderVolumeReqs();
  SendHeartBeat();
  if (peek_) SendTraderDataImd();
}

void FrontSession::OnPeekMessage() {
  peek_ = true;
  // A change already waiting goes out at the end of this turn.
  if (data_changed_) Enlist();
}

void FrontSession::EndTurn() {
  if (peek_) SendTraderDataImd();
}

void FrontSession::MarkChanged() {
  data_changed_ = true;
  Enlist();
}

}  // namespace lm
