/*
 * Runs TradeCoreImpl over a real front core, user store, trade modes and message store on a fresh
 * SQLite file, with fakes for the simulated path, the broker paths, the backend, market data and
 * rates. The fixture builds these collaborators once per test, and Core then builds a facade over
 * them, so groups, accounts and resting orders outlive a facade that is built again. A request is
 * judged by the notices its session received, the answers its completion got, the calls the fake
 * paths recorded and the record left in the front core. The last tests use SelfTradeManager and
 * TransferCore directly on the same collaborators.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/schema.h"
#include "db_tables/table_access.h"
#include "foundation/bcrypt.h"
#include "foundation/foundation_test_dirs.h"
#include "front_core/front_core.h"
#include "front_core/front_core_test_fakes.h"
#include "message/message_core.h"
#include "rates/trade_mode.h"
#include "rates/trade_mode_test_groups.h"
#include "trade_core/local_order_seq_manager.h"
#include "trade_core/order_index_table.h"
#include "trade_core/self_trade_manager.h"
#include "trade_core/trade_core_facade_test_fakes.h"
#include "trade_core/trade_core_impl.h"
#include "trade_core/transfer_core.h"
#include "users/default_data.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

using facade_test::FakeBackend;
using facade_test::FakeBrokerPaths;
using facade_test::FakeRiskRules;
using facade_test::FakeSimPath;
using facade_test::RecordingSession;
using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderStatus;
using hwlib::future::PriceType;

// The trading day in year-month-day digits. The restart test uses kDay - 1, 20261216, as the day
// before, which works because the day of the month is above 1.
constexpr int kDay = 20261217;

// One server's worth of collaborators on a fresh SQLite file: groups in every trade mode,
// their traders, a front core in TRADING whose own order check can be switched.
class FacadeTest : public ::testing::Test {
 protected:
  // The order of the steps matters: the log is captured first, the mode manager and the front core
  // are built from users_, and groups come before traders because AddTrader looks its group up by
  // name.
  void SetUp() override {
    jotlog::SetOutput(&log_);
    dir_ = testing::FreshTestDir("lm_facade_test");
    std::string err;
    db_ = DBAccess::UseSqlite((dir_ / "lm.db").string(), logger_, &err);
    ASSERT_TRUE(db_) << err;
    ASSERT_TRUE(db::InitSchema(*db_, &err)) << err;
    ASSERT_TRUE(InitUserGroupRoleData(db_, "admin", "admin-pw", logger_, &err)) << err;

    backend_ = std::make_shared<FakeBackend>();
    users_ = UserGroupRole::Create(backend_, db_, logger_, nullptr);
    modes_ = TradeModeConfigManager::Create(db_, users_);
    messages_ = MessageCore::Create(db_, logger_);
    md_ = std::make_shared<testing::FakeMdService>();
    md_->Add("SHFE", "rb2605", hwlib::md::ProductClass::FUTURE, 10);
    md_->Add("SHFE", "cu2605C70000", hwlib::md::ProductClass::OPTION, 5);
    trace_ = std::make_shared<testing::Trace>();
    front_ = FrontCore::Create(nullptr, db_, md_, std::make_shared<testing::FakeRateService>(), users_, logger_,
                               CheckedBuilder());
    // Admission refuses orders in any other status these tests set, so a test that wants an
    // accepted order depends on this line.
    front_->SetStatus(kDay, CoreStatus::TRADING, nullptr);

    // The id is kept because sim_child needs it as its parent; the other groups stand at the top
    // with parent -1.
    const long sim = AddGroup("sim", -1, TradeMode::SIM);
    AddGroup("sim_child", sim, TradeMode::INHERIT);
    AddGroup("proxy", -1, TradeMode::PROXY, 1);
    // No backend account gets the id 99, which gives the case of a proxy group whose account
    // cannot be found.
    AddGroup("proxy_lost", -1, TradeMode::PROXY, 99);
    AddGroup("real", -1, TradeMode::REAL);
    AddGroup("none", -1, TradeMode::NONE);
    // A number cast past the modes the tests name, to reach the refusal for an unknown mode.
    AddGroup("odd", -1, static_cast<TradeMode>(9));
    // INHERIT at the top level has no parent to take a mode from, so its trader drift ends up in a
    // group without a mode.
    AddGroup("nomode", -1, TradeMode::INHERIT);
    // Backend account 1 carries the proxy group; "bk" trades directly.
    AddTrader("bk", "real", TraderType::BACKEND);
    // The front entry is bk's account, because bk is the first backend trader added. It must stay
    // first: the proxy group above was given account id 1 before that account existed.
    backend_->accounts.front()->server_name = "seat-known";
    AddTrader("bk_gone", "real", TraderType::BACKEND);
    // The trader stays while its account is marked deleted, which is what separates "no such
    // trader" from "trader without an account". The line must directly follow its AddTrader, since
    // it takes the last account.
    backend_->accounts.back()->deleted = true;
    AddTrader("sim_bk", "sim", TraderType::BACKEND);
    AddTrader("alice", "sim", TraderType::FRONT);
    AddTrader("bob", "sim", TraderType::FRONT);
    AddTrader("carol", "sim_child", TraderType::FRONT);
    AddTrader("pat", "proxy", TraderType::FRONT);
    AddTrader("pam", "proxy", TraderType::FRONT);
    AddTrader("lost", "proxy_lost", TraderType::FRONT);
    AddTrader("rf", "real", TraderType::FRONT);
    AddTrader("nemo", "none", TraderType::FRONT);
    AddTrader("odd", "odd", TraderType::FRONT);
    AddTrader("drift", "nomode", TraderType::FRONT);
  }

  // The facade is released before the front core and the database it was built on, and the
  // directory is removed after the database is let go. The log output is detached because log_
  // dies with the fixture.
  void TearDown() override {
    core_.reset();
    front_.reset();
    db_.reset();
    // ConditionOrders sets a mocked time; this call keeps it from carrying over into the tests
    // that follow.
    hwlib::MockDateTime(0);
    jotlog::SetOutput(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // The test views, with the front core's own order check answering from check_reason_.
  FrontCoreViewsBuilder CheckedBuilder() {
    // Wraps the ordinary test builder instead of replacing it: the parts are built as usual and
    // then two of the checks are exchanged.
    auto base = testing::TestBuilder(trace_);
    // Captures the fixture by pointer, so the check reads check_reason_ at each order and a test
    // can change the answer after the front core is built.
    return [this, base](auto self, auto md, auto rates, auto users, auto db, auto changed, jotlog::Logger& logger) {
      FrontCoreParts parts = base(self, md, rates, users, db, changed, logger);
      parts.check_order = [this](const hwlib::future::InsertOrder&, std::string* msg) {
        // An empty reason means the order passes. With "可用资金不足" set, the check returns false and
        // the same text must come back as the order's status_msg.
        if (check_reason_.empty()) return true;
        *msg = check_reason_;
        return false;
      };
      // Exercise orders pass the front core's check whatever check_reason_ holds, so their
      // refusals in these tests come from the facade's own admission.
      parts.check_exec_order = [](const hwlib::future::InsertExecOrder&, std::string*) { return true; };
      return parts;
    };
  }

  // Creates the group together with its trade mode. backend_id names the account a PROXY group
  // trades through and stays -1 for the others; the result is the new group's id, or -1 when the
  // group could not be added.
  long AddGroup(const std::string& name, long parent, TradeMode mode, long backend_id = -1) {
    auto added = testing::AddGroupWithMode(*users_, *modes_, name, parent, static_cast<int>(mode), backend_id);
    return added ? added->id : -1;
  }

  // Adds a trader whose password is "pw-" plus the name, as in pw-alice, which the login tests
  // rely on. The group must already exist, because the lookup's result is dereferenced. A stored
  // trader carries a bcrypt hash, not this text.
  std::shared_ptr<Trader> AddTrader(const std::string& name, const std::string& group, TraderType type) {
    Trader trader;
    trader.trader_name = name;
    trader.alias_name = name + "-alias";
    trader.password = "pw-" + name;
    trader.trader_type = type;
    trader.group_id = users_->GetGroup(group)->id;
    trader.server_id = type == TraderType::BACKEND ? 7 : -1;
    std::string err;
    auto added = users_->AddTrader(trader, &err);
    EXPECT_TRUE(added) << err;
    return added;
  }

  // Builds a facade with fresh fakes over the fixture's lasting collaborators and stores it in
  // core_. A second call replaces the first facade, so a reference or a fake's record from the
  // earlier call must not be used afterwards. Orders already in the front core remain.
  TradeCoreImpl& Core(bool with_paths = false, std::shared_ptr<OrderRiskRules> risk = nullptr) {
    sim_ = std::make_shared<FakeSimPath>();
    paths_ = std::make_shared<FakeBrokerPaths>();
    TradeCoreOptions options;
    options.system_mode = mode_;
    options.messages = messages_;
    options.risk_rules = std::move(risk);
    // This callback and the next one read the fixture's members when they are called, so a test
    // can change unmatched_ or hold_unconfirmed_ while the facade is running.
    options.statement_unmatched = [this](const std::string& user) { return unmatched_.count(user) > 0; };
    options.hold_unconfirmed = [this] { return hold_unconfirmed_; };
    // Without paths both factories stay empty, and the facade has to refuse PROXY and REAL orders
    // itself.
    if (with_paths) {
      auto paths = paths_;
      // Besides returning the fake, the proxy factory keeps the numbering objects the facade hands
      // to its paths, so tests can ask them directly. One fake serves both factories; its records
      // tell the two apart by their "proxy" and "real" words.
      options.make_proxy = [this, paths](PathNumbers numbers) {
        seq_ = numbers.local_seq;
        indexes_ = numbers.indexes;
        return paths;
      };
      options.make_real = [paths](PathNumbers) { return paths; };
    }
    std::string err;
    // A new table for each facade, made from the front core and the database, as a server start
    // does.
    auto indexes = OrderIndexTable::Create(*front_, db_, &err);
    EXPECT_TRUE(indexes) << err;
    // sim_ is shared rather than moved so that the test can read afterwards what reached the path.
    // The first part, the io context, is null here.
    core_ = std::make_shared<TradeCoreImpl>(TradeCoreParts{nullptr, db_, modes_, md_, front_, users_, backend_, indexes},
                                            sim_, std::move(options), logger_);
    return *core_;
  }

  // An opening limit buy of 2 lots of rb2605 at 3500 unless told otherwise. The volume of 2 is
  // what the routing test later expects in both volume_orign and volume_left.
  static hwlib::future::InsertOrder Order(const std::string& user, const std::string& id, Direction d = Direction::BUY,
                                          double price = 3500, Offset offset = Offset::OPEN,
                                          PriceType type = PriceType::LIMIT) {
    hwlib::future::InsertOrder order(user);
    order.exchange_id = "SHFE";
    order.instrument_id = "rb2605";
    order.order_id = id;
    order.direction = d;
    order.offset = offset;
    order.price_type = type;
    order.limit_price = price;
    order.volume = 2;
    order.hedge_flag = hwlib::future::OrderHedgeFlag::SPECULATION;
    return order;
  }

  // Reads the order as the front core holds it now, or null when none was entered. Tests use the
  // null to tell an order that was turned away without a record from one entered dead.
  std::shared_ptr<const LmOrder> FrontOrder(const std::string& user, const std::string& id) {
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmOrder>(hwlib::future::OrderBase::MakeKey(user, id));
    return node ? node->content : nullptr;
  }

  // Enters an order as a path would: alive (or dead) in the front core.
  void Rest(const hwlib::future::InsertOrder& order, OrderStatus status = OrderStatus::ALIVE) {
    // Writes straight to the front core, past admission, routing and numbering, so even nemo,
    // whose group cannot trade, can have an alive order. Calling it again with the same user and
    // id updates that record, which is how the self-trade test turns a resting order dead.
    front_->InputOrder(
        hwlib::future::OrderBase::MakeKey(order.user_key, order.order_id),
        [&](std::shared_ptr<LmOrder>& o) {
          o->user_key = order.user_key;
          o->user_id = order.user_key;
          o->exchange_id = order.exchange_id;
          o->instrument_id = order.instrument_id;
          o->order_id = order.order_id;
          o->direction = order.direction;
          o->offset = order.offset;
          o->price_type = order.price_type;
          o->limit_price = order.limit_price;
          o->volume_orign = order.volume;
          // Set to the full volume for dead orders too, so status is what tells them apart.
          o->volume_left = order.volume;
          o->status = status;
        },
        true);
  }

  // Counts the assertion records in the captured log. The search goes on one character after each
  // match, and as the phrase cannot overlap itself each record's phrase is counted once.
  int Asserts() const {
    const std::string all = log_.str();
    int n = 0;
    for (size_t pos = 0; (pos = all.find("assert log", pos)) != std::string::npos; ++pos) ++n;
    return n;
  }

  // Receives all log output between SetUp and TearDown; some tests search its text for what a call
  // logged.
  std::ostringstream log_;
  jotlog::Logger logger_;
  SystemMode mode_ = SystemMode::LM;  // the mode of the cores Core builds
  std::filesystem::path dir_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<FakeBackend> backend_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<MessageCore> messages_;
  std::shared_ptr<testing::FakeMdService> md_;
  std::shared_ptr<testing::Trace> trace_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<FakeSimPath> sim_;
  std::shared_ptr<FakeBrokerPaths> paths_;
  std::shared_ptr<TradeCoreImpl> core_;
  // Filled by the proxy factory, so it stays null until Core has been called with paths. The same
  // holds for indexes_, and the tests assert both before use.
  std::shared_ptr<LocalOrderSeqManager> seq_;
  std::shared_ptr<OrderIndexTable> indexes_;
  // The reason the front core's order check refuses with; empty lets orders pass.
  std::string check_reason_;
  // The users whose statement the facade is told does not match.
  std::set<std::string> unmatched_;
  bool hold_unconfirmed_ = false;  // what the cores Core builds read as the database hold's state
};

// ---------------------------------------------------------------- admission

TEST_F(FacadeTest, EveryAdmissionRefusalReachesTheOrderAndTheSession) {
  struct Case {
    const char* name;
    std::string user;
    std::string reason;
    // Run before the facade is built; null where the user alone brings the refusal about.
    std::function<void()> setup;
  };
  const std::vector<Case> cases = {
      {"core not trading", "alice", "未初始化交易日不可交易",
       [this] { front_->SetStatus(kDay, CoreStatus::SETTLED, nullptr); }},
      {"no such account", "ghost", "账户不存在", nullptr},
      {"group without a mode", "drift", "组未指定交易模式, 不能下单", nullptr},
      {"mode NONE", "nemo", "组已指定交易模式为不能交易", nullptr},
      {"unknown mode", "odd", "组不允许下单", nullptr},
      {"front trader in REAL", "rf", "真实账户直通模式不可使用非后端账户交易", nullptr},
      {"backend trader without account", "bk_gone", "后端账户不存在", nullptr},
      {"backend trader in SIM", "sim_bk", "非真实账户直通模式不可使用后端账户交易", nullptr},
      {"proxy backend missing", "lost", "指定的后端账户不存在", nullptr},
      {"front core check", "alice", "可用资金不足", [this] { check_reason_ = "可用资金不足"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Status and reason live in the fixture and survive from case to case. Without this reset the
    // first case would leave the core SETTLED and the later ones would be refused for that instead
    // of their own reason.
    front_->SetStatus(kDay, CoreStatus::TRADING, nullptr);
    check_reason_.clear();
    if (c.setup) c.setup();
    // A facade per case also means new fakes, so the empty records checked at the end speak for
    // this case alone.
    auto& core = Core(true);
    RecordingSession session;
    // A list and not a flag, so that a completion called twice would fail the test as well as one
    // not called.
    std::vector<bool> done;
    core.ReqInsertOrder(Order(c.user, "o1"), &session, false, [&](bool ok) { done.push_back(ok); });
    EXPECT_EQ(done, std::vector<bool>{false});
    ASSERT_EQ(session.notices.size(), 1u);
    EXPECT_EQ(session.notices[0].code, INSERT_ORDER_FAILED);
    EXPECT_EQ(session.notices[0].content, "下单失败, 原因:" + c.reason);
    EXPECT_EQ(session.notices[0].record_key, hwlib::future::OrderBase::MakeKey(c.user, "o1")) << "names its record";
    EXPECT_EQ(session.notices[0].id, "o1") << "names its order";
    auto order = FrontOrder(c.user, "o1");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->status, OrderStatus::DEAD);
    // The first and the last case both enter alice's o1, so the last finds a record that is
    // already dead. The reason is what proves that the record was written anew.
    EXPECT_EQ(order->status_msg, c.reason);
    EXPECT_TRUE(sim_->orders.empty());
    EXPECT_TRUE(paths_->calls.empty());
  }
}

TEST_F(FacadeTest, ExerciseAdmissionSharesTheAccountAndModeRefusals) {
  auto& core = Core(true);
  // One account, one mode and one trader-type refusal, to show that exercise orders pass through
  // the same decisions as ordinary ones.
  for (auto [user, reason] : std::vector<std::pair<std::string, std::string>>{
           {"ghost", "账户不存在"}, {"nemo", "组已指定交易模式为不能交易"}, {"rf", "真实账户直通模式不可使用非后端账户交易"}}) {
    SCOPED_TRACE(user);
    hwlib::future::InsertExecOrder exec(user);
    exec.exchange_id = "SHFE";
    exec.instrument_id = "cu2605C70000";
    exec.exec_order_id = "e1";
    RecordingSession session;
    // A null completion is allowed; the refusal must still reach the session and the record.
    core.ReqInsertExecOrder(exec, &session, false, nullptr);
    ASSERT_EQ(session.notices.size(), 1u);
    EXPECT_EQ(session.notices[0].code, INSERT_EXEC_ORDER_FAILED);
    EXPECT_EQ(session.notices[0].content, "行权失败, 原因:" + reason);
    EXPECT_EQ(session.notices[0].record_key, hwlib::future::ExecOrder::MakeKey(user, "e1")) << "names its record";
    EXPECT_EQ(session.notices[0].id, "e1") << "names its exercise order";
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmExecOrder>(hwlib::future::ExecOrder::MakeKey(user, "e1"));
    ASSERT_TRUE(node && node->content);
    EXPECT_EQ(node->content->status_msg, reason);
    // A refused exercise order has no number from an exchange, so its own id stands in that field.
    EXPECT_EQ(node->content->exchange_exec_order_sysid, "e1");
    EXPECT_EQ(node->content->exec_result, hwlib::future::ExecOrderResultType::UNKNOWN);
  }
  EXPECT_TRUE(paths_->calls.empty());
}

TEST_F(FacadeTest, RiskRulesAtOrderEntry) {
  auto risk = std::make_shared<FakeRiskRules>();
  // Registers a rule and makes it fire, so a rule missing from risk->evaluated was filtered out
  // before evaluation and did not merely fail to match.
  auto rule = [&](long id, const char* name, const char* check_time, bool enable, Actions actions) {
    auto r = std::make_shared<RiskControlRule>();
    r->id = id;
    r->name = name;
    r->check_time = check_time;
    r->enable = enable;
    r->actions = actions;
    r->expression = "x > 1";
    risk->rules[id] = r;
    risk->fires[id] = true;
  };
  // Rules 1 and 2 must be passed over, one because its check_time has no INSERT, the other because
  // it is disabled. Rule 3 fires without any action, and rule 4 forbids opening.
  rule(1, "regular only", "REGULAR", true, Actions{true, false, false, false, false});
  rule(2, "disabled", "INSERT", false, Actions{true, false, false, false, false});
  rule(3, "watch", "INSERT", true, Actions{});
  rule(4, "no opening", "REGULAR_INSERT", true, Actions{false, true, false, false, false});
  // The account-monitor channel of pat receives one message per firing rule.
  Channel channel;
  // The title has to match exactly: the messages are expected in the channel that carries the
  // user's name in brackets.
  channel.title = "账户监控(pat)";
  std::string err;
  ASSERT_TRUE(messages_->CreateChannel(channel, &err)) << err;

  auto& core = Core(true, risk);
  std::string reason;
  EXPECT_FALSE(core.CheckInsertOrder(Order("pat", "o1"), &reason));
  EXPECT_EQ(reason, "触发了规则:no opening");
  // Both are evaluated although rule 3 already fired: a firing rule does not end the round.
  EXPECT_EQ(risk->evaluated, (std::vector<long>{3, 4}));
  // One entry for two evaluated rules: the group is prepared once per order, not once per rule.
  EXPECT_EQ(risk->prepared_groups, std::vector<long>{users_->GetGroup("proxy")->id});
  ASSERT_EQ(risk->backend_set.size(), 1u);
  EXPECT_EQ(risk->backend_set[0]->id, 1);

  reason.clear();
  // The same rules fire, but closing is not forbidden, so the order passes with reason filled.
  // Callers must go by the returned value and not by whether reason is empty.
  EXPECT_TRUE(core.CheckInsertOrder(Order("pat", "o2", Direction::SELL, 3500, Offset::CLOSE), &reason));
  EXPECT_EQ(reason, "触发了规则:no opening") << "a rule that fires without forbidding leaves its reason";
  auto sent = db_->Select<Message>(Where(), nullptr);
  // Two orders times the two firing rules, 3 and 4, gives four messages. The order that passed is
  // reported as well.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].content.text, "pat报单风险检查异常: watch");
  EXPECT_EQ(sent[0].content.user_id, "pat");
  EXPECT_EQ(sent[0].content.user_name, "pat-alias");
  EXPECT_EQ(sent[0].content.risk_rule_id, 3);

  // SIM groups: no rule is evaluated, nothing is sent.
  risk->evaluated.clear();
  EXPECT_TRUE(core.CheckInsertOrder(Order("alice", "o3"), &reason));
  EXPECT_TRUE(risk->evaluated.empty());
  EXPECT_EQ(db_->Select<Message>(Where(), nullptr).size(), 4u);
}

TEST_F(FacadeTest, ARuleCoolingDownStillRefusesButPostsNoNotice) {
  auto risk = std::make_shared<FakeRiskRules>();
  auto forbid = std::make_shared<RiskControlRule>();
  forbid->id = 6;
  forbid->name = "no opening";
  forbid->check_time = "INSERT";
  // enable is left at its default, and the test counts on that default letting the rule be
  // evaluated.
  forbid->actions.forbid_open = true;
  risk->rules[6] = forbid;
  risk->fires[6] = true;
  Channel channel;
  channel.title = "账户监控(pat)";
  auto created = messages_->CreateChannel(channel, nullptr);
  ASSERT_TRUE(created);
  auto& core = Core(true, risk);
  std::string reason;
  EXPECT_FALSE(core.CheckInsertOrder(Order("pat", "o1"), &reason));
  EXPECT_EQ(db_->Select<Message>(Where(), nullptr).size(), 1u);
  // From here the fake denies the rule a new notice. The refusal must not depend on it, or a
  // second order shortly after the first would get through.
  risk->cooling_down = true;
  reason.clear();
  EXPECT_FALSE(core.CheckInsertOrder(Order("pat", "o2"), &reason));
  EXPECT_EQ(reason, "触发了规则:no opening");
  EXPECT_EQ(db_->Select<Message>(Where(), nullptr).size(), 1u);
  // The turn is asked for on both orders, by channel and rule, and granted on the first alone,
  // which is why two turns stand against one message.
  EXPECT_EQ(risk->notice_turns, (std::vector<std::pair<long, long>>{{created->id, 6}, {created->id, 6}}));
}

TEST_F(FacadeTest, SelfTradeReasonWinsOverTheAdmissionReason) {
  // A risk rule that forbids trading fires too: its notice is still sent.
  auto risk = std::make_shared<FakeRiskRules>();
  auto forbid = std::make_shared<RiskControlRule>();
  forbid->id = 5;
  forbid->name = "stop";
  forbid->check_time = "INSERT";
  forbid->enable = true;
  forbid->actions.forbid_trade = true;
  risk->rules[5] = forbid;
  risk->fires[5] = true;
  Channel channel;
  channel.title = "账户监控(pam)";
  ASSERT_TRUE(messages_->CreateChannel(channel, nullptr));
  auto& core = Core(true, risk);
  SelfTradeRule rule;
  rule.proxy_on = true;
  ASSERT_TRUE(core.SetSelfTradeRule(rule, nullptr));
  // pat and pam are both in the proxy group and so trade through backend account 1. A buy by pam
  // at 3500 would meet this sell at 3500.
  Rest(Order("pat", "s1", Direction::SELL, 3500));
  RecordingSession session;
  core.ReqInsertOrder(Order("pam", "b1", Direction::BUY, 3500), &session, false, nullptr);
  ASSERT_EQ(session.notices.size(), 1u);
  EXPECT_EQ(session.notices[0].content, "下单失败, 原因:当前委托可能导致自成交，请调整委托价格或者稍后再尝试");
  // The one message comes from the risk rule, so the rules ran even though the session was told
  // the self-trade reason.
  EXPECT_EQ(db_->Select<Message>(Where(), nullptr).size(), 1u);
  risk->rules.clear();
  // The administrator skips every check.
  check_reason_.clear();
  // Same price and same resting sell as b1, with the administrator flag set: the order is entered
  // alive, so the self-trade check is skipped as well. The null session shows that no client needs
  // to be present.
  core.ReqInsertOrder(Order("pam", "b2", Direction::BUY, 3500), nullptr, true, nullptr);
  EXPECT_EQ(FrontOrder("pam", "b2")->status, OrderStatus::ALIVE);
}

// ---------------------------------------------------------------- routing

TEST_F(FacadeTest, OrdersRouteByTheGroupsTradeMode) {
  auto& core = Core(true);
  std::vector<bool> done;
  auto record = [&](bool ok) { done.push_back(ok); };
  // SIM, also through an INHERIT child: the simulated path enters its own front order.
  core.ReqInsertOrder(Order("alice", "a1"), nullptr, false, record);
  // carol's group has no mode of its own and takes SIM from its parent.
  core.ReqInsertOrder(Order("carol", "c1"), nullptr, false, record);
  EXPECT_EQ(sim_->orders, (std::vector<std::string>{"a1", "c1"}));
  // The fake simulated path records the id and enters nothing, so a record here could only have
  // come from the facade, which would then enter SIM orders twice.
  EXPECT_FALSE(FrontOrder("alice", "a1"));
  // PROXY and REAL: the path first, then the front order alive at once.
  core.ReqInsertOrder(Order("pat", "p1"), nullptr, false, record);
  core.ReqInsertOrder(Order("bk", "r1"), nullptr, false, record);
  EXPECT_EQ(paths_->calls, (std::vector<std::string>{"proxy insert p1 via 1", "real insert r1"}));
  auto alive = FrontOrder("pat", "p1");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, OrderStatus::ALIVE);
  EXPECT_EQ(alive->volume_orign, 2);
  EXPECT_EQ(alive->volume_left, 2);
  // The front order carries the trader's database id and not its name.
  EXPECT_EQ(alive->lm_account_id, users_->GetTrader("pat")->id);
  EXPECT_EQ(alive->force_close_reason, hwlib::future::ForceCloseReason::NOT_FORCE_CLOSE);
  EXPECT_EQ(FrontOrder("bk", "r1")->status, OrderStatus::ALIVE);
  EXPECT_EQ(done, (std::vector<bool>{true, true}));  // only the fake SIM path completes at once
  // The administrator's orders of a NONE group are entered alive and go nowhere.
  core.ReqInsertOrder(Order("nemo", "n1"), nullptr, true, record);
  // With the checks skipped, the mode NONE shows itself in routing instead: the order is stored,
  // and the two earlier broker calls remain the whole list.
  EXPECT_EQ(FrontOrder("nemo", "n1")->status, OrderStatus::ALIVE);
  EXPECT_EQ(paths_->calls.size(), 2u);
}

TEST_F(FacadeTest, AnAdministratorsChangeTakesEffectForTheNextOrder) {
  // Each user's route is resolved once and kept; every change an administrator can make to
  // it must reach the very next order.
  auto& core = Core(true);
  std::string err;
  auto alice = users_->GetTrader("alice");
  auto sim = users_->GetGroup("sim");
  auto sim_child = users_->GetGroup("sim_child");
  auto none = users_->GetGroup("none");
  // One change and what the user's next order must meet afterwards.
  struct Step {
    const char* change;
    std::string user;
    std::function<bool()> apply;
    std::string refusal;  // empty: the order goes to the path named by routed
    std::string routed;
  };
  // The steps run in order on the same groups, each from the state the last one left, so the "and
  // back" steps are needed: without them alice's and carol's later cases would start from the
  // wrong mode.
  const std::vector<Step> steps = {
      {"nothing changed yet", "alice", [] { return true; }, "", "sim"},
      {"the trader moves to a group that cannot trade", "alice",
       [&] { return users_->UpdateTraderGroup(alice, none, &err); }, "组已指定交易模式为不能交易", ""},
      {"and back", "alice", [&] { return users_->UpdateTraderGroup(alice, sim, &err); }, "", "sim"},
      {"the group's mode changes", "alice",
       [&] { return modes_->SetTradeMode(sim, static_cast<int>(TradeMode::PROXY), 1, -1, &err) != nullptr; }, "",
       "proxy"},
      {"and back", "alice",
       [&] { return modes_->SetTradeMode(sim, static_cast<int>(TradeMode::SIM), -1, -1, &err) != nullptr; }, "",
       "sim"},
      {"an inheriting group takes a mode of its own", "carol",
       [&] { return modes_->SetTradeMode(sim_child, static_cast<int>(TradeMode::NONE), -1, -1, &err) != nullptr; },
       "组已指定交易模式为不能交易", ""},
      {"it inherits again", "carol",
       [&] { return modes_->SetTradeMode(sim_child, static_cast<int>(TradeMode::INHERIT), -1, -1, &err) != nullptr; },
       "", "sim"},
      {"its group moves under a parent that cannot trade", "carol",
       [&] {
         // A changed copy is passed next to the current group, so one field moves and the rest
         // stays. carol's group is back on INHERIT by then, so it takes NONE from its new parent.
         Group moved = *sim_child;
         moved.parent_group_id = none->id;
         return users_->UpdateGroup(sim_child, moved, &err);
       },
       "组已指定交易模式为不能交易", ""},
      {"the trader is deleted", "bob", [&] { return users_->DeleteTrader(users_->GetTrader("bob"), &err); },
       "账户不存在", ""},
  };
  // Gives every order its own id: the first step sends warm0 and o1, the second warm1 and o2.
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    // The user has ordered before the change, so that its route is the one kept.
    core.ReqInsertOrder(Order(step.user, "warm" + std::to_string(n)), nullptr, false, nullptr);
    ASSERT_TRUE(step.apply()) << err;
    // Drops what the warming order recorded, so that the checks below see the order sent after the
    // change and nothing else.
    sim_->orders.clear();
    paths_->calls.clear();
    RecordingSession session;
    const std::string id = "o" + std::to_string(++n);
    core.ReqInsertOrder(Order(step.user, id), &session, false, nullptr);
    if (!step.refusal.empty()) {
      ASSERT_EQ(session.notices.size(), 1u);
      EXPECT_EQ(session.notices[0].content, "下单失败, 原因:" + step.refusal);
      EXPECT_TRUE(sim_->orders.empty());
      EXPECT_TRUE(paths_->calls.empty());
    } else if (step.routed == "sim") {
      EXPECT_TRUE(session.notices.empty());
      EXPECT_EQ(sim_->orders, std::vector<std::string>{id});
    } else {
      EXPECT_TRUE(session.notices.empty());
      EXPECT_EQ(paths_->calls, std::vector<std::string>{"proxy insert " + id + " via 1"});
    }
  }
}

// The history rows of a day are written for numbers above those logged before a restart: an
// order the facade enters, refused or sent to a broker, of any mode, takes its user's next
// number, from the table the paths share.
TEST_F(FacadeTest, EveryOrderTheFacadeEntersTakesItsUsersNextNumber) {
  auto& core = Core(true);
  ASSERT_TRUE(indexes_);
  // Takes number 0 of each user straight from the table the paths were given. The facade's first
  // orders must then get 1; a facade counting on its own would start at 0 again.
  EXPECT_EQ(indexes_->Next("alice"), 0);
  EXPECT_EQ(indexes_->Next("pat"), 0);
  // Three refused orders come first, to show that an order entered dead uses up a number too.
  check_reason_ = "可用资金不足";
  core.ReqInsertOrder(Order("alice", "a1"), nullptr, false, nullptr);
  core.ReqInsertOrder(Order("pat", "p1"), nullptr, false, nullptr);
  core.ReqInsertOrder(Order("alice", "a2"), nullptr, false, nullptr);
  check_reason_.clear();
  core.ReqInsertOrder(Order("pat", "p2"), nullptr, false, nullptr);
  EXPECT_EQ(paths_->calls, std::vector<std::string>{"proxy insert p2 via 1"});
  EXPECT_EQ(FrontOrder("alice", "a1")->order_int, 1);
  EXPECT_EQ(FrontOrder("alice", "a2")->order_int, 2);
  EXPECT_EQ(FrontOrder("pat", "p1")->order_int, 1);
  // pat's p1 was refused and p2 sent to the broker, yet they are numbered 1 and 2 without a gap.
  // alice's orders in between do not move pat's count.
  EXPECT_EQ(FrontOrder("pat", "p2")->order_int, 2);
  EXPECT_EQ(FrontOrder("pat", "p2")->status, OrderStatus::ALIVE);
  EXPECT_TRUE(sim_->orders.empty());
}

TEST_F(FacadeTest, ModesWithoutTheirPathAreRefusedClearly) {
  // No factories, so the facade has neither broker path.
  auto& core = Core(false);
  RecordingSession session;
  core.ReqInsertOrder(Order("pat", "p1"), &session, false, nullptr);
  core.ReqInsertOrder(Order("bk", "r1"), &session, false, nullptr);
  ASSERT_EQ(session.notices.size(), 2u);
  EXPECT_EQ(session.notices[0].content, "下单失败, 原因:分账户交易通道未启用");
  EXPECT_EQ(session.notices[1].content, "下单失败, 原因:直通交易通道未启用");
  // The order is still entered, dead, so the user can see what became of it.
  EXPECT_EQ(FrontOrder("pat", "p1")->status, OrderStatus::DEAD);
  // Cancels of such orders and queries go nowhere and crash nothing.
  core.ReqCancelOrder(hwlib::future::CancelOrder("pat"), &session, nullptr);
  EXPECT_TRUE(core.ListAbnormalOrder().empty());
}

TEST_F(FacadeTest, TheDaysLocalOrderNumbersGoToThePathsAndReset) {
  auto& core = Core(true);
  ASSERT_TRUE(seq_);
  // The number belongs to the order id: x1 gets 1, x2 gets 2, and asking for x1 again gives 1 and
  // not 3.
  EXPECT_EQ(seq_->GetLocalOrderSeq("x1"), "1");
  EXPECT_EQ(seq_->GetLocalOrderSeq("x2"), "2");
  EXPECT_EQ(seq_->GetLocalOrderSeq("x1"), "1");
  core.ResetLocalOrderSeq();
  // After the reset the count starts over, so an id not seen before gets 1.
  EXPECT_EQ(seq_->GetLocalOrderSeq("x3"), "1");
}

TEST_F(FacadeTest, CancelsAndTheirRefusals) {
  auto& core = Core(true);
  auto cancel = [](const std::string& user, const std::string& id) {
    hwlib::future::CancelOrder c(user);
    c.order_id = id;
    return c;
  };
  Rest(Order("alice", "a1"));
  Rest(Order("alice", "dead"), OrderStatus::DEAD);
  Rest(Order("pat", "p1"));
  // Entered past admission, because the facade would refuse it. The cancel thereby finds an alive
  // order and gets as far as the group's mode.
  Rest(Order("nemo", "n1"));
  RecordingSession session;
  std::vector<bool> done;
  auto record = [&](bool ok) { done.push_back(ok); };
  core.ReqCancelOrder(cancel("alice", "dead"), &session, record);
  core.ReqCancelOrder(cancel("alice", "unknown"), &session, record);
  core.ReqCancelOrder(cancel("nemo", "n1"), &session, record);
  // Sent after the three refusals, this one and pat's are the two that reach a path.
  core.ReqCancelOrder(cancel("alice", "a1"), &session, record);
  core.ReqCancelOrder(cancel("pat", "p1"), &session, record);
  ASSERT_EQ(session.notices.size(), 3u);
  EXPECT_EQ(session.notices[0].content, "撤单失败");
  EXPECT_EQ(session.notices[1].content, "撤单失败");
  EXPECT_EQ(session.notices[2].content, "组不允许撤单");
  EXPECT_EQ(session.notices[2].code, CANCEL_ORDER_FAILED);
  // A group that may not cancel still completes, so a caller waiting on it is not left hanging.
  EXPECT_EQ(done, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(sim_->cancels, std::vector<std::string>{"a1"});
  EXPECT_EQ(paths_->calls, std::vector<std::string>{"cancel p1"});

  // Exercise cancels: SIM groups cannot cancel exercises; unknown ones fail.
  hwlib::future::InsertExecOrder exec("alice");
  exec.exec_order_id = "e1";
  // The administrator flag gets the exercise order stored for a SIM user, so the cancel below is
  // refused by the group's mode and not because the order is unknown.
  core.ReqInsertExecOrder(exec, nullptr, true, nullptr);
  hwlib::future::CancelExecOrder cancel_exec("alice");
  cancel_exec.exec_order_id = "e1";
  session.notices.clear();
  done.clear();
  core.ReqCancelExecOrder(cancel_exec, &session, record);
  cancel_exec.exec_order_id = "nope";
  core.ReqCancelExecOrder(cancel_exec, &session, record);
  ASSERT_EQ(session.notices.size(), 2u);
  EXPECT_EQ(session.notices[0].code, CANCEL_EXEC_ORDER_FAILED);
  EXPECT_EQ(session.notices[0].content, "组不允许撤单");
  EXPECT_EQ(session.notices[1].content, "撤单失败");
  // Both refusals complete their caller, the group's refusal as well.
  EXPECT_EQ(done, (std::vector<bool>{false, false}));
}

// The pause of an unconfirmed database hold refuses what adds risk (orders, exercise orders,
// transfers) and passes the cancels of orders and exercise orders to their path: a cancel lets no
// second process trade, and the journal takes it. A journal that cannot be written refuses them
// all. Every refusal names its order.
TEST_F(FacadeTest, ThePauseOfAnUnconfirmedHoldPassesCancelsAFailingJournalRefusesThem) {
  // cancels_pass is the one point in which the two pauses differ, and it decides the expectations
  // below.
  struct Case {
    const char* what;
    bool journal_fails;
    const char* reason;
    bool cancels_pass;
  };
  const Case cases[] = {
      {"hold unconfirmed", false, kHoldUnconfirmedReason, true},
      {"journal failing", true, kJournalFailedReason, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The hold must count as confirmed while p1 and e1 are set up, and the journal case must not
    // inherit the pause of the case before it.
    hold_unconfirmed_ = false;
    auto& core = Core(true);
    // Both cases use p1, so it is made alive again here for the second one.
    Rest(Order("pat", "p1"));
    hwlib::future::InsertExecOrder exec("pat");
    exec.exec_order_id = "e1";
    core.ReqInsertExecOrder(exec, nullptr, true, nullptr);
    // Entering e1 already went to the proxy path; that call is removed so that the list holds just
    // what happens during the pause.
    paths_->calls.clear();

    // Held by pointer so that it exists in the failing case alone and is gone when the iteration
    // ends.
    std::unique_ptr<facade_test::DiskFullJournal> journal;
    if (c.journal_fails) {
      journal = std::make_unique<facade_test::DiskFullJournal>("facade_pause_journal");
      ASSERT_TRUE(jotlog::JournalFailed());
    } else {
      hold_unconfirmed_ = true;
    }

    // Condition orders wait through the hold's pause alone; a failing journal fails them as before.
    EXPECT_EQ(core.HoldPausesOrders(), c.cancels_pass);
    RecordingSession session;
    std::vector<bool> done;
    auto record = [&](bool ok) { done.push_back(ok); };
    core.ReqInsertOrder(Order("pat", "p2"), &session, false, record);
    hwlib::future::InsertExecOrder exec2("pat");
    exec2.exec_order_id = "e2";
    core.ReqInsertExecOrder(exec2, &session, false, record);
    // The transfer is bk's, because a trader in REAL is one whose transfers have a broker path to
    // go to when nothing pauses them.
    hwlib::future::TransferMoney money("bk");
    money.amount = 10;
    money.is_deposit = true;
    core.TransferMoney(money, &session, record);
    hwlib::future::CancelOrder cancel("pat");
    cancel.order_id = "p1";
    core.ReqCancelOrder(cancel, &session, record);
    hwlib::future::CancelExecOrder cancel_exec("pat");
    cancel_exec.exec_order_id = "e1";
    core.ReqCancelExecOrder(cancel_exec, &session, record);

    const std::string reason = c.reason;
    // Code, text and order id in one string each, so a single comparison covers the wording, the
    // order of the refusals and which order each one names.
    std::vector<std::string> told;
    for (const auto& n : session.notices) told.push_back(std::to_string(n.code) + " " + n.content + " [" + n.id + "]");
    // In the order of the requests. The order's refusal carries a prefix before the reason, the
    // exercise order's and the transfer's are the bare reason, and a transfer has no order id to
    // name.
    std::vector<std::string> refused = {"2001 下单失败, 原因:" + reason + " [p2]", "2021 " + reason + " [e2]",
                                        std::to_string(TRANSFER_FAILED) + " " + reason + " []"};
    if (c.cancels_pass) {
      EXPECT_EQ(paths_->calls, (std::vector<std::string>{"cancel p1", "cancel exec e1"}));
      // The fake paths answer nothing: only the three refusals completed.
      EXPECT_EQ(done, (std::vector<bool>{false, false, false}));
    } else {
      // The cancels were sent last, so their refusals are appended after the other three.
      refused.push_back("2011 撤单失败, 原因:" + reason + " [p1]");
      refused.push_back("2031 撤单失败, 原因:" + reason + " [e1]");
      EXPECT_TRUE(paths_->calls.empty());
      EXPECT_EQ(done, (std::vector<bool>(5, false)));
    }
    EXPECT_EQ(told, refused);
    // Unlike an admission refusal, which leaves a dead record, a pause leaves none: the request is
    // turned away before the order is entered.
    EXPECT_FALSE(FrontOrder("pat", "p2")) << "a refused order is not entered";
    EXPECT_EQ(FrontOrder("pat", "p1")->status, OrderStatus::ALIVE);
  }
}

TEST_F(FacadeTest, PreInsertTransferAndQueryRouting) {
  auto& core = Core(true);
  int answers = 0;
  auto answer = [&](const hwlib::future::kdp::PreInsertOrder&) { ++answers; };
  hwlib::future::kdp::PreInsertOrder pre;
  pre.exchange_id = "SHFE";
  pre.instrument_id = "rb2605";
  // One user for each mode: SIM, PROXY, REAL and NONE, in the order in which the recorded calls
  // are checked below.
  for (const char* user : {"alice", "pat", "bk", "nemo"}) {
    pre.user_id = user;
    core.ReqPreInsertOrder(pre, answer);
  }
  EXPECT_EQ(answers, 3) << "SIM, PROXY and the backend trader answer; NONE does not";
  pre.user_id = "alice";
  // alice got an answer for the future rb2605; with the option the same user and mode give none.
  pre.instrument_id = "cu2605C70000";
  core.ReqPreInsertOrder(pre, answer);
  pre.instrument_id = "zz9999";
  core.ReqPreInsertOrder(pre, answer);
  EXPECT_EQ(answers, 3) << "options in SIM groups and unknown instruments get no answer";
  EXPECT_NE(log_.str().find("get ins failed"), std::string::npos);

  for (const char* user : {"alice", "pat", "bk"}) {
    // Neither a session nor a callback is given, so each route has to cope with both being null.
    core.TransferMoney(hwlib::future::TransferMoney(user), nullptr, nullptr);
    core.ReqQryTransferSerial(hwlib::future::QueryTransferLog(user), nullptr, nullptr);
  }
  EXPECT_EQ(sim_->transfers, std::vector<std::string>{"alice"});
  EXPECT_EQ(sim_->transfer_queries, std::vector<std::string>{"alice"});
  // pat appears with the pre-insert alone: transfers and transfer queries of a PROXY user reach
  // neither the simulated nor the real path.
  EXPECT_EQ(paths_->calls,
            (std::vector<std::string>{"proxy pre", "real pre", "real transfer", "real transfer query"}));
}

TEST_F(FacadeTest, ExerciseOrdersEnterStoreOnlyExceptAfterProxyRouting) {
  auto& core = Core(true);
  for (const char* user : {"alice", "pat", "bk"}) {
    hwlib::future::InsertExecOrder exec(user);
    exec.exec_order_id = std::string("e-") + user;
    exec.volume = 3;
    // Sent as administrator, because the test is about where the order goes and what is stored,
    // not about admission.
    core.ReqInsertExecOrder(exec, nullptr, true, nullptr);
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmExecOrder>(hwlib::future::ExecOrder::MakeKey(user, exec.exec_order_id));
    ASSERT_TRUE(node && node->content) << user;
    EXPECT_EQ(node->content->volume, 3);
    // A refusal would have left its reason here, so the empty text shows that the order was
    // accepted.
    EXPECT_TRUE(node->content->status_msg.empty());
  }
  // alice's exercise order is stored like the others but goes to no path.
  EXPECT_EQ(paths_->calls, (std::vector<std::string>{"proxy exec e-pat", "real exec e-bk"}));
}

TEST_F(FacadeTest, ConditionOrders) {
  auto& core = Core(true);
  std::vector<std::shared_ptr<hwlib::UserCommand>> commands;
  auto done = [&](std::shared_ptr<hwlib::UserCommand> c) { commands.push_back(c); };
  // The id is left empty for the facade to fill in. The call writes it, and the hedge flag in
  // place of INVALID, back into first, which is why the order is a named variable.
  auto first = Order("alice", "");
  first.hedge_flag = hwlib::future::OrderHedgeFlag::INVALID;
  EXPECT_TRUE(core.InsertConditionOrder("ignored", first, done));
  auto second = Order("pat", "");
  EXPECT_TRUE(core.InsertConditionOrder("ignored", second, done));
  // An order that brings its own id keeps it.
  auto own = Order("alice", "mine");
  EXPECT_TRUE(core.InsertConditionOrder("ignored", own, done));
  // Ids never come from a memory address: a per-run prefix and a counter.
  ASSERT_EQ(first.order_id.rfind("KDP.", 0), 0u);
  // The last two characters are the dot and a one-digit counter. The comparison of prefixes below
  // cuts off that single digit, so it holds while the counter stays under 10.
  EXPECT_EQ(first.order_id.substr(first.order_id.size() - 2), ".1");
  EXPECT_EQ(second.order_id.substr(second.order_id.size() - 2), ".2");
  EXPECT_EQ(first.order_id.substr(0, first.order_id.size() - 1), second.order_id.substr(0, second.order_id.size() - 1));
  EXPECT_EQ(first.hedge_flag, hwlib::future::OrderHedgeFlag::SPECULATION);
  // SIM goes through the simulated path, which enters the order and completes at once.
  EXPECT_EQ(sim_->orders, (std::vector<std::string>{first.order_id, own.order_id}));
  EXPECT_FALSE(FrontOrder("alice", first.order_id));
  EXPECT_EQ(paths_->calls, std::vector<std::string>{"proxy condition " + second.order_id});
  // Three orders, two commands: both of alice's complete at once, while the fake broker path has
  // not answered for pat's.
  ASSERT_EQ(commands.size(), 2u);
  for (const auto& c : commands) {
    EXPECT_EQ(c->result_code, 0);
    EXPECT_EQ(c->status, hwlib::UserCommand::FINISHED);
  }
  commands.clear();
  // The fake simulated path entered nothing, and a cancel is refused when the front core does not
  // know the order. By now first carries its generated id.
  Rest(first);

  // A refused condition order: done once with -1 and FINISHED, nothing entered.
  auto refused = Order("nemo", "");
  EXPECT_FALSE(core.InsertConditionOrder("ignored", refused, done));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]->result_code, -1);
  EXPECT_EQ(commands[0]->status, hwlib::UserCommand::FINISHED);
  EXPECT_EQ(commands[0]->result_msg, "组已指定交易模式为不能交易");
  EXPECT_FALSE(FrontOrder("nemo", refused.order_id));

  // Cancels: SIM goes to the simulated path and answers at once; PROXY goes to the path;
  // unknown orders are refused at once.
  core.CancelConditionOrder("alice", first.order_id, done);
  core.CancelConditionOrder("pat", second.order_id, done);
  core.CancelConditionOrder("pat", "unknown", done);
  // The list was not cleared after the refusal, so entry 0 is still nemo's. Entries 1 and 2 are
  // the simulated cancel and the unknown order; pat's cancel waits for an answer from the path.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(sim_->cancels, std::vector<std::string>{first.order_id});
  EXPECT_EQ(commands[1]->result_code, 0);
  EXPECT_EQ(commands[1]->status, hwlib::UserCommand::FINISHED);
  EXPECT_EQ(commands[2]->result_code, -1);
  EXPECT_EQ(commands[2]->status, hwlib::UserCommand::FINISHED);
  EXPECT_EQ(paths_->calls.back(), "cancel condition " + second.order_id);

  // A rebuilt facade (a restart of the same trading day) numbers under another prefix.
  hwlib::MockDateTime(hwlib::NowAsEpochNano() + 1000);
  auto& again = Core(true);
  auto third = Order("alice", "");
  again.InsertConditionOrder("ignored", third, done);
  EXPECT_NE(third.order_id, first.order_id);
}

// ---------------------------------------------------------------- login

hwlib::future::kdp::KdpReqLogin Login(const std::string& user, const std::string& password,
                                      const std::string& bid = "") {
  hwlib::future::kdp::KdpReqLogin login;
  login.user_name = user;
  login.password = password;
  login.bid = bid;
  login.client_real_ip = "10.0.0.8";
  login.client_app_id = "app";
  login.client_mac_address = "00:11";
  login.client_system_info = "c3lz";
  return login;
}

TEST_F(FacadeTest, LmModeLogin) {
  auto& core = Core(true);
  struct Case {
    std::string user, password;
    int code;
    std::string message;
  };
  // rf and sim_bk give their right passwords and are still refused, so the kind of account is
  // judged apart from the password. An empty password counts as a wrong one.
  const std::vector<Case> cases = {
      {"ghost", "x", LOGIN_FAILED, "用户不存在"},
      {"rf", "pw-rf", LOGIN_FAILED, "直通模式只允许使用后端账户登录"},
      {"sim_bk", "pw-sim_bk", LOGIN_FAILED, "非直通模式不允许使用后端账户登录"},
      {"alice", "wrong", LOGIN_WRONG_PASSWORD, "用户名或密码错误"},
      {"alice", "", LOGIN_WRONG_PASSWORD, "用户名或密码错误"},
      {"alice", "pw-alice", LOGIN_SUCCESS, ""},
      {"pat", "pw-pat", LOGIN_SUCCESS, ""},
      {"bk", "pw-bk", LOGIN_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.password);
    std::string message;
    EXPECT_EQ(core.ReqLogin(Login(c.user, c.password), message), c.code);
    EXPECT_EQ(message, c.message);
  }
  // Every successful login leaves a context without its password. A SIM account has no
  // backend account: no terminal submitted, back end INVALID. pat logs in through the proxy
  // group's backend account (bk's), whose seat is a known CTP seat.
  ASSERT_TRUE(core.GetLoginContext("alice"));
  EXPECT_TRUE(core.GetLoginContext("alice")->password.empty());
  EXPECT_EQ(core.GetLoginContext("alice")->backend, hwlib::future::BackEnd::INVALID);
  EXPECT_FALSE(core.GetLoginContext("ghost"));
  // A refused login leaves no context, even though the trader exists and the password was right.
  EXPECT_FALSE(core.GetLoginContext("sim_bk"));
  ASSERT_TRUE(core.GetLoginContext("pat"));
  EXPECT_TRUE(core.GetLoginContext("pat")->password.empty());
  auto context = core.GetLoginContext("bk");
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->password.empty());
  EXPECT_EQ(context->backend, hwlib::future::BackEnd::CTP);
  EXPECT_EQ(context->client_real_ip, "10.0.0.8");
  // Three traders logged in and two terminals were submitted, in login order: pat's through the
  // proxy group's account and then bk's, both with account id 1. alice has no account to submit
  // for.
  ASSERT_EQ(backend_->submitted.size(), 2u);
  EXPECT_EQ(backend_->submitted[0].first->id, 1);
  EXPECT_EQ(backend_->submitted[0].second->client_ip, "10.0.0.8");
  EXPECT_EQ(backend_->submitted[0].second->client_system_info, "c3lz");

  // After settlement an UNMATCHED statement blocks the login; before it, it is not asked.
  unmatched_.insert("pat");
  std::string message;
  // The statement is already marked unmatched, yet the login passes while the core is still
  // TRADING. The status change below is what makes it count.
  EXPECT_EQ(core.ReqLogin(Login("pat", "pw-pat"), message), LOGIN_SUCCESS);
  front_->SetStatus(kDay, CoreStatus::SETTLED, nullptr);
  EXPECT_EQ(core.ReqLogin(Login("pat", "pw-pat"), message), LOGIN_FAILED);
  EXPECT_EQ(message, "对账失败, 请完成持仓划转后再次登录");

  // Core copies the mode into its options, so the change takes effect with the facade built on the
  // next line. That call also ends the life of the one core refers to.
  mode_ = SystemMode::OTHER;
  // Filled beforehand to show that this refusal leaves the caller's text as it was.
  message = "untouched";
  EXPECT_EQ(Core(true).ReqLogin(Login("alice", "pw-alice"), message), LOGIN_FAILED);
  EXPECT_EQ(message, "untouched");
}

// The listener checks the password off the trading thread and hands the verdict in: it holds
// while the trader's hash is the one checked, and a hash changed meanwhile is checked again.
TEST_F(FacadeTest, LoginWithThePasswordCheckedElsewhere) {
  auto& core = Core(true);
  const std::string hash = users_->GetTrader("alice")->password;
  // A genuine hash of another password, standing for one that was replaced after the check. The
  // cost of 4 is the lowest bcrypt accepts and keeps the test quick.
  const std::string stale = bcrypt::generateHash("pw-old", 4);
  struct Case {
    std::string password;
    CheckedPassword checked;
    int code;
  };
  // With the current hash the verdict decides, even against the right password in the second case.
  // With the stale hash it is ignored: pw-old fails and pw-alice passes on a new check. An empty
  // password is refused despite a valid verdict.
  const std::vector<Case> cases = {
      {"pw-alice", {hash, true}, LOGIN_SUCCESS},
      {"pw-alice", {hash, false}, LOGIN_WRONG_PASSWORD},
      {"pw-old", {stale, true}, LOGIN_WRONG_PASSWORD},
      {"pw-alice", {stale, false}, LOGIN_SUCCESS},
      {"", {hash, true}, LOGIN_WRONG_PASSWORD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + (c.checked.hash == hash ? " current" : " stale") + (c.checked.valid ? " valid" : ""));
    std::string message;
    EXPECT_EQ(core.ReqLoginChecked(Login("alice", c.password), message, c.checked), c.code);
  }
  // The other checks come first, as without a verdict.
  std::string message;
  // A valid verdict for some other hash must not help a user who does not exist.
  EXPECT_EQ(core.ReqLoginChecked(Login("ghost", "x"), message, {hash, true}), LOGIN_FAILED);
  EXPECT_EQ(message, "用户不存在");
  EXPECT_EQ(core.ReqLoginChecked(Login("rf", "pw-rf"), message, {users_->GetTrader("rf")->password, true}),
            LOGIN_FAILED);
  EXPECT_EQ(message, "直通模式只允许使用后端账户登录");
}

TEST_F(FacadeTest, SessionRegistry) {
  auto& core = Core();
  auto one = std::make_shared<RecordingSession>();
  auto two = std::make_shared<RecordingSession>();
  core.RegisterSession("alice", 1, one);
  core.RegisterSession("alice", 2, two);
  core.RegisterSession("bob", 3, two);
  EXPECT_TRUE(core.IsSessionLogin("alice", 1));
  // Session 3 exists but belongs to bob, so the lookup goes by user and id together.
  EXPECT_FALSE(core.IsSessionLogin("alice", 3));
  EXPECT_EQ(core.GetAliveSessions("alice").size(), 2u);
  core.UnRegisterSession("alice", 1);
  EXPECT_FALSE(core.IsSessionLogin("alice", 1));
  EXPECT_TRUE(core.IsSessionLogin("alice", 2));
  // A gone session stays registered until it unregisters; readers see it expired.
  two.reset();
  EXPECT_TRUE(core.IsSessionLogin("alice", 2));
  auto alive = core.GetAliveSessions("alice");
  ASSERT_EQ(alive.size(), 1u);
  EXPECT_TRUE(alive.at(2).expired());
  EXPECT_TRUE(core.GetAliveSessions("nobody").empty());
  // Removing an unknown user's session must do nothing.
  core.UnRegisterSession("nobody", 9);
}

// ---------------------------------------------------------------- self-trade

TEST_F(FacadeTest, SelfTradeTable) {
  auto& core = Core(true);
  // A manager of its own on the fixture's collaborators, so that the check can be asked directly
  // without admission and routing around it.
  auto owner = std::make_unique<SelfTradeManager>(db_, front_, users_, backend_, logger_, modes_);
  SelfTradeManager& manager = *owner;
  SelfTradeRule rule;
  rule.proxy_on = true;
  ASSERT_TRUE(manager.SetSelfTradeRule(rule, nullptr));
  // The alive sells of pat's group (the proxy group's backend account) at 350.0 and 351.0.
  Rest(Order("pat", "s1", Direction::SELL, 350.0));
  Rest(Order("pat", "s2", Direction::SELL, 351.0));
  // Were this dead sell at 300 counted, it would be the lowest, and the first case, a buy at
  // 349.9999, would be blocked.
  Rest(Order("pat", "never", Direction::SELL, 300.0), OrderStatus::DEAD);

  struct Case {
    const char* name;
    hwlib::future::InsertOrder order;
    bool pass;
  };
  // Copies the order and changes its exchange alone, for the case showing that the instrument id
  // is matched without regard to the exchange.
  auto on = [](hwlib::future::InsertOrder o, const char* exchange) {
    o.exchange_id = exchange;
    return o;
  };
  // The lowest alive sell is 350, so 349.9999 passes and 350 does not. The market buy carries
  // price 0 and is blocked all the same, because its type and not its price decides. NaN and 1e300
  // cannot be compared as scaled prices and are refused.
  const std::vector<Case> cases = {
      {"buy below the lowest sell", Order("pam", "b", Direction::BUY, 349.9999), true},
      {"buy at the lowest sell", Order("pam", "b", Direction::BUY, 350.0), false},
      {"same at four decimals", Order("pam", "b", Direction::BUY, 350.00004), false},
      {"market buy", Order("pam", "b", Direction::BUY, 0, Offset::OPEN, PriceType::ANY), false},
      {"same side never blocks", Order("pam", "b", Direction::SELL, 1), true},
      {"other exchange, same instrument id", on(Order("pam", "b", Direction::BUY, 360), "DCE"), false},
      {"not a number", Order("pam", "b", Direction::BUY, std::nan("")), false},
      {"beyond any scale", Order("pam", "b", Direction::BUY, 1e300), false},
      {"a SIM trader is its own group", Order("alice", "b", Direction::BUY, 360), true},
  };
  for (const auto& c : cases) EXPECT_EQ(manager.CheckInsertOrder(c.order), c.pass) << c.name;

  // The account's place follows its group: out of pat's group pam stands alone, back in she
  // is blocked again, each from the next order on.
  std::string err;
  // pam moves into the SIM group, where each trader stands alone; pat's sells at 350 then no
  // longer concern her.
  ASSERT_TRUE(users_->UpdateTraderGroup(users_->GetTrader("pam"), users_->GetGroup("sim"), &err)) << err;
  EXPECT_TRUE(manager.CheckInsertOrder(Order("pam", "b", Direction::BUY, 350.0)));
  ASSERT_TRUE(users_->UpdateTraderGroup(users_->GetTrader("pam"), users_->GetGroup("proxy"), &err)) << err;
  EXPECT_FALSE(manager.CheckInsertOrder(Order("pam", "b", Direction::BUY, 350.0)));
  // So does a sell resting before pat's group changed mode.
  ASSERT_TRUE(modes_->SetTradeMode(users_->GetGroup("proxy"), static_cast<int>(TradeMode::SIM), -1, -1, &err));
  EXPECT_TRUE(manager.CheckInsertOrder(Order("pam", "b", Direction::BUY, 350.0)));
  ASSERT_TRUE(modes_->SetTradeMode(users_->GetGroup("proxy"), static_cast<int>(TradeMode::PROXY), 1, -1, &err));
  EXPECT_FALSE(manager.CheckInsertOrder(Order("pam", "b", Direction::BUY, 350.0)));

  // Two SIM traders block each other only when the map joins them and it is switched on.
  Rest(Order("alice", "as", Direction::SELL, 350.0));
  // alice sells at 350 and bob buys at 360, which would cross, but each is still a group alone.
  EXPECT_TRUE(manager.CheckInsertOrder(Order("bob", "b", Direction::BUY, 360)));
  rule.backend_group_on = false;
  // Both names map to the same label, which is what joins them. The first attempt leaves the
  // switch off, so the map is stored without taking effect.
  rule.backend_rule_map = {{"alice", "desk"}, {"bob", "desk"}};
  ASSERT_TRUE(manager.SetSelfTradeRule(rule, nullptr));
  EXPECT_TRUE(manager.CheckInsertOrder(Order("bob", "b", Direction::BUY, 360)));
  EXPECT_EQ(manager.GetSelfTradeRule()->backend_rule_map.size(), 2u) << "the stored map is kept";
  rule.backend_group_on = true;
  ASSERT_TRUE(manager.SetSelfTradeRule(rule, nullptr));
  EXPECT_FALSE(manager.CheckInsertOrder(Order("bob", "b", Direction::BUY, 360)));

  // Once the sells are dead any buy passes; two equal buys: one dead, the other still blocks.
  Rest(Order("pat", "s1", Direction::SELL, 350.0), OrderStatus::DEAD);
  Rest(Order("pat", "s2", Direction::SELL, 351.0), OrderStatus::DEAD);
  EXPECT_TRUE(manager.CheckInsertOrder(Order("pam", "b", Direction::BUY, 400)));
  Rest(Order("pat", "b1", Direction::BUY, 340.0));
  Rest(Order("pat", "b2", Direction::BUY, 340.0));
  // One of two buys at 340 dies. Removing the price itself instead of one order at that price
  // would let the sell below through, although b2 still rests.
  Rest(Order("pat", "b1", Direction::BUY, 340.0), OrderStatus::DEAD);
  EXPECT_FALSE(manager.CheckInsertOrder(Order("pam", "s", Direction::SELL, 340.0)));
  // One step of the fourth decimal above the remaining buy, and so the nearest price that passes.
  EXPECT_TRUE(manager.CheckInsertOrder(Order("pam", "s", Direction::SELL, 340.0001)));

  // Switched off: everything passes.
  rule.proxy_on = false;
  ASSERT_TRUE(manager.SetSelfTradeRule(rule, nullptr));
  // b2 still rests at 340 and would meet a sell at 1, so it is the switch alone that lets the
  // order pass.
  EXPECT_TRUE(manager.CheckInsertOrder(Order("pam", "s", Direction::SELL, 1)));
  EXPECT_FALSE(core.GetSelfTradeRule().proxy_on);
}

// ---------------------------------------------------------------- administrator transfers

class TransferTest : public FacadeTest {
 protected:
  // Creates or updates the user's CNY account with the given available funds. A test that leaves
  // this out has no account at all, which the refusal test uses.
  void SetAvailable(const std::string& user, double available) {
    front_->InputAccount(
        hwlib::future::AccountBase::MakeKey(user, 0, "CNY"),
        [&](std::shared_ptr<LmAccount> a) {
          a->user_key = user;
          a->currency = "CNY";
          a->available = available;
        },
        true);
  }
  std::shared_ptr<User> Admin() { return users_->GetUser("alice", true); }
  // Counts the stored rows, where ListTransferRecord gives the manager's own list. Comparing the
  // two shows whether memory and database agree.
  size_t Rows() { return db_->Select<TransferRecord>(Where(), nullptr).size(); }
};

TEST_F(TransferTest, DepositsAndWithdrawalsAreStoredAndApplied) {
  std::string err;
  auto transfers = TransferCore::Create(db_, users_, front_, SystemMode::LM, logger_, &err);
  ASSERT_TRUE(transfers) << err;
  auto alice = users_->GetTrader("alice");
  SetAvailable("alice", 0);
  auto deposit = transfers->Deposit(Admin(), alice, 500, "top up", &err);
  ASSERT_TRUE(deposit) << err;
  EXPECT_EQ(deposit->transaction_type, TransferTransactionType::DEPOSIT);
  EXPECT_EQ(deposit->trading_day, kDay);
  EXPECT_EQ(deposit->trader_id, alice->id);
  EXPECT_EQ(trace_->events.back(), "transfer:alice");

  // To the cent, the whole available balance; a cent more is refused.
  SetAvailable("alice", 100.004);
  // Compared in cents, 100.004 and 100.00 are equal, so the request takes everything. The record
  // then holds 100.004, leaving no fraction of a cent behind.
  auto all = transfers->Withdraw(Admin(), alice, 100.00, "", &err);
  ASSERT_TRUE(all) << err;
  EXPECT_DOUBLE_EQ(all->amount, 100.004);
  // Puts the balance back, so that the request for 100.01 is measured against the same 100.004.
  SetAvailable("alice", 100.004);
  EXPECT_FALSE(transfers->Withdraw(Admin(), alice, 100.01, "", &err));
  EXPECT_EQ(err, "可取资金不足, 出金失败");
  EXPECT_EQ(transfers->ListTransferRecord().size(), 2u);
  // The deposit and the accepted withdrawal; the refused one left nothing in the list or the
  // table.
  EXPECT_EQ(Rows(), 2u);
  EXPECT_TRUE(transfers->SetCredit(alice, 5, "", &err) == nullptr);
}

TEST_F(TransferTest, RefusalsLeaveNoRow) {
  std::string created;
  auto transfers = TransferCore::Create(db_, users_, front_, SystemMode::LM, logger_, &created);
  ASSERT_TRUE(transfers) << created;
  auto alice = users_->GetTrader("alice");
  struct Case {
    const char* name;
    double amount;
    bool withdraw;
    std::string error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // NaN fails every comparison, so testing for amounts of 0 or less would let it by, and infinity
  // is greater than 0 and needs its own test. The last case has a valid amount and gets as far as
  // the account, which was not created.
  const std::vector<Case> cases = {
      {"NaN deposit", std::nan(""), false, "出入金金额必须大于0"},
      {"infinite deposit", inf, false, "出入金金额必须大于0"},
      {"zero deposit", 0, false, "出入金金额必须大于0"},
      {"negative withdrawal", -5, true, "出入金金额必须大于0"},
      {"NaN withdrawal", std::nan(""), true, "出入金金额必须大于0"},
      {"no CNY account", 1, true, "资金账户不存在, 出金失败"},
  };
  for (const auto& c : cases) {
    std::string err;
    auto record = c.withdraw ? transfers->Withdraw(Admin(), alice, c.amount, "", &err)
                             : transfers->Deposit(Admin(), alice, c.amount, "", &err);
    EXPECT_FALSE(record) << c.name;
    EXPECT_EQ(err, c.error) << c.name;
  }
  std::string err;
  // A missing trader and a missing operator are each refused; neither may be dereferenced on the
  // way.
  EXPECT_FALSE(transfers->Deposit(Admin(), nullptr, 1, "", &err));
  EXPECT_FALSE(transfers->Deposit(nullptr, alice, 1, "", &err));
  // Amount, trader and operator are all valid in the call that follows, so the status is its one
  // ground for refusal.
  front_->SetStatus(kDay, CoreStatus::SETTLED, nullptr);
  EXPECT_FALSE(transfers->Deposit(Admin(), alice, 1, "", &err));
  EXPECT_EQ(err, "当前状态不能出入金");
  EXPECT_EQ(Rows(), 0u);
  // At least one of the refusals above is also logged as an assertion.
  EXPECT_GE(Asserts(), 1);
}

TEST_F(TransferTest, ARestartOfTheDayAppliesItsRecordsAgain) {
  auto alice = users_->GetTrader("alice");
  // Writes rows directly to the table, as an earlier run would have left them, without touching an
  // account.
  auto add = [&](int day, TransferTransactionType type, double amount) {
    TransferRecord record;
    record.trading_day = day;
    record.trader_id = alice->id;
    record.transaction_type = type;
    record.amount = amount;
    ASSERT_TRUE(db_->Insert(record, nullptr));
  };
  // A row of the day before is listed but must not be applied: counted in, it would make the
  // deposit 1300 and not 300.
  add(kDay - 1, TransferTransactionType::DEPOSIT, 1000);
  add(kDay, TransferTransactionType::DEPOSIT, 300);
  add(kDay, TransferTransactionType::DELIVERYDEPOSIT, 20);
  // The account has to exist before Create, which applies the day's rows to it.
  SetAvailable("alice", 0);
  std::string err;
  auto transfers = TransferCore::Create(db_, users_, front_, SystemMode::LM, logger_, &err);
  ASSERT_TRUE(transfers) << err;
  EXPECT_EQ(transfers->ListTransferRecord().size(), 3u);
  auto node = front_->GetDb()->GetReader(0)->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey("alice", 0, "CNY"));
  ASSERT_TRUE(node && node->content);
  EXPECT_DOUBLE_EQ(node->content->deposit, 300);
  EXPECT_DOUBLE_EQ(node->content->withdraw, 20) << "every type but DEPOSIT is applied as a withdrawal";

  // Relay mode keeps no list.
  EXPECT_TRUE(TransferCore::Create(db_, users_, front_, SystemMode::KDP, logger_, &err)->ListTransferRecord().empty());
}

}  // namespace
}  // namespace lm
