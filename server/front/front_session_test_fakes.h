// Test-only stand-ins for the client sessions' surroundings: a transport connection that keeps
// what is sent, a trade core that records the calls it gets, a backend with a trading client
// whose completions the test runs, and trade modes set per group.
#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "market/backend.h"
#include "market/backend_test_accounts.h"
#include "model/model_future_command.h"
#include "rates/trade_mode.h"
#include "trade_core/trade_core.h"
#include "trading_client/jr_api.h"
#include "websocket/websocket_server.h"

namespace lm::front_test {

class FakeConnection : public hwlib::WebsocketSession {
 public:
  explicit FakeConnection(std::string remote = "127.0.0.1:50000") : remote_(std::move(remote)) {
    headers_["User-Agent"] = "test-agent";
  }
  const std::string& RemoteEndpoint() const override { return remote_; }
  const std::map<std::string, std::string>& RequestHeaders() const override { return headers_; }
  void SendText(const std::string& text) override {
    if (!closed) sent.push_back(text);
  }
  void Close() override { closed = true; }

  // The sent messages parsed; NaN allowed.
  std::vector<std::shared_ptr<rapidjson::Document>> Parsed() const {
    std::vector<std::shared_ptr<rapidjson::Document>> out;
    for (const auto& text : sent) {
      auto d = std::make_shared<rapidjson::Document>();
      d->Parse<rapidjson::kParseNanAndInfFlag>(text.c_str());
      out.push_back(d);
    }
    return out;
  }

  std::vector<std::string> sent;
  bool closed = false;

 private:
  std::string remote_;
  std::map<std::string, std::string> headers_;
};

class FakeTradeModes : public TradeModeConfigManager {
 public:
  std::shared_ptr<TradeModeConfig> GetTradeMode(std::shared_ptr<Group> group) override {
    if (!group) return nullptr;
    auto it = modes.find(group->id);
    return it == modes.end() ? nullptr : it->second;
  }
  std::shared_ptr<TradeModeConfig> SetTradeMode(std::shared_ptr<Group> group, int mode, long backend_id, long,
                                                std::string*) override {
    auto config = std::make_shared<TradeModeConfig>();
    config->group_id = group->id;
    config->mode = mode;
    config->backend_id = backend_id;
    modes[group->id] = config;
    return config;
  }
  TradeModeMap GetTradeModeMap() override { return {}; }
  bool Loaded(std::string*) const override { return true; }

  std::map<long, std::shared_ptr<TradeModeConfig>> modes;
};

// Records what the session hands over; answers are set by the test.
class FakeTradeCore : public TradeCore {
 public:
  int ReqLogin(const hwlib::future::kdp::KdpReqLogin& login, std::string& message) override {
    logins.push_back(login.user_name);
    auto it = passwords.find(login.user_name);
    if (it == passwords.end() || it->second != login.password) {
      message = "用户名或密码错误";
      return LOGIN_WRONG_PASSWORD;
    }
    contexts[login.user_name] = std::make_shared<hwlib::future::kdp::KdpReqLogin>(login);
    return LOGIN_SUCCESS;
  }
  // Takes the verdict as it comes (the real trade core's use of it is tested there).
  int ReqLoginChecked(const hwlib::future::kdp::KdpReqLogin& login, std::string& message,
                      const CheckedPassword& checked) override {
    verdicts.push_back(checked);
    logins.push_back(login.user_name);
    if (!checked.valid) {
      message = "用户名或密码错误";
      return LOGIN_WRONG_PASSWORD;
    }
    contexts[login.user_name] = std::make_shared<hwlib::future::kdp::KdpReqLogin>(login);
    return LOGIN_SUCCESS;
  }
  void ReqInsertOrder(const hwlib::future::InsertOrder& order, FrontSessionBase*, bool skip_checks,
                      Done) override {
    orders.push_back(order);
    skipped_checks = skipped_checks || skip_checks;
    if (on_order) on_order(order);
  }
  void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, FrontSessionBase*, bool, Done) override {
    exec_orders.push_back(exec);
  }
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                         std::function<void(const hwlib::future::kdp::PreInsertOrder&)> answer) override {
    pre_inserts.push_back(pre);
    pre_answers.push_back(std::move(answer));
    if (on_pre_insert) on_pre_insert();
  }
  void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase*, Done) override {
    cancels.push_back(cancel.order_id);
  }
  void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase*, Done) override {
    cancels.push_back(cancel.exec_order_id);
  }
  void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase*, Done completion) override {
    transfers.push_back(money);
    transfer_done = std::move(completion);
  }
  void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase*,
                            std::function<void(TransferLogs&)> result) override {
    transfer_queries.push_back(query.user_key);
    transfer_result = std::move(result);
  }
  std::map<int64_t, std::shared_ptr<AbnormalOrder>> ListAbnormalOrder() override { return {}; }
  void SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)>) override {}
  bool ResolveAbnormalOrderToProxy(std::shared_ptr<AbnormalOrder>, const std::string&, std::string*) override {
    return false;
  }
  std::shared_ptr<RiskControlRuleManager> GetRiskControlRuleManager() override { return nullptr; }
  std::shared_ptr<TradeModeConfigManager> GetTradeModeConfigManager() override { return modes; }
  bool SetSelfTradeRule(const SelfTradeRule&, std::string*) override { return false; }
  SelfTradeRule GetSelfTradeRule() override { return {}; }
  void RegisterSession(const std::string& user_key, int64_t session_id,
                       std::shared_ptr<FrontSessionBase> session) override {
    sessions[user_key][session_id] = session;
  }
  void UnRegisterSession(const std::string& user_key, int64_t session_id) override {
    sessions[user_key].erase(session_id);
    ++unregistered;
  }
  bool IsSessionLogin(const std::string& user_key, int64_t session_id) override {
    return sessions[user_key].count(session_id) > 0;
  }
  std::shared_ptr<hwlib::future::kdp::KdpReqLogin> GetLoginContext(const std::string& user_name) override {
    auto it = contexts.find(user_name);
    return it == contexts.end() ? nullptr : it->second;
  }
  SessionMap GetAliveSessions(const std::string& user_key) override { return sessions[user_key]; }
  bool InsertConditionOrder(const std::string&, hwlib::future::InsertOrder&, CommandDone) override { return false; }
  void CancelConditionOrder(const std::string&, const std::string&, CommandDone) override {}
  bool AllowRequest(const std::string&, int64_t, InterfaceType type) override {
    rate_checks.push_back(type);
    return allow;
  }
  bool UpdateRateLimit(InterfaceType, int, int, std::string*) override { return false; }
  void ClearSessionRateLimit(int32_t) override {}
  void ResetLocalOrderSeq() override {}

  std::shared_ptr<FakeTradeModes> modes = std::make_shared<FakeTradeModes>();
  std::map<std::string, std::string> passwords;
  std::map<std::string, std::shared_ptr<hwlib::future::kdp::KdpReqLogin>> contexts;
  std::vector<std::string> logins;
  std::vector<CheckedPassword> verdicts;
  std::function<void()> on_pre_insert;  // called after each pre-insert query (tests over sockets)
  std::vector<hwlib::future::InsertOrder> orders;
  std::function<void(const hwlib::future::InsertOrder&)> on_order;  // after each order is kept
  std::vector<hwlib::future::InsertExecOrder> exec_orders;
  std::vector<hwlib::future::kdp::PreInsertOrder> pre_inserts;
  std::vector<std::function<void(const hwlib::future::kdp::PreInsertOrder&)>> pre_answers;
  std::vector<std::string> cancels;
  std::vector<hwlib::future::TransferMoney> transfers;
  Done transfer_done;
  std::vector<std::string> transfer_queries;
  std::function<void(TransferLogs&)> transfer_result;
  std::map<std::string, SessionMap> sessions;
  std::vector<InterfaceType> rate_checks;
  bool allow = true;
  bool skipped_checks = false;
  int unregistered = 0;
};

// A trading client whose queued commands the test finishes by hand.
class FakeJrApi : public hwlib::JrApi {
 public:
  void RunOnce(int) override {}
  std::shared_ptr<hwlib::TradingNodeDb> GetNodeDb() override { return nullptr; }
  void Send(std::shared_ptr<hwlib::UserCommand> command) override { queued.push_back({command, nullptr}); }
  void Request(std::shared_ptr<hwlib::UserCommand> command, Completion completion) override {
    queued.push_back({std::move(command), std::move(completion)});
  }
  std::shared_ptr<hwlib::md::QuoteSubscriber> GetQuoteSubscriber() override { return nullptr; }
  void SetGatewayLink(std::shared_ptr<hwlib::GatewayLink>) override {}
  void CleanUp() override {}

  // Finishes the oldest queued command with the result; returns it.
  std::shared_ptr<hwlib::UserCommand> Finish(int32_t result_code, const std::string& result_msg = "") {
    auto [command, completion] = queued.front();
    queued.erase(queued.begin());
    command->status = hwlib::UserCommand::FINISHED;
    command->result_code = result_code;
    command->result_msg = result_msg;
    if (completion) completion(command);
    return command;
  }

  std::vector<std::pair<std::shared_ptr<hwlib::UserCommand>, Completion>> queued;
};

class FakeBackend : public lm::testing::ListedAccountsBackend {
 public:
  std::shared_ptr<hwlib::JrApi> Api() override { return api; }
  std::shared_ptr<BackendServer> GetBackendServer(long id) override {
    auto server = ListedAccountsBackend::GetBackendServer(id);
    server->broker = "远山期货";
    return server;
  }
  bool UpdateBackendAccount(std::shared_ptr<BackendAccount> account, const BackendAccount& values, std::string*,
                            bool) override {
    *account = values;
    return true;
  }

  std::shared_ptr<FakeJrApi> api = std::make_shared<FakeJrApi>();
};

}  // namespace lm::front_test
