#include "front/front_session.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "front/front_session_test_fixture.h"
#include "foundation/bcrypt.h"

namespace lm {
namespace {

using front_test::FakeConnection;
using front_test::kDay;
using hwlib::future::Direction;
using hwlib::future::Offset;
using front_test::Notify;
using front_test::SessionTest;
using hwlib::future::OrderStatus;

// ---- input ------------------------------------------------------------------------------

TEST_F(SessionTest, MalformedMessagesAreDroppedAndWellFormedOnesDispatched) {
  struct Case {
    const char* name;
    std::string text;
    bool handled;  // reaches the handler (here: the not-logged-in refusal of insert_order)
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<Case> cases = {
      {"bare object", R"({"aid":"insert_order"})", true},
      {"byte-order mark and white space", "\xEF\xBB\xBF \t\r\n{\"aid\":\"insert_order\"}\n ", true},
      {"a second value after the first", R"({"aid":"insert_order"} {"aid":"insert_order"})", false},
      {"not an object", R"(["insert_order"])", false},
      {"no aid", "{}", false},
      {"aid not a string", R"({"aid":5})", false},
      {"aid in another case", R"({"aid":"INSERT_ORDER"})", false},
      {"unknown aid", R"({"aid":"unknown"})", false},
      {"not JSON", "insert_order", false},
      {"empty", "", false},
      {"deeply nested", R"({"aid":"insert_order","x":)" + deep + "}", false},
      {"huge number", R"({"aid":"insert_order","volume":1e999999})", false},
      {"wrong member type still handled", R"({"aid":"insert_order","user_id":7})", true},
  };
  for (const auto& c : cases) {
    auto client = Connect();
    client.session->ProcessInput(c.text);
    auto seen = Notices(client);
    if (c.handled) {
      ASSERT_EQ(seen.size(), 1u) << c.name;
      EXPECT_EQ(seen[0].code, INSERT_ORDER_FAILED) << c.name;
      EXPECT_EQ(seen[0].content, "账户未登录") << c.name;
    } else {
      EXPECT_TRUE(seen.empty()) << c.name;
    }
  }
  EXPECT_TRUE(trade_->orders.empty());
}

TEST_F(SessionTest, ReceivedMessagesAreLoggedWithPasswordsMasked) {
  auto c = Connect();
  c.session->ProcessInput(R"({"aid":"req_login","user_name":"u1","password":"Front123"})");
  c.session->ProcessInput(R"({"aid":"change_password","old_password":"Front123","new_password":"N3wSecret"})");
  c.session->ProcessInput(
      R"({"aid":"req_transfer","future_password":"fp-secret","bank_password":"bp-secret","amount":1})");
  c.session->ProcessInput("{}");
  c.session->ProcessInput(R"({"aid":"peek_message"})");
  c.session->ProcessInput(R"({"aid":"heart_beat"})");
  const std::string log = log_.str();
  EXPECT_EQ(log.find("Front123"), std::string::npos);
  EXPECT_EQ(log.find("N3wSecret"), std::string::npos);
  EXPECT_EQ(log.find("fp-secret"), std::string::npos);
  EXPECT_EQ(log.find("bp-secret"), std::string::npos);
  EXPECT_NE(log.find("\"aid\":\"req_transfer\""), std::string::npos);
  // Three "recv message" records: the "{}" writes none, a peek and a heart beat none at info level.
  size_t count = 0;
  for (size_t at = log.find("recv message"); at != std::string::npos; at = log.find("recv message", at + 1)) ++count;
  EXPECT_EQ(count, 3u);
}

TEST_F(SessionTest, ClientAddressIsSplitAtItsLastColon) {
  struct Case {
    std::string remote;
    std::string ip;
    int port;
  };
  for (const Case& c : std::vector<Case>{{"10.1.2.3:4567", "10.1.2.3", 4567},
                                         {"[::1]:8080", "[::1]", 8080},
                                         {"local:0", "local", 0},
                                         {"nocolon", "0.0.0.0", 0},
                                         {"1.2.3.4:port", "0.0.0.0", 0}}) {
    auto client = Connect(c.remote);
    EXPECT_EQ(client.session->ClientIp(), c.ip) << c.remote;
    EXPECT_EQ(client.session->ClientPort(), c.port) << c.remote;
  }
}

// ---- login ------------------------------------------------------------------------------

TEST_F(SessionTest, LoginSendsNoticePackAndTreeAndRegisters) {
  auto c = Connect();
  c.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"u1","password":"Front123"})");
  ASSERT_TRUE(c.session->IsLogin());
  auto sent = c.conn->Parsed();
  ASSERT_EQ(sent.size(), 3u);
  const auto* n = Notify(*sent[0]);
  ASSERT_TRUE(n);
  // Keys in their order, and both codes.
  std::vector<std::string> keys;
  for (auto& m : n->GetObject()) keys.emplace_back(m.name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "level", "broker_id", "account_id", "session_id", "error_code",
                                            "code", "content"}));
  EXPECT_EQ((*n)["error_code"].GetInt(), 1010);
  EXPECT_EQ((*n)["code"].GetInt(), 324);
  EXPECT_STREQ((*n)["content"].GetString(), "登录成功");
  EXPECT_STREQ((*n)["broker_id"].GetString(), "模拟组");
  EXPECT_STREQ((*n)["account_id"].GetString(), "u1");
  EXPECT_EQ((*n)["session_id"].GetInt64(), c.session->SessionId());
  EXPECT_TRUE(sent[0]->operator[]("data")[0]["notify"].HasMember("N0"));

  const auto& pack = (*sent[1])["data"][0]["trade"]["u1"]["session"];
  EXPECT_STREQ(pack["trading_day"].GetString(), "20260105");
  EXPECT_STREQ(pack["backend"].GetString(), "LM");

  const auto& tree = (*sent[2])["data"][0]["trade"]["u1"];
  EXPECT_STREQ(tree["user_id"].GetString(), "u1");
  // A simulated trader without a backend account waits for nothing more.
  EXPECT_FALSE(tree["trade_more_data"].GetBool());
  ASSERT_TRUE(tree["banks"].HasMember("SIM"));

  EXPECT_TRUE(trade_->IsSessionLogin("u1", c.session->SessionId()));
  EXPECT_EQ(db_->Select<TraderLoginRecords>(Where(), nullptr).size(), 1u);

  c.conn->sent.clear();
  c.session->ProcessInput(R"({"aid":"req_login","user_name":"u1","password":"Front123"})");
  auto again = Notices(c);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].code, LOGIN_FAILED);
  EXPECT_EQ(again[0].content, "已登录");

  c.session.reset();
  sessions_.clear();
  EXPECT_FALSE(trade_->IsSessionLogin("u1", 0));
  EXPECT_EQ(trade_->unregistered, 1);
}

// With a listener's hub the password is checked on a pool thread against the stored hash:
// nothing is answered before the verdict is back on the session's thread, a second login
// meanwhile is refused, the login record waits for the listener, and a session gone before
// its verdict is left alone.
TEST_F(SessionTest, LoginPasswordIsCheckedOffTheSessionThread) {
  front_test::PasswordThreads threads;
  auto& hub = threads.hub;
  auto open = [&] { return ConnectTo(hub, "127.0.0.1:50001"); };
  auto wait = [&](const std::function<bool()>& done) { return threads.RunUntil(done); };
  auto told = [](Client& c) { return Told(c); };
  const std::string stored_hash = users_->GetTrader("u1")->password;

  struct Case {
    std::string password;
    bool valid;
    std::string answer;
  };
  for (const Case& k : {Case{"Front123", true, "登录成功"}, Case{"guess", false, "用户名或密码错误"}}) {
    SCOPED_TRACE(k.password);
    Client c = open();
    told(c);
    trade_->verdicts.clear();
    c.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"u1","password":")" + k.password +
                            R"("})");
    c.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"u1","password":"Front123"})");
    EXPECT_EQ(told(c), std::vector<std::string>{"登录处理中, 请稍后"});
    ASSERT_TRUE(wait([&] { return !trade_->verdicts.empty(); }));
    ASSERT_EQ(trade_->verdicts.size(), 1u);
    EXPECT_EQ(trade_->verdicts[0].valid, k.valid);
    EXPECT_EQ(trade_->verdicts[0].hash, stored_hash);
    EXPECT_EQ(c.session->IsLogin(), k.valid);
    auto contents = told(c);
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(contents[0], k.answer);
  }
  // One successful login, its record kept for the listener to store.
  EXPECT_EQ(hub->login_records.size(), 1u);
  EXPECT_TRUE(db_->Select<TraderLoginRecords>(Where(), nullptr).empty());

  Client gone = open();
  gone.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"u1","password":"Front123"})");
  const size_t asked = trade_->logins.size();
  std::weak_ptr<FrontSession> weak = gone.session;
  gone.session.reset();
  sessions_.pop_back();
  ASSERT_TRUE(weak.expired());
  hub->password_checks.reset();  // waits for the check in progress
  threads.io.poll();  // its verdict, if it was posted
  EXPECT_EQ(trade_->logins.size(), asked);
}

// kdp mode's first login registers the trader with the login's password: the hash is made on
// a pool thread and handed to the trade core as a valid check; in "lm" mode a name without a
// trader is refused at once, nothing hashed.
TEST_F(SessionTest, FirstLoginHashesTheNewPasswordOffTheSessionThread) {
  front_test::PasswordThreads threads;
  FrontSessionServices services{core_, users_, backend_, trade_, nullptr, lockout_, threads.hub};
  struct Case {
    const char* mode;
    bool hashed;
  };
  for (const Case& k : {Case{"kdp", true}, Case{"lm", false}}) {
    SCOPED_TRACE(k.mode);
    services.system_mode = SystemModeOf(k.mode);
    Client c;
    c.conn = std::make_shared<FakeConnection>("127.0.0.1:50002");
    c.session = std::make_shared<FrontSession>(services, c.conn, logger_);
    sessions_.push_back(c.session);
    trade_->verdicts.clear();
    trade_->logins.clear();
    c.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"newcomer","password":"First-pw1"})");
    if (!k.hashed) {
      // Answered within the call: the plain login path.
      EXPECT_EQ(trade_->logins, std::vector<std::string>{"newcomer"});
      EXPECT_TRUE(trade_->verdicts.empty());
      continue;
    }
    EXPECT_TRUE(trade_->logins.empty());  // not before the hash is back
    c.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"newcomer","password":"First-pw1"})");
    ASSERT_TRUE(threads.RunUntil([&] { return !trade_->verdicts.empty(); }));
    ASSERT_EQ(trade_->verdicts.size(), 1u);
    const CheckedPassword& fresh = trade_->verdicts[0];
    EXPECT_TRUE(fresh.valid);
    EXPECT_TRUE(bcrypt::validatePassword("First-pw1", fresh.hash)) << fresh.hash;
    EXPECT_FALSE(bcrypt::validatePassword("First-pw2", fresh.hash));
    EXPECT_TRUE(c.session->IsLogin());
  }
}

// A name that no account can have is refused before it is looked up, counted or hashed, as
// each mode refuses it ("lm": no such account; relay mode: the account rule of a first login's
// registration); a name of the longest valid length logs in as before.
TEST_F(SessionTest, ANameNoAccountCanHaveIsRefusedBeforeItIsLookedUp) {
  std::string longest;  // 64 characters
  for (int i = 0; i < 64; ++i) longest += "名";
  AddTrader(longest, sim_group_->id);
  front_test::PasswordThreads threads;
  auto login = [](const std::string& name) {
    return R"({"aid":"req_login","bid":"模拟组","user_name":")" + name + R"(","password":"Front123"})";
  };
  const std::vector<std::string> too_long = {std::string(65, 'n'), longest + "名", std::string(6400, 'n')};
  struct Case {
    const char* mode;
    std::string answer;
  };
  for (const Case& k : {Case{"lm", "用户不存在"}, Case{"kdp", "账户名过长(最多64个字符)"}}) {
    SCOPED_TRACE(k.mode);
    mode_ = SystemModeOf(k.mode);
    Client c = ConnectTo(threads.hub, "127.0.0.1:50003");
    trade_->logins.clear();
    trade_->verdicts.clear();
    for (const std::string& name : too_long) {
      SCOPED_TRACE(name.size());
      c.session->ProcessInput(login(name));
      c.session->ReleaseOutput();
      auto seen = Notices(c);
      c.conn->sent.clear();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].code, LOGIN_FAILED);
      EXPECT_EQ(seen[0].content, k.answer);
    }
    threads.io.poll();
    EXPECT_TRUE(trade_->logins.empty());
    EXPECT_TRUE(trade_->verdicts.empty());
    c.session->ProcessInput(login(longest));
    ASSERT_TRUE(threads.RunUntil([&] { return c.session->IsLogin(); }));
    EXPECT_EQ(trade_->logins, std::vector<std::string>{longest});
  }
}

TEST_F(SessionTest, FiveFailedLoginsLockTheNameForThirtyMinutes) {
  hwlib::MockDateTime(1'800'000'000'000'000'000);
  auto c = Connect();
  for (int i = 0; i < 5; ++i) {
    c.session->ProcessInput(R"({"aid":"req_login","user_name":"u1","password":"guess"})");
  }
  auto seen = Notices(c);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].code, LOGIN_WRONG_PASSWORD);
  c.conn->sent.clear();
  // The right password no longer helps, and the trade core is not even asked.
  const size_t asked = trade_->logins.size();
  c.session->ProcessInput(R"({"aid":"req_login","user_name":"u1","password":"Front123"})");
  seen = Notices(c);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, LOGIN_FAILED);
  EXPECT_EQ(seen[0].content, "连续登录失败次数超过5次, 请30分钟后重新尝试");
  EXPECT_EQ(trade_->logins.size(), asked);
  EXPECT_FALSE(c.session->IsLogin());
  // Another name is not locked; after 30 minutes the name logs in again.
  AddTrader("u2", sim_group_->id);
  c.session->ProcessInput(R"({"aid":"req_login","user_name":"u2","password":"guess"})");
  EXPECT_EQ(trade_->logins.size(), asked + 1);
  hwlib::MockDateTime(1'800'000'000'000'000'000 + 30LL * 60 * 1'000'000'000 + 1);
  c.session->ProcessInput(R"({"aid":"req_login","user_name":"u1","password":"Front123"})");
  EXPECT_TRUE(c.session->IsLogin());
}

// ---- notices and output ------------------------------------------------------------------

TEST_F(SessionTest, NotifiesAreNumberedPerSessionWithClientCodes) {
  auto c = Connect();
  c.session->OutputNotify(TRADE_NOTICE, "a", "INFO", "MESSAGE");
  c.session->OutputNotify(INSERT_ORDER_FAILED, std::string("b\0hidden", 8), "WARNING", "MESSAGE");
  c.session->OutputNotify(-7, "c", "ERROR", "MESSAGE");
  auto sent = c.conn->Parsed();
  ASSERT_EQ(sent.size(), 3u);
  const char* names[] = {"N0", "N1", "N2"};
  const int codes[] = {331, 2001, -7};
  for (int i = 0; i < 3; ++i) {
    const auto& entries = (*sent[i])["data"][0]["notify"];
    ASSERT_TRUE(entries.HasMember(names[i]));
    EXPECT_EQ(entries[names[i]]["code"].GetInt(), codes[i]);
    // Before login the account fields are empty.
    EXPECT_STREQ(entries[names[i]]["account_id"].GetString(), "");
  }
  EXPECT_STREQ((*sent[1])["data"][0]["notify"]["N1"]["content"].GetString(), "b");
}

TEST_F(SessionTest, BrokerListNamesLiveGroupsOnceInIdOrder) {
  AddGroup("A");
  auto deleted = AddGroup("gone");
  std::string err;
  ASSERT_TRUE(users_->DeleteGroup(deleted, &err)) << err;
  // A second "A" under another parent.
  Group g;
  g.group_name = "A";
  g.parent_group_id = sim_group_->id;
  users_->AddGroup(g, &err);
  auto c = Connect();
  c.session->SendBrokers();
  ASSERT_EQ(c.conn->sent.size(), 1u);
  std::vector<std::string> names;
  auto d = c.conn->Parsed()[0];
  EXPECT_STREQ((*d)["aid"].GetString(), "rtn_brokers");
  for (auto& v : (*d)["brokers"].GetArray()) names.emplace_back(v.GetString());
  EXPECT_EQ(names, (std::vector<std::string>{"模拟组", "A"}));
}

TEST_F(SessionTest, BeforeLoginMessagesAreSmallFewAndNotCopiedToTheLog) {
  // Over 64 KiB before login: closed without parsing or logging the text.
  auto big = Connect();
  big.session->ProcessInput(R"({"aid":"req_login","user_name":"u1","password":"Front123","pad":")" +
                            std::string(64 << 10, 'x') + "\"}");
  EXPECT_TRUE(big.conn->closed);
  EXPECT_FALSE(big.session->IsLogin());
  EXPECT_TRUE(trade_->logins.empty());
  EXPECT_NE(log_.str().find("message too large before login, session closed"), std::string::npos);

  // A login and its retries pass; a flood closes the session, and what follows is ignored. The
  // clock stands still: the burst of twenty is all the flood gets, however slowly it is sent.
  hwlib::MockDateTime(hwlib::NowAsEpochNano());
  auto flood = Connect();
  int sent = 0;
  while (!flood.conn->closed && sent < 1000) {
    flood.session->ProcessInput(R"({"aid":"req_login","user_name":"nobody","password":"secret-pw"})");
    ++sent;
  }
  EXPECT_TRUE(flood.conn->closed);
  EXPECT_EQ(sent, 21);
  const size_t asked = trade_->logins.size();
  flood.session->ProcessInput(R"({"aid":"req_login","user_name":"u1","password":"Front123"})");
  EXPECT_EQ(trade_->logins.size(), asked);
  EXPECT_NE(log_.str().find("too many requests before login, session closed"), std::string::npos);

  // The record of a message before login has its aid and size, not its text.
  log_.str("");
  auto quiet = Connect();
  quiet.session->ProcessInput(R"({"aid":"qry_account_info","note":"client words"})");
  const std::string log = log_.str();
  EXPECT_NE(log.find("\"aid\":\"qry_account_info\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"size\":48"), std::string::npos) << log;
  EXPECT_EQ(log.find("client words"), std::string::npos) << log;
  // After login the text is logged (passwords masked) and large messages pass.
  quiet.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"u1","password":"Front123"})");
  ASSERT_TRUE(quiet.session->IsLogin());
  quiet.session->ProcessInput(R"({"aid":"qry_account_info","note":")" + std::string(100 << 10, 'y') + "\"}");
  EXPECT_FALSE(quiet.conn->closed);
  EXPECT_NE(log_.str().find("yyyy"), std::string::npos);
}

// With a hub (as under the listener) output waits for the release, and a close for what was
// said before it.
TEST_F(SessionTest, OutputWaitsForTheReleaseAndGeneratedIdsCountPerRun) {
  auto hub = std::make_shared<FrontSessionHub>();
  int turns = 0;
  hub->request_turn = [&turns] { ++turns; };
  auto open = [&](SystemMode mode = SystemMode::LM) {
    Client c;
    c.conn = std::make_shared<FakeConnection>();
    FrontSessionServices services{core_, users_, backend_, trade_, nullptr, lockout_, hub};
    services.system_mode = mode;
    c.session = std::make_shared<FrontSession>(services, c.conn, logger_);
    sessions_.push_back(c.session);
    return c;
  };
  auto release = [&hub] {
    auto waiting = std::move(hub->waiting);
    hub->waiting.clear();
    for (auto& w : waiting) {
      if (auto s = w.lock()) s->ReleaseOutput();
    }
  };
  auto c = open();
  c.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"u1","password":"Front123"})");
  EXPECT_TRUE(c.conn->sent.empty());
  EXPECT_EQ(turns, 1);  // asked once until the release
  release();
  EXPECT_EQ(c.conn->sent.size(), 3u);  // notice, session pack, data tree

  // Generated ids run on across sessions of the run, and pass over ids already held.
  const std::string sid = std::to_string(static_cast<uint64_t>(c.session->SessionId()));
  Order("u1", "KDP." + sid + ".1", OrderStatus::ALIVE, 1, 1);
  Commit();
  c.session->ProcessInput(R"({"aid":"insert_order","user_id":"u1"})");
  auto d = open();
  d.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"u1","password":"Front123"})");
  d.session->ProcessInput(R"({"aid":"insert_order","user_id":"u1"})");
  ASSERT_EQ(trade_->orders.size(), 2u);
  EXPECT_EQ(trade_->orders[0].order_id, "KDP." + sid + ".2");
  EXPECT_EQ(trade_->orders[1].order_id,
            "KDP." + std::to_string(static_cast<uint64_t>(d.session->SessionId())) + ".3");

  // A refusal that closes (the kdp rate limit) is still told before the close.
  auto e = open(SystemMode::KDP);
  e.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"u1","password":"Front123"})");
  trade_->allow = false;
  release();
  e.conn->sent.clear();
  e.session->ProcessInput(R"({"aid":"insert_order","user_id":"u1"})");
  EXPECT_FALSE(e.conn->closed);
  EXPECT_TRUE(e.conn->sent.empty());
  release();
  auto seen = Notices(e);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content, "操作频繁，请稍后再试");
  EXPECT_TRUE(e.conn->closed);
}

// ---- order requests ---------------------------------------------------------------------

TEST_F(SessionTest, OrderRequestsAreAdmittedInOrder) {
  auto c = LoggedIn();
  const std::string sid = std::to_string(static_cast<uint64_t>(c.session->SessionId()));
  c.session->ProcessInput(R"({"aid":"insert_order","user_id":"u1","exchange_id":"SHFE","instrument_id":"cu2501"})");
  c.session->ProcessInput(R"({"aid":"insert_exec_order","user_id":"u1"})");
  ASSERT_EQ(trade_->orders.size(), 1u);
  EXPECT_EQ(trade_->orders[0].order_id, "KDP." + sid + ".1");
  EXPECT_EQ(trade_->orders[0].hedge_flag, hwlib::future::OrderHedgeFlag::SPECULATION);
  EXPECT_FALSE(trade_->skipped_checks);
  ASSERT_EQ(trade_->exec_orders.size(), 1u);
  EXPECT_EQ(trade_->exec_orders[0].exec_order_id, "KDP." + sid + ".2");

  struct Case {
    const char* text;
    int code;
    const char* content;
    const char* type;
  };
  Order("u1", "held", OrderStatus::ALIVE, 1, 1);
  Commit();
  c.conn->sent.clear();
  const std::vector<Case> refusals = {
      {R"({"aid":"insert_order","user_id":"U1"})", 2001, "报单 user_id 错误，不能下单", "WARNING"},
      {R"({"aid":"insert_order","user_id":"u2","order_id":"x"})", 2001, "报单 user_id 错误，不能下单", "WARNING"},
      {R"({"aid":"insert_order","user_id":"u1","order_id":"held"})", 2001, "报单重复", "MESSAGE"},
      {R"({"aid":"cancel_order","user_id":"u2","order_id":"held"})", 2011, "撤单 user_id 错误，不能撤单", "WARNING"},
      {R"({"aid":"insert_exec_order","user_id":"u2"})", 2021, "报单 user_id 错误，不能下单", "WARNING"},
      {R"({"aid":"cancel_exec_order","user_id":""})", 2031, "撤单 user_id 错误，不能撤单", "WARNING"},
      {R"({"aid":"req_setmemo","user_id":"u2","order_id":"held","user_memo":"m"})", 2041,
       "设置备注 user_id 错误，不能设置备注", "WARNING"},
      {R"({"aid":"pre_insert_order","user_id":"u2"})", 4041, "预下单, 已被服务器拒绝,原因:预下单指令中的单号为空",
       "MESSAGE"},
      {R"({"aid":"pre_insert_order","user_id":"u2","order_id":"p"})", 4041,
       "预下单, 已被服务器拒绝, 原因: 预下单指令中的用户名错误", "MESSAGE"},
  };
  for (const auto& r : refusals) {
    c.conn->sent.clear();
    c.session->ProcessInput(r.text);
    auto seen = Notices(c);
    ASSERT_EQ(seen.size(), 1u) << r.text;
    EXPECT_EQ(seen[0].code, r.code) << r.text;
    EXPECT_EQ(seen[0].content, r.content) << r.text;
    EXPECT_EQ(seen[0].type, r.type) << r.text;
  }
  EXPECT_EQ(trade_->orders.size(), 1u);
  EXPECT_TRUE(trade_->cancels.empty());
  // The same order id under the session's own user of another session's order passes.
  c.session->ProcessInput(R"({"aid":"cancel_order","user_id":"u1","order_id":"held"})");
  EXPECT_EQ(trade_->cancels, std::vector<std::string>{"held"});
  // In "lm" mode nothing is rate-limited.
  EXPECT_TRUE(trade_->rate_checks.empty());
}

TEST_F(SessionTest, KdpModeRateLimitRefusesAndCloses) {
  mode_ = SystemMode::KDP;
  auto c = LoggedIn();
  trade_->allow = false;
  c.session->ProcessInput(R"({"aid":"insert_order","user_id":"u1"})");
  auto seen = Notices(c);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content, "操作频繁，请稍后再试");
  EXPECT_TRUE(c.conn->closed);
  EXPECT_TRUE(trade_->orders.empty());
  // The fund-password change is limited in every mode but leaves the connection open.
  mode_ = SystemMode::LM;
  auto d = Connect();
  backend_->AddBackendAccount(Account("u1"), nullptr);
  d.session->ProcessInput(R"({"aid":"req_login","user_name":"u1","password":"Front123"})");
  d.conn->sent.clear();
  d.session->ProcessInput(R"({"aid":"change_trading_account_password","old_password":"a","new_password":"b"})");
  seen = Notices(d);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, CHANGE_ACCOUNT_PASSWORD_FAILED);
  EXPECT_FALSE(d.conn->closed);
}

TEST_F(SessionTest, PreInsertQueriesGoOutOncePerTickAndAnswersReachTheTree) {
  auto c = LoggedIn();
  c.session->ProcessInput(R"({"aid":"pre_insert_order","user_id":"u1","order_id":"p1","instrument_id":"a"})");
  c.session->ProcessInput(R"({"aid":"pre_insert_order","user_id":"u1","order_id":"p1","instrument_id":"b"})");
  c.session->RunOnce();
  ASSERT_EQ(trade_->pre_inserts.size(), 1u);
  EXPECT_EQ(trade_->pre_inserts[0].instrument_id, "b");
  c.session->RunOnce();
  EXPECT_EQ(trade_->pre_inserts.size(), 1u);
  auto answer = trade_->pre_inserts[0];
  answer.max_order_volume = 42;
  trade_->pre_answers[0](answer);
  // Withdrawing the query does not withdraw an answer already waiting.
  c.session->ProcessInput(R"({"aid":"pre_insert_order","user_id":"u1","order_id":"p1"})");
  c.conn->sent.clear();
  c.session->ProcessInput(R"({"aid":"peek_message"})");
  c.session->RunOnce();
  ASSERT_EQ(c.conn->sent.size(), 1u);
  auto d = c.conn->Parsed()[0];
  EXPECT_EQ((*d)["data"][0]["trade"]["u1"]["pre_insert_orders"]["p1"]["max_order_volume"].GetInt(), 42);
  // An answer for a closed session is dropped.
  c.session->ProcessInput(R"({"aid":"pre_insert_order","user_id":"u1","order_id":"p2","instrument_id":"a"})");
  c.session->RunOnce();
  auto late = trade_->pre_answers.back();
  c.session.reset();
  sessions_.clear();
  late(answer);
}

// ---- data push --------------------------------------------------------------------------

// The refusal of an insert names its order by a member of its own ("order_id", an exercise
// order's "exec_order_id"), whatever its id holds, and the notice carries the record the front
// core holds (an order's under "order", an exercise order's under "exec_order"); one of no held
// record carries none, named all the same. The content is as it was.
TEST_F(SessionTest, ARefusalOfAHeldInsertCarriesItsRecord) {
  auto c = LoggedIn();
  Order("u1", "r1", OrderStatus::DEAD, 1, 1);
  core_->InputExecOrder(hwlib::future::ExecOrder::MakeKey("u1", "x1"), [](std::shared_ptr<LmExecOrder> e) {
    e->user_key = "u1";
    e->exec_order_id = "x1";
    e->exchange_exec_order_sysid = "x1";
    e->status_msg = "持仓不足";
  }, true);
  c.conn->sent.clear();
  c.session->OutputRefusal(INSERT_ORDER_FAILED, "下单失败, 原因:资金不足", hwlib::future::OrderBase::MakeKey("u1", "r1"),
                           "r1");
  c.session->OutputRefusal(INSERT_EXEC_ORDER_FAILED, "行权失败, 原因:持仓不足", hwlib::future::ExecOrder::MakeKey("u1", "x1"),
                           "x1");
  c.session->OutputRefusal(INSERT_ORDER_FAILED, "下单失败, 原因:x", hwlib::future::OrderBase::MakeKey("u1", "p (c)"),
                           "p (c)");
  auto sent = c.conn->Parsed();
  ASSERT_EQ(sent.size(), 3u);
  const rapidjson::Value* order = Notify(*sent[0]);
  ASSERT_TRUE(order);
  EXPECT_EQ((*order)["error_code"].GetInt(), INSERT_ORDER_FAILED);
  EXPECT_STREQ((*order)["content"].GetString(), "下单失败, 原因:资金不足");
  EXPECT_STREQ((*order)["level"].GetString(), "WARNING");
  ASSERT_TRUE(order->HasMember("order"));
  EXPECT_STREQ((*order)["order"]["order_id"].GetString(), "r1");
  EXPECT_STREQ((*order)["order_id"].GetString(), "r1");
  const rapidjson::Value* exec = Notify(*sent[1]);
  ASSERT_TRUE(exec);
  ASSERT_TRUE(exec->HasMember("exec_order"));
  EXPECT_STREQ((*exec)["exec_order"]["exec_order_id"].GetString(), "x1");
  EXPECT_STREQ((*exec)["exec_order_id"].GetString(), "x1");
  EXPECT_FALSE(exec->HasMember("order_id"));
  const rapidjson::Value* none = Notify(*sent[2]);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->HasMember("order"));
  EXPECT_STREQ((*none)["content"].GetString(), "下单失败, 原因:x");
  ASSERT_TRUE(none->HasMember("order_id"));
  EXPECT_STREQ((*none)["order_id"].GetString(), "p (c)");
}

TEST_F(SessionTest, ChangesWaitForAPeekAndRaiseOrderNotices) {
  auto c = LoggedIn();
  c.session->RunOnce();
  EXPECT_TRUE(c.conn->sent.empty());
  c.session->ProcessInput(R"({"aid":"peek_message"})");
  c.session->RunOnce();
  EXPECT_TRUE(c.conn->sent.empty());  // nothing changed: the peek stays pending

  Order("u1", "o1", OrderStatus::ALIVE, 2, 2);
  Commit();
  auto seen = Notices(c);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, ORDER_NOTICE);
  EXPECT_EQ(seen[0].content, "下单成功");
  c.conn->sent.clear();
  c.session->RunOnce();
  ASSERT_EQ(c.conn->sent.size(), 1u);
  auto d = c.conn->Parsed()[0];
  EXPECT_STREQ((*d)["data"][0]["trade"]["u1"]["orders"]["o1"]["status"].GetString(), "ALIVE");

  // No peek pending: changes accumulate, each key once with its latest value.
  c.conn->sent.clear();
  Order("u1", "o2", OrderStatus::DEAD, 1, 1);  // refused at entry: no notice
  Commit();
  Order("u1", "o1", OrderStatus::ALIVE, 2, 1);
  Commit();
  c.session->RunOnce();
  EXPECT_TRUE(c.conn->sent.empty());
  c.session->ProcessInput(R"({"aid":"peek_message"})");
  c.session->RunOnce();
  ASSERT_EQ(c.conn->sent.size(), 1u);
  d = c.conn->Parsed()[0];
  const auto& orders = (*d)["data"][0]["trade"]["u1"]["orders"];
  EXPECT_EQ(orders.MemberCount(), 2u);
  EXPECT_EQ(orders["o1"]["volume_left"].GetInt(), 1);
}

TEST_F(SessionTest, FirstTreeHoldsOnlyTheUsersRecordsAndTransfersJoinLater) {
  AddTrader("u10", sim_group_->id);
  Order("u1", "a", OrderStatus::ALIVE, 1, 1);
  Order("u10", "b", OrderStatus::ALIVE, 1, 1);  // a name that starts like u1's
  Commit();
  auto c = Connect();
  c.session->ProcessInput(R"({"aid":"req_login","user_name":"u1","password":"Front123"})");
  auto sent = c.conn->Parsed();
  ASSERT_EQ(sent.size(), 3u);
  const auto& orders = (*sent[2])["data"][0]["trade"]["u1"]["orders"];
  EXPECT_EQ(orders.MemberCount(), 1u);
  EXPECT_TRUE(orders.HasMember("a"));

  // Transfer records answered by the trade core reach the next diff; the query is the user's own.
  c.conn->sent.clear();
  c.session->ProcessInput(R"({"aid":"qry_transfer_serial","future_account":"x"})");
  ASSERT_EQ(trade_->transfer_queries, std::vector<std::string>{"u1"});
  auto node = std::make_shared<hwlib::ContentNode<hwlib::future::TransferLog>>("k");
  auto log = std::make_shared<hwlib::future::TransferLog>();
  log->user_key = "u1";
  log->serial = 3;
  log->bank_id = "SIM";
  node->content = log;
  TradeCore::TransferLogs logs{node};
  trade_->transfer_result(logs);
  c.session->ProcessInput(R"({"aid":"peek_message"})");
  c.session->RunOnce();
  ASSERT_EQ(c.conn->sent.size(), 1u);
  EXPECT_EQ((*c.conn->Parsed()[0])["data"][0]["trade"]["u1"]["transfers"].MemberCount(), 1u);
}

TEST_F(SessionTest, CancelNoticesReachEveryOwnerOfTheCommit) {
  AddTrader("u2", sim_group_->id);
  auto a = LoggedIn("u1");
  auto b = LoggedIn("u2");
  Order("u1", "o1", OrderStatus::ALIVE, 1, 1, "E1");
  Order("u2", "o2", OrderStatus::ALIVE, 1, 1, "E2");
  Commit();
  a.conn->sent.clear();
  b.conn->sent.clear();
  // One commit cancels both; only one of them is the commit's last changed order.
  Order("u1", "o1", OrderStatus::DEAD, 1, 1, "E1");
  Order("u2", "o2", OrderStatus::DEAD, 1, 1, "E2");
  Commit();
  for (auto* c : {&a, &b}) {
    auto seen = Notices(*c);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].content, "撤单成功");
  }
  // A later change of a cancelled order does not tell it again.
  a.conn->sent.clear();
  Order("u1", "o1", OrderStatus::DEAD, 1, 1, "E1");
  Commit();
  EXPECT_TRUE(Notices(a).empty());
}

// Released output is written and sent on the listener's output lanes: the batches of one
// session, handed over many at a time and written there (the order texts from their record
// versions), reach the connection in the order they were released.
TEST_F(SessionTest, ReleasedBatchesOfASessionKeepTheirOrderAcrossOutputLanes) {
  auto hub = std::make_shared<FrontSessionHub>();
  hub->output = std::make_shared<FrontOutput>(2);
  AddTrader("u2", sim_group_->id);
  AddTrader("u3", sim_group_->id);
  std::vector<Client> clients = {ConnectTo(hub, "127.0.0.1:50001"), ConnectTo(hub, "127.0.0.1:50002"),
                                 ConnectTo(hub, "127.0.0.1:50003")};
  const std::vector<std::string> users = {"u1", "u2", "u3"};
  for (size_t k = 0; k < clients.size(); ++k) {
    clients[k].session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":")" + users[k] +
                                     R"(","password":"Front123"})");
    ASSERT_TRUE(clients[k].session->IsLogin());
    clients[k].session->ReleaseOutput();
  }
  hub->output->Flush();
  hub->output = std::make_shared<FrontOutput>(2);  // the first lanes joined: their sends are done
  for (auto& c : clients) c.conn->sent.clear();
  constexpr int kOrders = 200;
  for (int i = 0; i < kOrders; ++i) {
    for (size_t k = 0; k < clients.size(); ++k) {
      Order(users[k], "o" + std::to_string(i), OrderStatus::ALIVE, 1, 1, "E" + std::to_string(i));
      Commit();
      clients[k].session->ReleaseOutput();
    }
  }
  // One hand-over for every batch, then the lanes finish and join.
  hub->output->Flush();
  hub->output.reset();
  for (auto& c : clients) {
    std::vector<std::string> ids;
    for (auto& d : c.conn->Parsed()) {
      if (auto n = Notify(*d)) {
        if (n->HasMember("order")) ids.push_back((*n)["order"]["order_id"].GetString());
      }
    }
    ASSERT_EQ(ids.size(), static_cast<size_t>(kOrders));
    for (int i = 0; i < kOrders; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], "o" + std::to_string(i));
  }
}

// What the trading thread retires (the requests the socket threads parsed) is released on a
// lane, never at Retire nor on the trading thread, and none of it is lost: not what a flush
// hands over while the lane is busy, not what is still held when the output goes.
TEST(FrontOutputTest, RetiredGarbageIsReleasedOnALaneAndNoneIsLost) {
  struct Released {
    std::mutex mu;
    std::vector<std::thread::id> threads;
  };
  auto released = std::make_shared<Released>();
  struct Garbage {
    explicit Garbage(std::shared_ptr<Released> r) : to(std::move(r)) {}
    std::shared_ptr<Released> to;
    ~Garbage() {
      std::lock_guard<std::mutex> lock(to->mu);
      to->threads.push_back(std::this_thread::get_id());
    }
  };
  auto count = [&] {
    std::lock_guard<std::mutex> lock(released->mu);
    return released->threads.size();
  };
  for (size_t lanes : {0u, 2u}) {
    SCOPED_TRACE(lanes);
    released->threads.clear();
    auto output = std::make_unique<FrontOutput>(lanes);
    constexpr size_t kFlushes = 50;
    constexpr size_t kPerFlush = 7;
    for (size_t f = 0; f < kFlushes; ++f) {
      for (size_t i = 0; i < kPerFlush; ++i) output->Retire(std::make_shared<Garbage>(released));
      if (lanes == 0) {
        EXPECT_EQ(count(), f * kPerFlush);  // held until the flush
      }
      output->Flush();
      if (lanes == 0) {
        EXPECT_EQ(count(), (f + 1) * kPerFlush);
      }
    }
    output->Retire(std::make_shared<Garbage>(released));  // never flushed
    output.reset();
    ASSERT_EQ(count(), kFlushes * kPerFlush + 1);
    if (lanes == 0) continue;
    for (const auto& id : released->threads) EXPECT_NE(id, std::this_thread::get_id());
  }
}

// The trade core enters an order and its fill or cancel in one commit: the order was taken all
// the same, and the client hears so before the rest.
TEST_F(SessionTest, OrderTakenAndFinishedInOneCommitIsToldTaken) {
  struct Case {
    const char* id;
    int left;
    const char* exchange_order_id;
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      {"filled", 0, "E1", {"下单成功"}},
      {"cancelled", 1, "E2", {"下单成功", "撤单成功"}},
      {"refused", 1, "", {}},
  };
  for (const auto& k : cases) {
    auto c = LoggedIn();
    c.conn->sent.clear();
    core_->BeginInputs();
    Order("u1", k.id, OrderStatus::ALIVE, 1, 1, k.exchange_order_id);
    Order("u1", k.id, OrderStatus::DEAD, 1, k.left, k.exchange_order_id);
    core_->EndInputs();
    std::vector<std::string> told;
    for (const auto& n : Notices(c)) told.push_back(n.content);
    EXPECT_EQ(told, k.told) << k.id;
  }
}

// A broker path ends an order it never heard of from the broker (nothing is told of that in the
// order's record; the path tells the failure), then the broker's records show the order after
// all: alive again, it is told taken, and what follows as for any order.
TEST_F(SessionTest, AnOrderAliveAgainAfterItEndedIsToldTakenAgain) {
  auto c = LoggedIn();
  Order("u1", "v1", OrderStatus::ALIVE, 1, 1);
  Commit();
  Order("u1", "v1", OrderStatus::DEAD, 1, 1);
  Commit();
  c.conn->sent.clear();
  Order("u1", "v1", OrderStatus::ALIVE, 1, 1);
  Commit();
  Order("u1", "v1", OrderStatus::ALIVE, 1, 1, "E1");
  Commit();
  Order("u1", "v1", OrderStatus::DEAD, 1, 1, "E1");
  Commit();
  std::vector<std::string> told;
  for (const auto& n : Notices(c)) told.push_back(n.content);
  EXPECT_EQ(told, (std::vector<std::string>{"下单成功", "撤单成功"}));
}

TEST_F(SessionTest, TradesAndNoticesAreForwarded) {
  auto c = LoggedIn();
  Order("u1", "o1", OrderStatus::ALIVE, 2, 0, "E1");
  core_->InputTrade(hwlib::future::TradeBase::MakeKey("u1", "T1", "E1"),
                    [](std::shared_ptr<LmTrade>& t) {
                      t->user_key = "u1";
                      t->order_id = "o1";
                      t->exchange_trade_id = "T1";
                      t->exchange_order_id = "E1";
                      t->exchange_id = "SHFE";
                      t->instrument_id = "cu2501";
                      t->direction = Direction::BUY;
                      t->offset = Offset::OPEN;
                      t->price = 71230;
                      t->volume = 2;
                    },
                    true);
  core_->InputNotice("n1", [](std::shared_ptr<LmNotice> n) {
    n->user_key = "u1";
    n->kdp_error_code = 77;
    n->content = "风控提示";
    n->level = hwlib::future::NoticeLevel::WARNING;
  });
  core_->InputNotice("n2", [](std::shared_ptr<LmNotice> n) {
    n->user_key = "u1";
    n->source_type = hwlib::future::SourceType::KDP;
    n->content = "gateway";
  });
  Commit();
  auto seen = Notices(c);
  bool trade = false;
  bool notice = false;
  for (auto& s : seen) {
    if (s.code == TRADE_NOTICE) {
      trade = true;
      EXPECT_EQ(s.content, "成交,SHFE.cu2501,71230,2手,买");
    }
    if (s.code == 77) {
      notice = true;
      EXPECT_EQ(s.level, "WARNING");
    }
    EXPECT_NE(s.content, "gateway");
  }
  EXPECT_TRUE(trade);
  EXPECT_TRUE(notice);
}

TEST_F(SessionTest, HeartBeatsEveryThirtySecondsOnceAsked) {
  const int64_t t0 = 1'800'000'000'000'000'000;
  hwlib::MockDateTime(t0);
  auto c = Connect();
  hwlib::MockDateTime(t0 + 31'000'000'000);
  c.session->RunOnce();
  EXPECT_TRUE(c.conn->sent.empty());
  c.session->ProcessInput(R"({"aid":"heart_beat"})");
  c.session->RunOnce();
  ASSERT_EQ(c.conn->sent.size(), 1u);
  EXPECT_EQ(c.conn->sent[0].rfind("{\"heart_beat\": \"", 0), 0u);
  c.session->RunOnce();
  EXPECT_EQ(c.conn->sent.size(), 1u);
  hwlib::MockDateTime(t0 + 61'000'000'000);
  c.session->RunOnce();
  EXPECT_EQ(c.conn->sent.size(), 2u);
}

TEST_F(SessionTest, PreInsertQueriesMergePerInstrumentAndDirectionAndAreCapped) {
  auto c = LoggedIn();
  auto pre = [&c](const std::string& id, const std::string& instrument, const char* direction) {
    c.session->ProcessInput(R"({"aid":"pre_insert_order","user_id":"u1","order_id":")" + id +
                            R"(","exchange_id":"SHFE","instrument_id":")" + instrument + R"(","direction":")" +
                            direction + R"("})");
  };
  // Many ids for one instrument and direction: one query, the latest.
  for (int i = 0; i < 50; ++i) pre("a" + std::to_string(i), "cu2501", "BUY");
  pre("s", "cu2501", "SELL");
  c.session->RunOnce();
  ASSERT_EQ(trade_->pre_inserts.size(), 2u);
  EXPECT_EQ(trade_->pre_inserts[0].order_id + trade_->pre_inserts[1].order_id, "a49s");
  // Distinct instruments up to the cap; past it refused.
  trade_->pre_inserts.clear();
  c.conn->sent.clear();
  for (int i = 0; i < 20; ++i) pre("d" + std::to_string(i), "cu25" + std::to_string(10 + i), "BUY");
  auto seen = Notices(c);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].code, PRE_INSERT_FAILED);
  EXPECT_EQ(seen[0].content, "预下单, 已被服务器拒绝, 原因: 预下单请求过多");
  // A query already pending may still be renewed at the cap.
  pre("again", "cu2510", "BUY");
  EXPECT_EQ(Notices(c).size(), 4u);
  c.session->RunOnce();
  EXPECT_EQ(trade_->pre_inserts.size(), 16u);
  EXPECT_EQ(trade_->pre_inserts[0].order_id, "again");
}

// Ids asking the same question in one tick share one trade-core query, and its answer goes
// to each of them; a question that differs (here the volume) is a query of its own, answered
// with its own figures.
TEST_F(SessionTest, EveryIdOfAMergedPreInsertQueryIsAnswered) {
  auto c = LoggedIn();
  auto pre = [&c](const std::string& id, int volume) {
    c.session->ProcessInput(R"({"aid":"pre_insert_order","user_id":"u1","order_id":")" + id +
                            R"(","exchange_id":"SHFE","instrument_id":"cu2501","direction":"BUY","offset":"OPEN",)"
                            R"("volume":)" + std::to_string(volume) + "}");
  };
  pre("a1", 1);
  pre("a2", 1);
  pre("a3", 1);
  pre("b1", 5);
  c.session->RunOnce();
  ASSERT_EQ(trade_->pre_inserts.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    auto answer = trade_->pre_inserts[i];
    answer.max_order_volume = 10 + answer.volume;
    answer.pre_margin = 100.0 * answer.volume;
    trade_->pre_answers[i](answer);
  }
  c.conn->sent.clear();
  c.session->ProcessInput(R"({"aid":"peek_message"})");
  c.session->RunOnce();
  ASSERT_EQ(c.conn->sent.size(), 1u);
  auto d = c.conn->Parsed()[0];
  const auto& answers = (*d)["data"][0]["trade"]["u1"]["pre_insert_orders"];
  struct Case {
    const char* id;
    int max_volume;
    double margin;
  };
  for (const Case& k : {Case{"a1", 11, 100}, Case{"a2", 11, 100}, Case{"a3", 11, 100}, Case{"b1", 15, 500}}) {
    SCOPED_TRACE(k.id);
    ASSERT_TRUE(answers.HasMember(k.id));
    EXPECT_STREQ(answers[k.id]["order_id"].GetString(), k.id);
    EXPECT_EQ(answers[k.id]["max_order_volume"].GetInt(), k.max_volume);
    EXPECT_DOUBLE_EQ(answers[k.id]["pre_margin"].GetDouble(), k.margin);
  }
}

// ---- account requests -------------------------------------------------------------------

TEST_F(SessionTest, TransferRequestsAreCheckedBeforeTheTradeCore) {
  auto before = Connect();
  before.session->ProcessInput(R"({"aid":"req_transfer","amount":100})");
  auto seen = Notices(before);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, 5041);
  EXPECT_EQ(seen[0].content, "账户未登录");

  auto c = LoggedIn();
  struct Case {
    std::string amount;
    const char* content;  // null: handed to the trade core
  };
  const std::vector<Case> cases = {
      {"0", "金额不能为0"},   {"NaN", "金额无效"},       {"Infinity", "金额无效"},
      {"-Infinity", "金额无效"}, {"\"100\"", "金额无效"}, {"-100", nullptr},
      {"100", nullptr},
  };
  for (const auto& k : cases) {
    c.conn->sent.clear();
    const size_t handed = trade_->transfers.size();
    c.session->ProcessInput(R"({"aid":"req_transfer","amount":)" + k.amount + "}");
    if (k.content) {
      seen = Notices(c);
      ASSERT_EQ(seen.size(), 1u) << k.amount;
      EXPECT_EQ(seen[0].code, TRANSFER_FAILED) << k.amount;
      EXPECT_EQ(seen[0].content, k.content) << k.amount;
      EXPECT_EQ(trade_->transfers.size(), handed) << k.amount;
    } else {
      ASSERT_EQ(trade_->transfers.size(), handed + 1) << k.amount;
      EXPECT_EQ(trade_->transfers.back().user_key, "u1");
    }
  }
  EXPECT_FALSE(trade_->transfers[0].is_deposit);
  c.conn->sent.clear();
  trade_->transfer_done(true);
  seen = Notices(c);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, TRANSFER_SUCCESS);

  core_->SetStatus(kDay, CoreStatus::SETTLED, nullptr);
  c.conn->sent.clear();
  c.session->ProcessInput(R"({"aid":"req_transfer","amount":100})");
  seen = Notices(c);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content, "当前状态不能出入金");
}

TEST_F(SessionTest, SettlementConfirmationReportsItsResult) {
  auto backend_group = AddGroup("实盘组");
  trade_->modes->SetTradeMode(backend_group, static_cast<int>(TradeMode::REAL), 0, 0, nullptr);
  AddTrader("b1", backend_group->id, TraderType::BACKEND);
  if (!backend_->GetBackendAccount(std::string("b1"))) {
    backend_->AddBackendAccount(Account("b1"), nullptr);
  }
  auto c = LoggedIn("b1");
  for (int result : {0, 17}) {
    c.conn->sent.clear();
    c.session->ProcessInput(R"({"aid":"confirm_settlement"})");
    ASSERT_EQ(backend_->api->queued.size(), 1u);
    backend_->api->Finish(result);
    auto seen = Notices(c);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, CONFIRM_SETTLEMENT);
    EXPECT_EQ(seen[0].content, result == 0 ? "结算单确认发送成功" : "结算单确认发送失败");
  }
  // The statement comes back as its own message with the asked day.
  c.conn->sent.clear();
  c.session->ProcessInput(R"({"aid":"qry_settlement_info","trading_day":20260102})");
  ASSERT_EQ(backend_->api->queued.size(), 1u);
  backend_->api->Finish(0, "statement text");
  auto d = c.conn->Parsed();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_STREQ((*d[0])["aid"].GetString(), "qry_settlement_info");
  EXPECT_EQ((*d[0])["trading_day"].GetInt(), 20260102);
  EXPECT_STREQ((*d[0])["settlement_info"].GetString(), "statement text");

  // A sub-account has no backend account of its own.
  auto f = LoggedIn("u1");
  f.session->ProcessInput(R"({"aid":"confirm_settlement"})");
  f.session->ProcessInput(R"({"aid":"qry_settlement_info","trading_day":20260102})");
  auto seen = Notices(f);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].code, CONFIRM_SETTLEMENT);
  EXPECT_EQ(seen[0].content, "");
  EXPECT_EQ(seen[1].content, "前端账户暂不支持查询结算单");
}

TEST_F(SessionTest, BackendAccountOnlineClearsTradeMoreData) {
  auto proxy_group = AddGroup("子账户组");
  auto account = backend_->AddBackendAccount(Account("broker1"), nullptr);
  trade_->modes->SetTradeMode(proxy_group, static_cast<int>(TradeMode::PROXY), account->id, 0, nullptr);
  AddTrader("s1", proxy_group->id);
  auto c = Connect();
  c.session->ProcessInput(R"({"aid":"req_login","user_name":"s1","password":"Front123"})");
  auto sent = c.conn->Parsed();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE((*sent[2])["data"][0]["trade"]["s1"]["trade_more_data"].GetBool());
  c.conn->sent.clear();
  backend_->Report(account, BackendAccountStatus::LOGINED);
  c.session->ProcessInput(R"({"aid":"peek_message"})");
  c.session->RunOnce();
  ASSERT_EQ(c.conn->sent.size(), 1u);
  EXPECT_FALSE((*c.conn->Parsed()[0])["data"][0]["trade"]["s1"]["trade_more_data"].GetBool());
}

// ---- password and condition orders --------------------------------------------------------

TEST_F(SessionTest, PasswordChangeNeedsTheOldPassword) {
  auto before = Connect();
  before.session->ProcessInput(R"({"aid":"change_password","old_password":"Front123","new_password":"Newpass123"})");
  auto seen = Notices(before);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, CHANGE_PASSWORD_FAILED);
  EXPECT_EQ(seen[0].content, "账户未登录");
  EXPECT_EQ(log_.str().find("soft assert"), std::string::npos);

  auto c = LoggedIn();
  c.session->ProcessInput(R"({"aid":"change_password","old_password":"wrong","new_password":"Newpass123"})");
  c.session->ProcessInput(R"({"aid":"change_password","old_password":"Front123","new_password":"Newpass123"})");
  seen = Notices(c);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].code, CHANGE_PASSWORD_FAILED);
  EXPECT_EQ(seen[1].code, CHANGE_PASSWORD_SUCCESS);
  EXPECT_TRUE(users_->GetTrader("u1", "Newpass123"));
}

// With a listener the old password is checked and the new one hashed on the password
// threads (bcrypt is slow on purpose): nothing is answered and nothing stored before both are
// back on the session's thread. An empty old password is refused plainly (no assertion
// record), one change runs at a time, and a few changes in a row are followed by one a minute.
TEST_F(SessionTest, PasswordChangeRunsOffTheSessionThreadOneAtATimeAndRateLimited) {
  front_test::PasswordThreads threads;
  Client c = ConnectTo(threads.hub, "127.0.0.1:50003");
  auto told = [&c] { return Told(c); };
  auto answer = [&] {
    std::vector<std::string> contents;
    threads.RunUntil([&] {
      if (contents.empty()) contents = told();
      return !contents.empty();
    });
    return contents;
  };
  hwlib::MockDateTime(hwlib::NowAsEpochNano());
  c.session->ProcessInput(R"({"aid":"req_login","bid":"模拟组","user_name":"u1","password":"Front123"})");
  ASSERT_FALSE(answer().empty());
  ASSERT_TRUE(c.session->IsLogin());
  auto change = [&c](const std::string& old_password, const std::string& new_password) {
    c.session->ProcessInput(R"({"aid":"change_password","old_password":")" + old_password +
                            R"(","new_password":")" + new_password + R"("})");
  };
  const std::string first_hash = users_->GetTrader("u1")->password;

  log_.str("");
  change("", "Newpass123");
  EXPECT_EQ(told(), std::vector<std::string>{"原密码错误"});
  EXPECT_EQ(log_.str().find("soft assert"), std::string::npos) << log_.str();

  change("Front123", "Newpass123");
  change("Front123", "Other1234");  // while the first runs
  EXPECT_EQ(told(), std::vector<std::string>{"操作频繁，请稍后再试"});
  EXPECT_EQ(users_->GetTrader("u1")->password, first_hash);  // not before the threads answered
  EXPECT_EQ(answer(), std::vector<std::string>{"修改密码成功"});
  EXPECT_TRUE(users_->GetTrader("u1", "Newpass123"));
  EXPECT_TRUE(users_->GetUser("u1", "Newpass123", true));  // its trader user shares the hash

  change("Front123", "Again1234");
  EXPECT_TRUE(told().empty());
  EXPECT_EQ(answer(), std::vector<std::string>{"原密码错误"});
  change("Newpass123", "Front123");
  EXPECT_EQ(answer(), std::vector<std::string>{"修改密码成功"});

  // Three in a row used the burst: the next waits for the minute's refill.
  change("Front123", "Newpass123");
  EXPECT_EQ(told(), std::vector<std::string>{"操作频繁，请稍后再试"});
  hwlib::MockDateTime(hwlib::NowAsEpochNano() + 61'000'000'000);
  change("Front123", "Newpass123");
  EXPECT_EQ(answer(), std::vector<std::string>{"修改密码成功"});
}

TEST_F(SessionTest, ConditionOrdersAreRefusedWithoutTheService) {
  const char* aids[] = {"insert_condition_order", "cancel_condition_order", "pause_condition_order",
                        "resume_condition_order", "qry_his_condition_order", "req_ccos_status"};
  const int codes[] = {5001, 5011, 5021, 5031, 5041, 5051};
  auto c = Connect();
  for (int i = 0; i < 6; ++i) {
    c.conn->sent.clear();
    c.session->ProcessInput(std::string(R"({"aid":")") + aids[i] + "\"}");
    auto seen = Notices(c);
    ASSERT_EQ(seen.size(), 1u) << aids[i];
    EXPECT_EQ(seen[0].code, codes[i]);
    EXPECT_EQ(seen[0].content, "系统未开启条件单, 不支持条件单操作");
  }
}

}  // namespace
}  // namespace lm
