// The client session's money and account requests: transfers, account and bank queries,
// settlement statements and the trading account's password, mostly asked of the trading client.
#include "front/front_session.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "front/front_session_impl.h"
#include "front/kdp_user.h"
#include "market/backend.h"
#include "model/model_future_command.h"
#include "trade_core/trade_core.h"
#include "trading_client/jr_api.h"
#include "users/user_group_role.h"

namespace lm {

using namespace front_session;

// Answers from the front core's own account records, so no request goes to the trading client. The
// records are put into tree_, and SendTraderDataImd later sends that tree and empties it, which is
// why the user id and trading day are written again on each query.
void FrontSession::OnReqQryAccount() {
  if (!is_login_) {
    OutputNotify(QUERY_ACCOUNT_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(QUERY_ACCOUNT_FAILED, static_cast<int>(InterfaceType::QueryAccountInfo))) return;
  tree_->user_id = user_name_;
  tree_->trading_day = std::to_string(services_.front_core->GetTradingDay());
  tree_->trade_more_data = false;
  // Accounts are keyed by currency: a second record with the same currency replaces the first in
  // the tree. Nodes without content are skipped because the key is read from the content.
  for (auto& node : UserNodes<LmAccount>(*services_.front_core, user_name_)) {
    if (node->content) tree_->accounts[std::string(node->content->currency)] = node;
  }
  MarkChanged();
  SendHeartBeat();
  // With a "peek_message" pending the tree goes out within this call; otherwise it stays marked as
  // changed until the client peeks.
  if (peek_) SendTraderDataImd();
}

// Takes one of two routes after the login and rate checks. A simulated trader's banks come
// straight from the front core into the tree; any other trader's are asked of the trading client
// under the id of the backend account with the same name.
void FrontSession::OnReqQryAccountRegister() {
  if (!is_login_) {
    OutputNotify(QUERY_BANK_FAILED, "", "WARNING", "MESSAGE");
    return;
  }
  if (!AllowRequest(QUERY_BANK_FAILED, static_cast<int>(InterfaceType::QueryAccountRegister))) return;
  if (IsSimAccount()) {
    for (auto& node : UserNodes<LmBank>(*services_.front_core, user_name_)) {
      if (node->content) tree_->banks[node->content->id] = node;
    }
    MarkChanged();
    SendHeartBeat();
    if (peek_) SendTraderDataImd();
    return;
  }
  auto account = BackendAccountNamed(user_name_);
  if (!account) {
    OutputNotify(QUERY_BANK_FAILED, "账户不存在", "INFO", "MESSAGE");
    return;
  }
  // The trading client is keyed by the account's decimal id, not by the user name. With a null
  // done the chain reports only its failures from here.
  QueryBankInfoCallback(std::to_string(account->id), nullptr);
}

// Runs two requests in sequence: the account registrations first, then, only if that result code
// is 0, the contract banks. done runs after both succeed; a failure at either step sends its own
// notice and ends the chain.
void FrontSession::QueryBankInfoCallback(const std::string& key, std::function<void()> done) {
  auto api = TradingClient();
  if (!api) {
    OutputNotify(QUERY_BANK_FAILED, "查询银期签约关系失败", "WARNING", "MESSAGE");
    return;
  }
  std::weak_ptr<FrontSession> weak = weak_from_this();
  auto first = std::make_shared<hwlib::future::QueryAccountregister>(key);
  // The callback holds only a weak reference, so a waiting reply does not keep a closed session
  // alive. It holds api by shared pointer because the second request is sent through it.
  api->AsyncRequest<hwlib::future::QueryAccountregister>(
      first, [weak, key, api, done = std::move(done)](std::shared_ptr<hwlib::future::QueryAccountregister> cmd) {
        auto self = weak.lock();
        if (!self) return;
        if (cmd->result_code != 0) {
          self->OutputNotify(QUERY_BANK_FAILED, "查询银期签约关系失败", "WARNING", "MESSAGE");
          return;
        }
        auto second = std::make_shared<hwlib::future::QueryContractBank>(key);
        api->AsyncRequest<hwlib::future::QueryContractBank>(
            second, [weak, done](std::shared_ptr<hwlib::future::QueryContractBank> bank) {
              // The session is locked again because it may have been freed between the first reply
              // and this one.
              auto self = weak.lock();
              if (!self) return;
              if (bank->result_code != 0) {
                self->OutputNotify(QUERY_BANK_FAILED, "查询签约银行失败", "WARNING", "MESSAGE");
              } else if (done) {
                done();
              }
            });
      });
}

// Checks run from the session outwards: login, core status, rate limit, trader, then amount. Only
// a request passing all of them reaches the trade core, whose answer comes back through the
// callback as a success or failure notice.
void FrontSession::OnClientReqTransfer(const hwlib::future::TransferMoney& transfer) {
  if (!is_login_) {
    OutputNotify(TRANSFER_BEFORE_LOGIN, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (services_.front_core->GetStatus() != CoreStatus::TRADING) {
    OutputNotify(TRANSFER_FAILED, "当前状态不能出入金", "WARNING", "MESSAGE");
    return;
  }
  if (!AllowRequest(TRANSFER_FAILED, static_cast<int>(InterfaceType::TransferMoney))) return;
  if (!services_.users->GetTrader(user_name_)) {
    OutputNotify(TRANSFER_FAILED, "用户不存在", "WARNING", "MESSAGE");
    return;
  }
  // NaN compares unequal to 0 and so passes this test; the finite check that follows is what stops
  // it. Both are needed.
  if (transfer.amount == 0) {
    OutputNotify(TRANSFER_FAILED, "金额不能为0", "WARNING", "MESSAGE");
    return;
  }
  // A missing or non-numeric amount reads as NaN: no amount of money at all.
  if (!std::isfinite(transfer.amount)) {
    OutputNotify(TRANSFER_FAILED, "金额无效", "WARNING", "MESSAGE");
    return;
  }
  hwlib::future::TransferMoney money = transfer;
  // The owner is always the logged-in user, whatever user key the client's message carried.
  money.user_key = user_name_;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  services_.trade_core->TransferMoney(money, this, [weak](bool ok) {
    auto self = weak.lock();
    if (!self) return;
    if (ok) {
      self->OutputNotify(TRANSFER_SUCCESS, "银期转账成功", "INFO", "MESSAGE");
    } else {
      self->OutputNotify(TRANSFER_FAILED, "转账失败", "WARNING", "MESSAGE");
    }
  });
}

// Changes the caller's query in place, setting its user key to the logged-in user. The answer is
// not sent as a message of its own: it joins the user data tree and leaves with the next diff.
void FrontSession::OnReqQryTransferSerial(hwlib::future::QueryTransferLog& query) {
  if (!is_login_) {
    OutputNotify(QUERY_TRANSFER_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(QUERY_TRANSFER_FAILED, static_cast<int>(InterfaceType::QueryTransferLog))) return;
  query.user_key = user_name_;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  services_.trade_core->ReqQryTransferSerial(query, this, [weak](TradeCore::TransferLogs& logs) {
    auto self = weak.lock();
    if (!self) return;
    for (auto& node : logs) {
      if (!node || !node->content) continue;
      // Keyed by the transfer's own key, so repeating the query replaces entries instead of
      // doubling them. An empty answer marks nothing as changed.
      self->tree_->transfers[node->content->GetKey()] = node;
      self->MarkChanged();
    }
  });
}

// The request's fields are ignored: what is confirmed depends only on the backend account found
// for the session's user.
void FrontSession::OnReqConfirmSettlement(const hwlib::future::ConfirmSettlementInfo&) {
  if (!is_login_) {
    OutputNotify(CONFIRM_SETTLEMENT, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(CONFIRM_SETTLEMENT, static_cast<int>(InterfaceType::ConfirmSettlementInfo))) return;
  std::string reason;
  // Login was checked above, so an empty key here means that no backend account has the user's
  // name.
  std::string key = GetUserKey(&reason);
  if (key.empty()) {
    OutputNotify(CONFIRM_SETTLEMENT, reason, "INFO", "MESSAGE");
    return;
  }
  auto api = TradingClient();
  if (!api) {
    OutputNotify(CONFIRM_SETTLEMENT, "结算单确认发送失败", "WARNING", "MESSAGE");
    return;
  }
  std::weak_ptr<FrontSession> weak = weak_from_this();
  api->AsyncRequest<hwlib::future::ConfirmSettlementInfo>(
      std::make_shared<hwlib::future::ConfirmSettlementInfo>(key),
      [weak](std::shared_ptr<hwlib::future::ConfirmSettlementInfo> cmd) {
        auto self = weak.lock();
        if (!self || !cmd->IsFinished()) return;
        // Told by its result: a refused confirmation is not reported as sent.
        if (cmd->result_code == 0) {
          self->OutputNotify(CONFIRM_SETTLEMENT, "结算单确认发送成功", "INFO", "MESSAGE");
        } else {
          self->OutputNotify(CONFIRM_SETTLEMENT, "结算单确认发送失败", "WARNING", "MESSAGE");
        }
      });
}

// Needs both a trader and a backend account of the same name. Front traders are turned away before
// the backend lookup, and the statement itself arrives later in the callback.
void FrontSession::OnQuerySettlement(const hwlib::future::QuerySettlementInfo& request) {
  if (!is_login_) {
    OutputNotify(QUERY_SETTLEMENT_FAILED, kNotLogin, "INFO", "MESSAGE");
    return;
  }
  if (!AllowRequest(QUERY_SETTLEMENT_FAILED, static_cast<int>(InterfaceType::QuerySettlementInfo))) return;
  auto trader = services_.users->GetTrader(user_name_);
  if (!trader) {
    OutputNotify(QUERY_SETTLEMENT_FAILED, "账户不存在", "INFO", "MESSAGE");
    return;
  }
  if (trader->trader_type == TraderType::FRONT) {
    OutputNotify(QUERY_SETTLEMENT_FAILED, "前端账户暂不支持查询结算单", "INFO", "MESSAGE");
    return;
  }
  auto account = BackendAccountNamed(user_name_);
  if (!account) {
    OutputNotify(QUERY_SETTLEMENT_FAILED, "后端账户不存在", "INFO", "MESSAGE");
    return;
  }
  auto api = TradingClient();
  if (!api) {
    OutputNotify(QUERY_SETTLEMENT_FAILED, "未查询到结算单信息", "INFO", "MESSAGE");
    return;
  }
  auto cmd = std::make_shared<hwlib::future::QuerySettlementInfo>(std::to_string(account->id));
  cmd->trading_day = request.trading_day;
  // Copied for the callback, which may run after request is gone and needs the day for the reply
  // message.
  const std::string day_text = request.trading_day;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  api->AsyncRequest<hwlib::future::QuerySettlementInfo>(
      cmd, [weak, day_text](std::shared_ptr<hwlib::future::QuerySettlementInfo> done) {
        auto self = weak.lock();
        if (!self || !done->IsFinished()) return;
        // The statement text travels in result_msg, so an empty one means there is nothing to show
        // even when the result code is 0.
        if (done->result_code != 0 || done->result_msg.empty()) {
          self->OutputNotify(QUERY_SETTLEMENT_FAILED, "未查询到结算单信息", "INFO", "MESSAGE");
          return;
        }
        // Stays 0 when the text does not start with a number. "20240105" gives 20240105, while
        // "2024-01-05" stops at the first dash and gives 2024.
        int day = 0;
        std::from_chars(day_text.data(), day_text.data() + day_text.size(), day);
        self->SendHisSettlementInfo(day, done->result_msg);
      });
}

void FrontSession::SendHisSettlementInfo(int trading_day, const std::string& statement) {
  rapidjson::Document doc;
  auto& a = doc.GetAllocator();
  doc.SetObject();
  doc.AddMember("aid", "qry_settlement_info", a);
  doc.AddMember("trading_day", trading_day, a);
  doc.AddMember("user_name", rapidjson::Value(user_name_.c_str(), a), a);
  // Built with an explicit length, so a zero byte inside the statement does not cut it short.
  doc.AddMember("settlement_info",
                rapidjson::Value(statement.data(), static_cast<rapidjson::SizeType>(statement.size()), a), a);
  Output(ToText(doc));
}

// GetUserKey also serves as the login check here: before login it returns an empty key and fills
// reason with the text for the notice.
void FrontSession::OnChangeTradingAccountPassword(const hwlib::future::ChangePassword& request) {
  std::string reason;
  std::string key = GetUserKey(&reason);
  if (key.empty()) {
    OutputNotify(CHANGE_ACCOUNT_PASSWORD_FAILED, reason, "INFO", "MESSAGE");
    return;
  }
  // Asks the trade core directly instead of the session's own AllowRequest, which closes the
  // session on refusal. Here a refusal only sends a notice and the connection stays open.
  if (!services_.trade_core->AllowRequest(user_name_, session_id_, InterfaceType::ChangePassword)) {
    OutputNotify(CHANGE_ACCOUNT_PASSWORD_FAILED, kTooFrequent, "INFO", "MESSAGE");
    return;
  }
  auto api = TradingClient();
  if (!api) {
    OutputNotify(CHANGE_ACCOUNT_PASSWORD_FAILED, "修改资金密码发送失败", "INFO", "MESSAGE");
    return;
  }
  auto cmd = std::make_shared<hwlib::future::ChangePassword>(key);
  // Selects the password used for transfers; the trader's login password is changed by
  // OnChangePassword.
  cmd->password_type = hwlib::future::PasswordType::TRANSFER;
  cmd->old_password = request.old_password;
  cmd->new_password = request.new_password;
  std::weak_ptr<FrontSession> weak = weak_from_this();
  api->AsyncRequest<hwlib::future::ChangePassword>(cmd, [weak](std::shared_ptr<hwlib::future::ChangePassword> done) {
    auto self = weak.lock();
    if (!self) return;
    if (done->result_code != 0) {
      self->OutputNotify(CHANGE_ACCOUNT_PASSWORD_FAILED, "修改资金密码发送失败", "INFO", "MESSAGE");
    } else {
      self->OutputNotify(CHANGE_ACCOUNT_PASSWORD_SENT, "修改资金密码发送成功", "INFO", "MESSAGE");
    }
  });
}

}  // namespace lm
