// Surroundings of the condition-order tests: a temporary data directory, a trade core that
// records the orders and cancels it is handed (completed by the test), client sessions that
// record what they are sent, market data whose quotes the test sets, and a real front core
// for the positions and orders a close looks at.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "condition_order/condition_order_user_task.h"
#include "front_core/front_core.h"
#include "front_core/front_core_db.h"
#include "front_core/front_core_test_fakes.h"
#include "jotlog/jotlog.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
#include "trading_client/trading_node_db.h"
#include "trade_core/trade_core.h"

namespace lm::co_testing {

// Keeps three channels apart, each in arrival order, so a test can tell a coded notice from a
// whole message or a device push. Nothing is cleared between steps; a test that counts the answers
// to one request clears the vector first.
class RecordingSession : public FrontSessionBase {
 public:
  struct Notice {
    int32_t code;
    std::string content;
    std::string level;
  };
  // The level is copied into a string, so it must not be null; the last argument is dropped and
  // cannot be checked.
  void OutputNotify(int32_t code, const std::string& content, const char* level, const char*) override {
    notices.push_back({code, content, level});
  }
  void SendRawData(const std::string& text) override { raw.push_back(text); }
  void SendNotifyToClient(const std::string& type, const std::string& body) override {
    device.push_back(type + ":" + body);
  }
  std::vector<Notice> notices;
  std::vector<std::string> raw;
  std::vector<std::string> device;
};

// Login, sessions and condition orders work on the public maps and vectors below, which tests fill
// and read directly. The remaining overrides are stubs that do nothing or return a fixed answer.
class RecordingTradeCore : public TradeCore {
 public:
  int ReqLogin(const hwlib::future::kdp::KdpReqLogin& login, std::string& message) override {
    // Recorded before the password check, so refused attempts count too: a wrong password for u1
    // still adds "u1/wrong".
    logins.push_back(login.user_name + "/" + login.password);
    auto it = passwords.find(login.user_name);
    if (it == passwords.end() || it->second != login.password) {
      message = "用户名或密码错误";
      return LOGIN_WRONG_PASSWORD;
    }
    // The stored context is a copy without the password; the caller's login stays as it was. Once
    // it is in contexts, GetLoginContext finds the user as logged in.
    auto copy = std::make_shared<hwlib::future::kdp::KdpReqLogin>(login);
    copy->password.clear();
    contexts[login.user_name] = copy;
    return LOGIN_SUCCESS;
  }
  // The completion of these plain order requests is never called, so a test cannot wait for one.
  void ReqInsertOrder(const hwlib::future::InsertOrder&, FrontSessionBase*, bool, Done) override {}
  void ReqInsertExecOrder(const hwlib::future::InsertExecOrder&, FrontSessionBase*, bool, Done) override {}
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder&,
                         std::function<void(const hwlib::future::kdp::PreInsertOrder&)>) override {}
  void ReqCancelOrder(const hwlib::future::CancelOrder&, FrontSessionBase*, Done) override {}
  void ReqCancelExecOrder(const hwlib::future::CancelExecOrder&, FrontSessionBase*, Done) override {}
  void TransferMoney(const hwlib::future::TransferMoney&, FrontSessionBase*, Done) override {}
  void ReqQryTransferSerial(const hwlib::future::QueryTransferLog&, FrontSessionBase*,
                            std::function<void(TransferLogs&)>) override {}
  std::map<int64_t, std::shared_ptr<AbnormalOrder>> ListAbnormalOrder() override { return {}; }
  void SubscribeAbnormalOrder(std::function<void(std::shared_ptr<AbnormalOrder>)>) override {}
  bool ResolveAbnormalOrderToProxy(std::shared_ptr<AbnormalOrder>, const std::string&, std::string*) override {
    return false;
  }
  std::shared_ptr<RiskControlRuleManager> GetRiskControlRuleManager() override { return nullptr; }
  std::shared_ptr<TradeModeConfigManager> GetTradeModeConfigManager() override { return nullptr; }
  bool SetSelfTradeRule(const SelfTradeRule&, std::string*) override { return false; }
  SelfTradeRule GetSelfTradeRule() override { return {}; }
  void RegisterSession(const std::string& user_key, int64_t id, std::shared_ptr<FrontSessionBase> s) override {
    // A strong reference: a registered session stays alive until it is unregistered or the trade
    // core goes, even if the test drops its own pointer.
    sessions[user_key][id] = s;
  }
  void UnRegisterSession(const std::string& user_key, int64_t id) override { sessions[user_key].erase(id); }
  bool IsSessionLogin(const std::string&, int64_t) override { return true; }
  // Hands out the stored object itself, not a copy; null means the user is not logged in, which
  // tests bring about by clearing contexts.
  std::shared_ptr<hwlib::future::kdp::KdpReqLogin> GetLoginContext(const std::string& user_name) override {
    auto it = contexts.find(user_name);
    return it == contexts.end() ? nullptr : it->second;
  }
  SessionMap GetAliveSessions(const std::string& user_key) override {
    auto it = sessions.find(user_key);
    return it == sessions.end() ? SessionMap() : it->second;
  }
  // Numbers an order without an id, as the facade does; refuses when refuse_insert holds a
  // reason (at once), else keeps the completion.
  bool InsertConditionOrder(const std::string&, hwlib::future::InsertOrder& order, CommandDone done) override {
    // The number comes from the orders recorded so far, including those that brought their own id:
    // after two inserts the next is KDP.1.3. The order is a reference, so the caller sees the id.
    if (order.order_id.empty()) order.order_id = "KDP.1." + std::to_string(inserts.size() + 1);
    // Recorded even when refused below, while insert_done grows only for accepted orders. After a
    // refusal the indexes of the two vectors no longer match.
    inserts.push_back(order);
    if (!refuse_insert.empty()) {
      auto c = std::make_shared<hwlib::UserCommand>();
      c->result_code = -1;
      c->result_msg = refuse_insert;
      c->status = hwlib::UserCommand::FINISHED;
      // Runs inside the call, before the false return, so the caller must cope with its completion
      // arriving before it knows the result.
      done(c);
      return false;
    }
    insert_done.push_back(std::move(done));
    return true;
  }
  void CancelConditionOrder(const std::string&, const std::string& order_id, CommandDone done) override {
    // Both vectors grow together, so cancel_done[i] always belongs to cancels[i].
    cancels.push_back(order_id);
    cancel_done.push_back(std::move(done));
  }
  bool HoldPausesOrders() override { return hold_pauses; }
  bool AllowRequest(const std::string&, int64_t, InterfaceType) override { return true; }
  bool UpdateRateLimit(InterfaceType, int, int, std::string*) override { return false; }
  void ClearSessionRateLimit(int32_t) override {}
  void ResetLocalOrderSeq() override {}

  // Plays the answer to a kept insert or cancel, synchronously. The completion stays in its
  // vector, so finishing the same entry twice delivers two answers.
  static void Finish(const CommandDone& done, int32_t code, const std::string& message = "") {
    auto c = std::make_shared<hwlib::UserCommand>();
    c->result_code = code;
    c->result_msg = message;
    c->status = hwlib::UserCommand::FINISHED;
    done(c);
  }

  std::map<std::string, std::string> passwords;
  std::vector<std::string> logins;
  std::map<std::string, std::shared_ptr<hwlib::future::kdp::KdpReqLogin>> contexts;
  // By user key, then session id.
  std::map<std::string, SessionMap> sessions;
  std::vector<hwlib::future::InsertOrder> inserts;
  std::vector<CommandDone> insert_done;
  std::vector<std::string> cancels;
  std::vector<CommandDone> cancel_done;
  std::string refuse_insert;
  bool hold_pauses = false;  // the pause of an unconfirmed database hold refuses orders
};

// Seconds since the epoch of a local date and time (TZ is fixed by the fixture).
inline int64_t LocalSeconds(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  // Years count from 1900 and months from 0, so 2024-04-01 is stored as 124, 3, 1. mktime
  // normalises overflowing days: March 32 becomes April 1, which the window test relies on.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Negative lets mktime work out daylight saving time itself.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// A missing file reads as an empty string, just like an empty one; check existence separately
// where that matters.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Permission bits only, to be compared with an octal literal such as 0600; -1 when stat fails.
inline int FileMode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class BookFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before any LocalSeconds call, since mktime converts in this zone.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    // The configuration is global; without this copy and its restoration in TearDown, a limit or
    // login window set by one test would leak into the next.
    saved_config_ = g_condition_order_config;
    char tmpl[] = "/tmp/lm_co_test_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    md_ = std::make_shared<testing::FakeMdService>();
    rb_ = md_->Add("SHFE", "rb2405", hwlib::md::ProductClass::FUTURE, 10);
    rb_->base->price_tick = 1;
    // Bid 3499, last 3500 and ask 3501 lie one tick apart, well inside the limits 3200 to 3800.
    rb_->last_price = 3500;
    rb_->ask_price = {3501};
    rb_->bid_price = {3499};
    rb_->upper_limit = 3800;
    rb_->lower_limit = 3200;
    ma_ = md_->Add("CZCE", "MA405", hwlib::md::ProductClass::FUTURE, 10);
    ma_->last_price = 2500;
    front_ = FrontCore::Create(nullptr, nullptr, md_, std::make_shared<testing::FakeRateService>(), nullptr, logger_,
                               FrontCoreViewsBuilder{});
    trade_ = std::make_shared<RecordingTradeCore>();
    session_ = std::make_shared<RecordingSession>();
    // Session id 7 of u1 is the one history requests must name to reach session_.
    trade_->sessions["u1"][7] = session_;
    SetNow(LocalSeconds(2024, 4, 1, 10, 0));
  }
  void TearDown() override {
    hwlib::MockDateTime(0);
    g_condition_order_config = saved_config_;
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void SetNow(int64_t seconds) { hwlib::MockDateTime(seconds * 1000000000LL); }

  // Reads the members at call time, so a test that replaces front_ gets the new core in books
  // built afterwards.
  ConditionOrderParts Parts() { return ConditionOrderParts{trade_, md_, front_, root_}; }

  std::unique_ptr<ConditionOrderUserTask> NewBook(const std::string& user = "u1") {
    // Same form as the service's task key for an INVALID back end and broker b1.
    return std::make_unique<ConditionOrderUserTask>("_b1_" + user, user, Parts(), logger_);
  }
  // Builds a separate book over the same directory, which lets a test play the next server run by
  // passing a later day.
  std::unique_ptr<ConditionOrderUserTask> LoadBook(const std::string& day = "20240401", const std::string& user = "u1",
                                                   const std::string& password = "") {
    auto book = NewBook(user);
    book->Load("b1", password, day, "brand", "dev", "chan", "sys", "1.2.3.4", "mac", "app");
    return book;
  }

  std::string root_;
  jotlog::Logger logger_;
  condition_order_config saved_config_;
  std::shared_ptr<testing::FakeMdService> md_;
  std::shared_ptr<hwlib::md::Instrument> rb_;
  std::shared_ptr<hwlib::md::Instrument> ma_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<RecordingTradeCore> trade_;
  std::shared_ptr<RecordingSession> session_;
};

}  // namespace lm::co_testing
