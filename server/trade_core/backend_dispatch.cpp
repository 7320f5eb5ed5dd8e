/*
 * Routes what the trading client reports for backend accounts to the proxy and real trade cores,
 * the front core and the market data service. Start hooks a handler to each record view, and a
 * handler drops records whose user key belongs to no known backend account. Orders and trades are
 * held per account until a login shows its snapshot is in, then released and followed by a ready
 * signal to the cores. Alongside this, traders are alerted to abnormal orders, at once when one is
 * announced and again on a timer.
 */
#include "trade_core/backend_dispatch.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "foundation/soft_assert.h"
#include "front_core/front_core.h"
#include "jotlog/jotlog.h"
#include "market/backend.h"
#include "market/md_service.h"
#include "model/model_future.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_paths_util.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

namespace future = hwlib::future;

constexpr auto kAlertPeriod = std::chrono::seconds(180);
constexpr char kAbnormalAlert[] =
    "当前后端账户存在异常委托未分配，请在本交易日内前往管理页面进行分配，如果本交易日未分配会影响下一日的交易";

template <typename T>
using ViewPtr = std::shared_ptr<hwlib::NodeDbView<T>>;
template <typename T>
using Node = std::shared_ptr<hwlib::ContentNode<T>>;

// Callbacks and the timer hold only weak pointers to this object, so they neither keep it alive
// nor touch it once it is gone. It must be owned by a shared_ptr before Start runs.
class BackendDispatchImpl : public BackendDispatch, public std::enable_shared_from_this<BackendDispatchImpl> {
 public:
  BackendDispatchImpl(boost::asio::io_context* io, std::shared_ptr<Backend> backend, std::shared_ptr<MdService> md,
                      std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users,
                      std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<TradeCoreProxy> proxy,
                      std::shared_ptr<TradeCoreReal> real, SessionsOfUser sessions, jotlog::Logger& logger)
      : backend_(std::move(backend)),
        md_(std::move(md)),
        front_(std::move(front)),
        users_(std::move(users)),
        modes_(std::move(modes)),
        proxy_(std::move(proxy)),
        real_(std::move(real)),
        sessions_(std::move(sessions)),
        logger_(logger.With("c3", "backend_dispatch").Clone()) {
    // A null io leaves timer_ empty; ArmTimer then does nothing and no repeated alerts are sent.
    if (io) timer_ = std::make_unique<boost::asio::steady_timer>(*io);
    if (proxy_) proxy_->SetSessionsOfUser(sessions_);
    if (real_) real_->SetSessionsOfUser(sessions_);
  }

  // Views, callbacks, subscription and timer; needs shared_from_this, so after construction.
  void Start() {
    auto api = backend_ ? backend_->Api() : nullptr;
    // Without an api Start stops here: no view is created, no callback is registered and the timer
    // is not armed.
    if (!LM_SOFT_ASSERT_TEXT(logger_, api != nullptr, "api != nullptr")) return;
    auto reader = api->GetNodeDb()->GetReader(0);
    login_view_ = reader->CreateView<future::LoginContent>(hwlib::ReuseViewKey::kLogin, true, nullptr);
    order_view_ = reader->CreateView<future::Order>(hwlib::ReuseViewKey::kOrder, true, nullptr);
    exec_view_ = reader->CreateView<future::ExecOrder>(hwlib::ReuseViewKey::kExecOrder, true, nullptr);
    trade_view_ = reader->CreateView<future::Trade>(hwlib::ReuseViewKey::kTrade, true, nullptr);
    position_view_ = reader->CreateView<future::Position>(hwlib::ReuseViewKey::kPosition, true, nullptr);
    account_view_ = reader->CreateView<future::Account>(hwlib::ReuseViewKey::kAccount, true, nullptr);
    notice_view_ = reader->CreateView<future::Notice>(nullptr, nullptr);
    bank_view_ = reader->CreateView<future::Bank>(nullptr, nullptr);
    transfer_view_ = reader->CreateView<future::TransferLog>(nullptr, nullptr);
    // One name per dispatch instance, so that a new trading day's instance replaces nothing
    // of an older one that still shares the kept views.
    const std::string name = "backend_dispatch_" + std::to_string(NextInstance());
    std::weak_ptr<BackendDispatchImpl> weak = weak_from_this();
    Register(login_view_, name, weak, &BackendDispatchImpl::OnLogin);
    Register(order_view_, name, weak, &BackendDispatchImpl::OnOrder);
    Register(exec_view_, name, weak, &BackendDispatchImpl::OnExecOrder);
    Register(trade_view_, name, weak, &BackendDispatchImpl::OnTrade);
    Register(position_view_, name, weak, &BackendDispatchImpl::OnPosition);
    Register(account_view_, name, weak, &BackendDispatchImpl::OnAccount);
    Register(notice_view_, name, weak, &BackendDispatchImpl::OnNotice);
    Register(bank_view_, name, weak, &BackendDispatchImpl::OnBank);
    Register(transfer_view_, name, weak, &BackendDispatchImpl::OnTransferLog);
    if (proxy_) {
      // Alerts as soon as the proxy core announces an abnormal order, without waiting for the
      // timer. This path does not group by account, so two announcements for one account give two
      // alerts.
      proxy_->SubscribeAbnormalOrder([weak](std::shared_ptr<AbnormalOrder> abnormal) {
        auto self = weak.lock();
        auto order = abnormal ? paths::Committed(abnormal->order) : nullptr;
        if (self && order) self->SendOrderAlert(order->UserKey());
      });
    }
    ArmTimer();
  }

  // Walks from the backend key to its account, the trader named by the account's user_name, that
  // trader's group and the group's mode config. A missing link anywhere gives -1, which the
  // dispatch methods take as "do not forward".
  int GetTradeMode(const std::string& backend_user_key) override {
    auto account = AccountOf(backend_user_key);
    if (!account || !users_ || !modes_) return -1;
    auto trader = users_->GetTrader(account->user_name);
    auto group = trader ? users_->GetGroup(trader->group_id) : nullptr;
    auto config = group ? modes_->GetTradeMode(group) : nullptr;
    return config ? config->mode : -1;
  }

  // The result says whether abnormal orders exist, not whether anybody was reached: it is true
  // even when no session was open. The timer uses it to decide on another round.
  bool CheckAbnormalOrders() override {
    if (!proxy_) return false;
    auto list = proxy_->ListAbnormalOrder();
    if (list.empty()) return false;
    std::set<std::string> alerted;
    for (auto& [id, abnormal] : list) {
      auto order = abnormal ? paths::Committed(abnormal->order) : nullptr;
      // insert() reports false for an account already seen, so each account is alerted once a
      // round. Abnormal orders on accounts 5, 5 and 7 give two alerts, one for 5 and one for 7.
      if (!order || !alerted.insert(order->UserKey()).second) continue;
      SendOrderAlert(order->UserKey());
      logger_.With("fun", "CheckAbnormalOrders").With("backend_id", order->UserKey())
          .Info("Sent notification for abnormal orders");
    }
    return true;
  }

  // Finds the group through the account's own trader, then notifies each open session of the
  // group's child traders. Deleted members and traders of type BACKEND are passed over.
  void SendOrderAlert(const std::string& backend_user_key) override {
    auto account = AccountOf(backend_user_key);
    if (!LM_SOFT_ASSERT_TEXT(logger_, account != nullptr, "ba") || !users_ || !sessions_) return;
    auto trader = users_->GetTrader(account->user_name);
    auto group = trader ? users_->GetGroup(trader->group_id) : nullptr;
    if (!group) return;
    for (auto& [id, member] : users_->GetChildTraders(group)) {
      if (!member || member->deleted || member->trader_type == TraderType::BACKEND) continue;
      for (auto& [session_id, weak] : sessions_(member->trader_name)) {
        // The session may have closed since it was listed; an expired pointer is skipped.
        auto session = weak.lock();
        if (!session) continue;
        session->OutputNotify(ABNORMAL_ORDER_ALERT, kAbnormalAlert, "INFO", "MESSAGE");
        logger_.With("fun", "SendAbnormalOrderNotification").With("trader_name", member->trader_name)
            .With("backend_id", backend_user_key).Info("Notify trader of abnormal order");
      }
    }
  }

 private:
  static int64_t NextInstance() {
    static int64_t counter = 0;
    return ++counter;
  }

  // Ties a member function to a view's commits. The lock keeps the object alive for the length of
  // the handler call; once the object is gone, the callback stays registered but does nothing.
  template <typename T>
  void Register(const ViewPtr<T>& view, const std::string& name, std::weak_ptr<BackendDispatchImpl> weak,
                void (BackendDispatchImpl::*handler)(const Node<T>&)) {
    view->AfterCommit(name, [weak, handler](const Node<T>& node, bool) {
      if (auto self = weak.lock()) ((*self).*handler)(node);
    });
  }

  // Also serves as the handlers' filter: null means there is no backend, the key does not parse as
  // an account id, or no such account exists.
  std::shared_ptr<BackendAccount> AccountOf(const std::string& backend_user_key) {
    int64_t id = 0;
    if (!backend_ || !paths::ParseAccountKey(backend_user_key, &id)) return nullptr;
    return backend_->GetBackendAccount(id);
  }

  // Each wait is one-shot, and the next is armed only after a round that found abnormal orders. A
  // round that finds none ends the repetition; orders announced later still alert through the
  // subscription made in Start.
  void ArmTimer() {
    if (!timer_) return;
    timer_->expires_after(kAlertPeriod);
    std::weak_ptr<BackendDispatchImpl> weak = weak_from_this();
    timer_->async_wait([weak](const boost::system::error_code& ec) {
      auto self = weak.lock();
      // ec is set when the wait is cancelled, which also happens when the timer is destroyed along
      // with this object.
      if (ec || !self) return;
      if (self->CheckAbnormalOrders()) self->ArmTimer();
    });
  }

  // ---- Callbacks --------------------------------------------------------------------------

  void OnLogin(const Node<future::LoginContent>& node) {
    auto login = paths::Committed(node);
    if (!login) return;
    const std::string key = login->UserKey();
    auto account = AccountOf(key);
    if (!account) return;
    // Each backend account has its own trading day: one account's new day must not clear
    // the records of another. A run's first login finds the front core's day's records (those
    // a restart restored), which the broker's snapshot then reports again in place: they are
    // cleared only when the broker is on another day.
    auto& last_day = last_trading_day_[key];
    // An empty last_day marks the account's first login in this object's life. With the front core
    // on 20261217, a first login for 20261217 keeps the records and one for 20261218 clears them;
    // after that, each login is compared with the account's own previous one.
    const std::string held_day = last_day.empty() ? std::to_string(front_->GetTradingDay()) : last_day;
    if (held_day != login->trading_day) ClearDb(*account);
    // last_day is a reference into the map, so this stores the day for the account's next login.
    last_day = login->trading_day;
    // The gateway marks the records whole once its session's snapshot's records and the answers
    // to every insert it sent over the session are in (login_flag_a: the snapshot alone), and
    // again, counting the marks (login_long), whenever that holds once more after an insert had
    // timed out. A whole record of another session or with another count is a new whole day even
    // when no state between showed (a new gateway's first records committed together).
    const bool whole =
        login->login_flag_a && login->login_flag_b && login->session_status == future::SessionStatus::LOGINED;
    const WholeMark mark{login->session_id, login->login_long};
    auto seen = whole_.find(key);
    // True only when the mark differs from the one stored. After {7, 1}, another login record with
    // {7, 1} is not new, while {7, 2} (same session, next count) and {8, 1} (another session) are.
    const bool newly_whole = whole && (seen == whole_.end() || seen->second != mark);
    if (whole) {
      whole_[key] = mark;
    } else if (seen != whole_.end()) {
      // Forgetting the mark makes the next whole state count as new even if it carries the same
      // session and count as before.
      whole_.erase(seen);
    }
    // The snapshot alone is enough to release held records; the ready signal further down needs
    // the stricter whole state.
    if (!login->login_flag_a) return;
    // Nothing takes an account out of ready_ again, so holding applies only before its first
    // complete snapshot. Later orders and trades are forwarded straight away.
    ready_.insert(key);
    // The lists are moved out and their map entries erased before anything is forwarded, so the
    // loops below walk local lists that no handler can change.
    auto orders = std::move(held_orders_[key]);
    held_orders_.erase(key);
    auto trades = std::move(held_trades_[key]);
    held_trades_.erase(key);
    // All held orders go before all held trades, whatever order they arrived in, so a core sees an
    // order ahead of the trades held with it.
    for (auto& order : orders) DispatchOrder(order);
    for (auto& trade : trades) DispatchTrade(trade);
    // The ready signal comes after the release, so the cores already have the held records when it
    // arrives. It is sent once for each new mark, not for each login commit.
    if (!newly_whole) return;
    // The proxy core is told only when the account's group is in PROXY mode; the real core is told
    // in every mode, even when no mode can be found.
    if (proxy_ && GetTradeMode(key) == static_cast<int>(TradeMode::PROXY)) proxy_->OnBackendReady(key);
    if (real_) real_->OnBackendReady(key);
  }

  void OnOrder(const Node<future::Order>& node) {
    auto order = paths::Committed(node);
    if (!order || !AccountOf(order->UserKey())) return;
    if (ready_.count(order->UserKey())) {
      DispatchOrder(node);
    } else {
      // Keeps the node, not a copy of the order; DispatchOrder reads the committed content again
      // at release. An order committed three times before the account is ready is in the list
      // three times.
      held_orders_[order->UserKey()].push_back(node);
    }
  }

  void OnTrade(const Node<future::Trade>& node) {
    auto trade = paths::Committed(node);
    if (!trade || !AccountOf(trade->UserKey())) return;
    if (ready_.count(trade->UserKey())) {
      DispatchTrade(node);
    } else {
      held_trades_[trade->UserKey()].push_back(node);
    }
  }

  // Unlike orders and trades, these are not held until the account is ready; they are forwarded on
  // arrival, provided a mode is found.
  void OnExecOrder(const Node<future::ExecOrder>& node) {
    auto exec = paths::Committed(node);
    if (!exec || !AccountOf(exec->UserKey())) return;
    const int mode = GetTradeMode(exec->UserKey());
    if (mode == -1) return;
    if (mode == static_cast<int>(TradeMode::PROXY) && proxy_) proxy_->OnBackendExecOrder(node);
    if (real_) real_->OnBackendExecOrder(node);
  }

  // The mode is looked up at dispatch, so a held order follows the mode in force at release, not
  // at arrival. In PROXY mode both cores receive it, the proxy core first; in other modes only the
  // real core does. With no mode the order is dropped, not held again.
  void DispatchOrder(const Node<future::Order>& node) {
    auto order = paths::Committed(node);
    const int mode = order ? GetTradeMode(order->UserKey()) : -1;
    if (mode == -1) return;
    if (mode == static_cast<int>(TradeMode::PROXY) && proxy_) proxy_->OnBackendOrder(node);
    if (real_) real_->OnBackendOrder(node);
  }

  void DispatchTrade(const Node<future::Trade>& node) {
    auto trade = paths::Committed(node);
    const int mode = trade ? GetTradeMode(trade->UserKey()) : -1;
    if (mode == -1) return;
    if (mode == static_cast<int>(TradeMode::PROXY) && proxy_) proxy_->OnBackendTrade(node);
    if (real_) real_->OnBackendTrade(node);
  }

  void OnPosition(const Node<future::Position>& node) {
    auto position = paths::Committed(node);
    if (!position || !AccountOf(position->UserKey())) return;
    if (real_) real_->OnBackendPosition(node);
    // Holding a position is enough to subscribe its symbol's market data, whatever the trade mode
    // and even without a real core.
    if (md_) md_->AddSubscribeSymbol(position->Symbol());
  }

  void OnAccount(const Node<future::Account>& node) {
    auto account = paths::Committed(node);
    if (!account || !AccountOf(account->UserKey())) return;
    if (real_) real_->OnBackendAccount(node);
  }

  // One backend notice becomes a separate copy for each trader whose group is configured on that
  // backend account.
  void OnNotice(const Node<future::Notice>& node) {
    auto notice = paths::Committed(node);
    if (!notice || !AccountOf(notice->UserKey()) || !users_ || !modes_) return;
    for (auto& [id, trader] : users_->GetTraderMap()) {
      if (!trader || trader->deleted) continue;
      auto group = users_->GetGroup(trader->group_id);
      auto config = group ? modes_->GetTradeMode(group) : nullptr;
      if (!config) continue;
      // In PROXY mode the BACKEND type trader gets no copy; in other modes it does.
      if (config->mode == static_cast<int>(TradeMode::PROXY) && trader->trader_type == TraderType::BACKEND) continue;
      // backend_id is a number and the user key is text, so they are compared in decimal form: 12
      // matches "12".
      if (std::to_string(config->backend_id) != notice->UserKey()) continue;
      LmNotice copy;
      static_cast<future::Notice&>(copy) = *notice;
      // The copy and its key both carry the trader's name, so copies of one notice for different
      // traders get separate records.
      copy.user_key = trader->trader_name;
      front_->InputNotice(future::Notice::MakeKey(trader->trader_name, notice->notice_id),
                          [&copy](std::shared_ptr<LmNotice> n) { *n = copy; });
    }
  }

  // Passes the bank record to the front core under the account's user_name instead of the backend
  // key. The key is taken from the copy after user_key is replaced; taking it earlier would build
  // it from the backend's record.
  void OnBank(const Node<future::Bank>& node) {
    auto bank = paths::Committed(node);
    auto account = bank ? AccountOf(bank->UserKey()) : nullptr;
    if (!account) return;
    LmBank copy;
    static_cast<future::Bank&>(copy) = *bank;
    copy.user_key = account->user_name;
    front_->InputBank(copy.GetKey(), [&copy](std::shared_ptr<LmBank>& b) { *b = copy; });
  }

  // Same renaming as for bank records, in the same order: copy, replace user_key, then take the
  // key.
  void OnTransferLog(const Node<future::TransferLog>& node) {
    auto log = paths::Committed(node);
    auto account = log ? AccountOf(log->UserKey()) : nullptr;
    if (!account) return;
    future::TransferLog copy = *log;
    copy.user_key = account->user_name;
    front_->InputTransfer(copy.GetKey(), [&copy](std::shared_ptr<future::TransferLog>& t) { *t = copy; });
  }

  // The mirrored orders and trades of another day of the account's broker leave the front core.
  void ClearDb(const BackendAccount& account) {
    // Mirrored records carry the account's user_name as their user key, so that is what is
    // matched, and is_real_account leaves the trader's other records alone.
    auto db = front_->GetDb();
    auto reader = db->GetReader(0);
    std::vector<std::string> orders;
    std::vector<std::string> trades;
    for (auto& [key, node] : reader->GetNodeMap<LmOrder>()) {
      if (node->content && node->content->is_real_account && node->content->UserKey() == account.user_name) {
        orders.emplace_back(key);
      }
    }
    for (auto& [key, node] : reader->GetNodeMap<LmTrade>()) {
      if (node->content && node->content->is_real_account && node->content->UserKey() == account.user_name) {
        trades.emplace_back(key);
      }
    }
    // Keys were gathered first, so the node maps are not changed while they are being walked. One
    // commit covers both kinds, so orders and trades leave together.
    for (const auto& key : orders) db->DeleteRecord<LmOrder>(key);
    for (const auto& key : trades) db->DeleteRecord<LmTrade>(key);
    db->CommitTransaction();
  }

  std::shared_ptr<Backend> backend_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<TradeCoreProxy> proxy_;
  std::shared_ptr<TradeCoreReal> real_;
  SessionsOfUser sessions_;
  jotlog::Logger logger_;
  std::unique_ptr<boost::asio::steady_timer> timer_;
  ViewPtr<future::LoginContent> login_view_;
  ViewPtr<future::Order> order_view_;
  ViewPtr<future::ExecOrder> exec_view_;
  ViewPtr<future::Trade> trade_view_;
  ViewPtr<future::Position> position_view_;
  ViewPtr<future::Account> account_view_;
  ViewPtr<future::Notice> notice_view_;
  ViewPtr<future::Bank> bank_view_;
  ViewPtr<future::TransferLog> transfer_view_;
  // Trading day of each backend account's latest login, by user key; empty until the first one.
  std::map<std::string, std::string> last_trading_day_;
  // Accounts whose snapshot has been seen complete; it decides between forwarding and holding.
  std::set<std::string> ready_;
  // Accounts whose session's records are whole now, and that session's mark (its id, the count).
  using WholeMark = std::pair<int64_t, int64_t>;
  std::map<std::string, WholeMark> whole_;
  // Filled only while an account is not in ready_; OnLogin empties and erases the entry on
  // release.
  std::map<std::string, std::list<Node<future::Order>>> held_orders_;
  std::map<std::string, std::list<Node<future::Trade>>> held_trades_;
};

}  // namespace

std::shared_ptr<BackendDispatch> BackendDispatch::Create(boost::asio::io_context* io, std::shared_ptr<Backend> backend,
                                                         std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front,
                                                         std::shared_ptr<UserGroupRole> users,
                                                         std::shared_ptr<TradeModeConfigManager> modes,
                                                         std::shared_ptr<TradeCoreProxy> proxy,
                                                         std::shared_ptr<TradeCoreReal> real,
                                                         SessionsOfUser sessions_of_user, jotlog::Logger& logger) {
  auto dispatch = std::make_shared<BackendDispatchImpl>(io, std::move(backend), std::move(md), std::move(front),
                                                        std::move(users), std::move(modes), std::move(proxy),
                                                        std::move(real), std::move(sessions_of_user), logger);
  // weak_from_this gives an empty pointer until a shared_ptr owns the object, so calling Start
  // from the constructor would register callbacks that never fire. The caller gets a non-null
  // object even if Start stopped early for lack of an api.
  dispatch->Start();
  return dispatch;
}

}  // namespace lm
