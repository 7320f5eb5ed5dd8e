// Test fakes of the facade's tests: the broker back end (outside platform), the execution
// paths and risk control (not built yet), and a session that records its notices.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db_tables/service_tables.h"
#include "foundation/config.h"
#include "jotlog/journal_file.h"
#include "journal/journal_writer.h"
#include "market/backend.h"
#include "market/backend_test_accounts.h"
#include "model/model_future_command.h"
#include "trade_core/order_risk_rules.h"
#include "trade_core/trade_core_impl.h"
#include "trade_core/trade_paths.h"
#include "users/user_group_role.h"

namespace lm::facade_test {

// The process's journal on a full disk: once built, a commit fails (jotlog::JournalFailed) until
// Mend; gone with the object.
class DiskFullJournal {
 public:
  // Leaves the object in the failed state a test starts from: the journal is open and installed
  // process-wide, with one record still waiting after a refused commit. The process id in the path
  // keeps parallel test processes apart; two objects alive in one process need different names.
  explicit DiskFullJournal(const std::string& name)
      : path_(::testing::TempDir() + name + "_" + std::to_string(::getpid())), journal_(UnitEndLine) {
    // Clears a file left by an earlier process that had the same id. The result is ignored because
    // a missing file is the normal case.
    std::remove(path_.c_str());
    std::string error;
    EXPECT_TRUE(journal_.Open(path_, false, &error)) << error;
    // The lambda captures this and reads disk_full_ on every write, so Mend changes the outcome
    // without installing another writer. The object must therefore stay at its address while the
    // journal can write.
    journal_.SetWriter([this](int fd, const char* data, size_t n, off_t offset) -> ssize_t {
      if (!disk_full_) return pwrite(fd, data, n, offset);
      // Follows pwrite's failure contract: errno is set first, then -1 is returned, so the journal
      // sees what a real full disk would give.
      errno = ENOSPC;
      return -1;
    });
    jotlog::SetJournal(&journal_);
    jotlog::Logger().Journal("a record");
    // Needs the record logged just above: with something to write, the commit reaches the writer
    // and is refused.
    EXPECT_FALSE(journal_.Commit(&error));
  }
  // The process-wide pointer is cleared before the journal closes, so later logging cannot reach a
  // closed or destroyed object. It is set to null, not back to a journal installed earlier, so
  // these objects do not nest.
  ~DiskFullJournal() {
    jotlog::SetJournal(nullptr);
    journal_.Close();
    std::remove(path_.c_str());
  }
  // Room on the disk again: the pending unit is written.
  void Mend() {
    // Must come before the commit, otherwise the writer would refuse the pending unit again.
    disk_full_ = false;
    std::string error;
    EXPECT_TRUE(journal_.Commit(&error)) << error;
  }

 private:
  std::string path_;
  jotlog::JournalFile journal_;
  bool disk_full_ = true;
};

// One shape for both kinds of session message. The two defaulted members let a plain notice be
// built from code and content alone, so empty keys are what a plain notice shows.
struct Notice {
  int32_t code;
  std::string content;
  std::string record_key = {};  // the refused insert's record it names, if any
  std::string id = {};          // the order (exercise order) it names, if any
};

class RecordingSession : public FrontSessionBase {
 public:
  void OutputNotify(int32_t code, const std::string& content, const char*, const char*) override {
    notices.push_back({code, content});
  }
  // Goes into the same vector as plain notices, so a test can check the order in which both kinds
  // arrived.
  void OutputRefusal(int32_t code, const std::string& content, const std::string& record_key,
                     const std::string& id) override {
    notices.push_back({code, content, record_key, id});
  }
  std::vector<Notice> notices;
};

class FakeBackend : public lm::testing::ListedAccountsBackend {
 public:
  FakeBackend() {
    auto server = std::make_shared<BackendServer>();
    server->id = 7;
    server->broker = "远山期货";
    server->seat = "主席";
    server->channel = "电信";
    // The map key has to equal the server's id, since GetBackendServer looks up by key and does
    // not compare the id field.
    servers[7] = server;
    // ProcessLmModeLogin compares this text: "CTP" makes the login context's back end CTP, while
    // another value leaves the one the login carried.
    broker_seat.backend = "CTP";
    // Points into this same object, so a copied fake would still refer to the original's seat.
    endpoint.seat = &broker_seat;
  }

  // An account whose server_name is not "seat-known" gets null, and an LM login through it
  // succeeds with the context's back end left INVALID. The returned pointer is valid as long as
  // the fake.
  const SeatEndpoint* GetBrokerSeatEndpoint(const std::string& server_name) override {
    return server_name == "seat-known" ? &endpoint : nullptr;
  }
  // LM login calls this before it looks up the seat, so an entry appears here even for an account
  // whose seat is unknown.
  void SubmitTraderSystemInfo(std::shared_ptr<BackendAccount> account, std::shared_ptr<UserSystemInfo> info) override {
    submitted.emplace_back(account, info);
  }
  std::shared_ptr<BackendServer> GetBackendServer(long id) override {
    auto it = servers.find(id);
    return it == servers.end() ? nullptr : it->second;
  }

  std::map<long, std::shared_ptr<BackendServer>> servers;
  std::vector<std::pair<std::shared_ptr<BackendAccount>, std::shared_ptr<UserSystemInfo>>> submitted;
  BrokerSeat broker_seat;
  SeatEndpoint endpoint;
};

// Records which requests the routing hands to the simulated path; the simulated path's own
// behaviour is exercised with the real one in trade_core_facade_sim_test.cpp.
class FakeSimPath : public SimPath {
 public:
  // Completes with success before returning. The id is recorded first, so a completion that
  // inspects orders already finds it.
  void ReqInsertOrder(const hwlib::future::InsertOrder& order, TradeCore::Done completion) override {
    orders.push_back(order.order_id);
    if (completion) completion(true);
  }
  void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, TradeCore::Done completion) override {
    cancels.push_back(cancel.order_id);
    if (completion) completion(true);
  }
  // Answers at once with the request unchanged; answer is called without a check and so must not
  // be empty.
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                         std::shared_ptr<const hwlib::md::Instrument>,
                         std::function<void(const hwlib::future::kdp::PreInsertOrder&)> answer) override {
    answer(pre);
  }
  // Records the user key only and leaves the completion uncalled, so a test checks transfers
  // instead of waiting for a result.
  void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase*, TradeCore::Done) override {
    transfers.push_back(money.user_key);
  }
  void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase*,
                            std::function<void(TradeCore::TransferLogs&)>) override {
    transfer_queries.push_back(query.user_key);
  }
  // Refuses without writing a reason, so a relay-mode login of an unknown trader ends in
  // LOGIN_FAILED; tests of a successful one need the trader to exist beforehand.
  bool RegisterSimAccount(const hwlib::future::kdp::KdpReqLogin&, const std::string&, std::string*) override {
    return false;
  }
  // Relay-mode login reaches this only after the password matched, so a refused login adds no
  // entry.
  void LoadUserData(const std::string& user_key) override { loaded.push_back(user_key); }

  std::vector<std::string> orders, cancels, transfers, transfer_queries, loaded;
};

// Both broker-backed paths: records the calls and accepts every order.
class FakeBrokerPaths : public TradeCoreProxy, public TradeCoreReal {
 public:
  using Done = TradeCoreProxy::Done;
  using CommandDone = TradeCoreProxy::CommandDone;
  using PreAnswer = TradeCoreProxy::PreAnswer;

  bool Loaded(std::string*) const override { return true; }
  // The backend id parameter separates this overload from the real path's. Order "A1" with backend
  // 7 is recorded as "proxy insert A1 via 7", which shows both the chosen path and the id it was
  // given.
  void ReqInsertOrder(const hwlib::future::InsertOrder& order, int64_t backend_id, Done) override {
    calls.push_back("proxy insert " + order.order_id + " via " + std::to_string(backend_id));
  }
  void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, int64_t, Done) override {
    calls.push_back("proxy exec " + exec.exec_order_id);
  }
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre, std::shared_ptr<const hwlib::md::Instrument>,
                         int64_t, PreAnswer answer) override {
    calls.push_back("proxy pre");
    answer(pre);
  }
  void ReqInsertConditionOrder(const hwlib::future::InsertOrder& order, int64_t, CommandDone) override {
    calls.push_back("proxy condition " + order.order_id);
  }
  std::map<int64_t, std::shared_ptr<AbnormalOrder>> ListAbnormalOrder() override { return {}; }
  void SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)>) override {}
  bool ResolveAbnormalOrder(std::shared_ptr<AbnormalOrder>, const std::string&, std::string*) override {
    return false;
  }

  // Without a backend id this is the real path's overload; the "real" prefix is what tells the two
  // routes apart in calls. The completion is not invoked.
  void ReqInsertOrder(const hwlib::future::InsertOrder& order, Done) override {
    calls.push_back("real insert " + order.order_id);
  }
  void ReqInsertExecOrder(const hwlib::future::InsertExecOrder& exec, Done) override {
    calls.push_back("real exec " + exec.exec_order_id);
  }
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre, std::shared_ptr<const hwlib::md::Instrument>,
                         PreAnswer answer) override {
    calls.push_back("real pre");
    answer(pre);
  }
  void TransferMoney(const hwlib::future::TransferMoney&, FrontSessionBase*, Done) override {
    calls.push_back("real transfer");
  }
  void ReqQryTransferSerial(const hwlib::future::QueryTransferLog&, FrontSessionBase*) override {
    calls.push_back("real transfer query");
  }
  void ReqInsertConditionOrder(const hwlib::future::InsertOrder& order, CommandDone) override {
    calls.push_back("real condition " + order.order_id);
  }

  // Shared by both paths.
  void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, FrontSessionBase*, Done) override {
    // No path prefix here: one override serves both bases, so the text cannot show which path the
    // cancel came through.
    calls.push_back("cancel " + cancel.order_id);
  }
  void ReqCancelExecOrder(const hwlib::future::CancelExecOrder& cancel, FrontSessionBase*, Done) override {
    calls.push_back("cancel exec " + cancel.exec_order_id);
  }
  void CancelConditionOrder(const std::string&, const std::string& order_id, CommandDone) override {
    calls.push_back("cancel condition " + order_id);
  }

  // The backend update dispatch is not part of these tests.
  void OnBackendOrder(const TradeCoreProxy::OrderNode&) override {}
  void OnBackendTrade(const TradeCoreProxy::TradeNode&) override {}
  void OnBackendExecOrder(const TradeCoreProxy::ExecOrderNode&) override {}
  void OnBackendReady(const std::string&) override {}
  void OnBackendAccount(const TradeCoreReal::AccountNode&) override {}
  void OnBackendPosition(const TradeCoreReal::PositionNode&) override {}
  void SetSessionsOfUser(SessionsOfUser) override {}

  // A single list for both paths and all recorded kinds, so relative order can be compared across
  // them.
  std::vector<std::string> calls;
};

// Risk control stand-in: a fixed rule map and a fixed answer per rule id.
class FakeRiskRules : public OrderRiskRules {
 public:
  // The group is ignored: whichever group is asked for, the same rules come back.
  RuleMap GetRiskControlRuleMap(std::shared_ptr<Group>) override { return rules; }
  void PrepareOrder(const hwlib::future::InsertOrder&, long group_id) override { prepared_groups.push_back(group_id); }
  void SetBackendAccount(std::shared_ptr<BackendAccount> account) override { backend_set.push_back(account); }
  bool EvalBooleanExpression(const std::string&, long rule_id) override {
    evaluated.push_back(rule_id);
    // An id absent from fires is inserted as false, so a rule stays silent unless the test sets
    // it. The expression text plays no part.
    return fires[rule_id];
  }
  // The attempt is recorded even when the turn is denied. With cooling_down set, a call for
  // channel 3 and rule 5 adds {3, 5} and returns false.
  bool TakeNoticeTurn(long channel_id, long rule_id) override {
    notice_turns.emplace_back(channel_id, rule_id);
    return !cooling_down;
  }

  RuleMap rules;
  std::map<long, bool> fires;
  std::vector<long> prepared_groups;
  std::vector<long> evaluated;
  std::vector<std::shared_ptr<BackendAccount>> backend_set;
  std::vector<std::pair<long, long>> notice_turns;
  // One switch for every channel and rule, not a timer: it holds until the test changes it.
  bool cooling_down = false;
};

}  // namespace lm::facade_test
