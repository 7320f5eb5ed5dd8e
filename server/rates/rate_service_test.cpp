// The rate service over the real users, trade modes, backend accounts and market data
// service, with the in-process trading client; a gateway link stands in for the brokers.

#include "rates/rate_service_impl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "db/db_access.h"
#include "db_tables/schema.h"
#include "foundation/config.h"
#include "jotlog/jotlog.h"
#include "market/backend_impl.h"
#include "market/backend_test_options.h"
#include "market/broker_config.h"
#include "market/md_service.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "model/model_md.h"
#include "rates/trade_mode.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"
#include "users/default_data.h"
#include "users/member_records.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::PositionHedgeType;

// Repeats the service's texts, which have internal linkage in its own file; changing the wording
// there means changing it here.
constexpr char kMarginQuerying[] = "保证金费率查询中, 请稍后再试";
constexpr char kCommissionQuerying[] = "费率查询中, 请稍后再试";
// Broker rates are cached per trading day, so this must be the day that the tests' first logins
// pass as text; otherwise hits would turn into misses.
constexpr int kDay = 20261217;

// Server names are the three names put together: broker Fut, seat Ctp and endpoint Tel give the
// "FutCtpTel" that AddAccount is called with. The second seat's backend "KDP" is what sends its
// accounts to market rates.
constexpr char kBrokers[] = R"([{"name":"Fut","pinyin_index":"F","seats":[
  {"name":"Ctp","ctp_broker_id":"9999","ctp_app_id":"app","ctp_auth_code":"auth",
   "endpoints":[{"name":"Tel","trading_fronts":["tcp://10.0.0.1:1"]}]},
  {"name":"Kdp","backend":"KDP","endpoints":[{"name":"Relay","trading_fronts":["wss://127.0.0.1:1"]}]}]}])";

// Stands in for the brokers: answers rate queries by instrument id as scripted (0 writes the
// rate record first, -1 refuses; an instrument without a script is held unanswered).
struct BrokerLink : hwlib::GatewayLink {
  // Records each rate query and queues the command; nothing is answered here, so tests can look at
  // the state between a question and its answer.
  bool Submit(const std::shared_ptr<hwlib::future::FutureCommand>& command) override {
    if (auto q = std::dynamic_pointer_cast<hwlib::future::QueryMarginRate>(command)) {
      margin_queries.push_back({q->user_key, q->exchange_id + "." + q->instrument_id, q->hedge_flag});
      EXPECT_EQ(q->time_out_interval, 5'400'000);
    } else if (auto c = std::dynamic_pointer_cast<hwlib::future::QueryCommissionRate>(command)) {
      commission_queries.push_back(c->user_key + " " + c->exchange_id + "." + c->instrument_id);
    }
    pending.push_back(command);
    return true;
  }
  // Settles what the scripts cover and keeps the rest for the next turn. answers is read at poll
  // time, so a script added later still answers a query already waiting.
  void Poll(hwlib::TradingNodeDb& db) override {
    std::vector<std::shared_ptr<hwlib::future::FutureCommand>> still;
    for (auto& command : pending) {
      // Stays empty when neither cast fits, which is how commands other than rate queries are told
      // apart below.
      std::string instrument;
      if (auto q = std::dynamic_pointer_cast<hwlib::future::QueryMarginRate>(command)) instrument = q->instrument_id;
      if (auto c = std::dynamic_pointer_cast<hwlib::future::QueryCommissionRate>(command)) instrument = c->instrument_id;
      auto script = answers.find(instrument);
      if (instrument.empty()) {
        hwlib::SetCommandFinished(command, 3, "login refused");
      } else if (script == answers.end()) {
        still.push_back(command);
      } else if (script->second != 0) {
        hwlib::SetCommandFinished(command, script->second, "不支持的查询");
      } else {
        const std::string key = hwlib::future::Rate::MakeKey(command->user_key, instrument);
        db.ReplaceRecord<hwlib::future::Rate>(key, [&](std::shared_ptr<hwlib::future::Rate> r) {
          r->user_key = command->user_key;
          r->instrument_id = instrument;
          // Each field has its own figures, so an expected 20 proves that margin_b was read and
          // not a neighbour. The first of a pair is by amount, the second by volume.
          r->margin_a = {0.1, 10};  // (by amount, by volume)
          r->margin_b = {0.2, 20};
          r->margin_c = {0.3, 30};
          r->margin_d = {0.4, 40};
          r->commission_a = {0.001, 1};
          r->commission_b = {0.002, 2};
          r->commission_c = {0.003, 3};
        });
        // Finished after the record is written, so that a reader woken by the result finds the
        // rates.
        hwlib::SetCommandFinished(command, 0, "");
      }
    }
    // Unscripted commands survive here, which lets a test hold a query open for as long as it
    // likes.
    pending = std::move(still);
  }
  struct MarginQuery {
    // Holds the backend account's id, not the name of the user who asked.
    std::string user_key;
    std::string symbol;
    hwlib::future::OrderHedgeFlag hedge;
  };
  std::vector<MarginQuery> margin_queries;
  std::vector<std::string> commission_queries;
  std::vector<std::shared_ptr<hwlib::future::FutureCommand>> pending;
  // Keyed by bare instrument id such as rb2701, while the recorded queries carry the exchange as
  // in SHFE.rb2701.
  std::map<std::string, int> answers;
};

struct RateServiceFixture : ::testing::Test {
  // Builds the real parts in order of dependence: database and schema, link, market data, backend,
  // users, modes, and last the service that takes them all. Failures use EXPECT, as ASSERT cannot
  // be used in a constructor.
  RateServiceFixture() {
    jotlog::SetOutput(&log);
    BackendOptions backend_options = testing::TestBackendOptions(dir, kBrokers);
    std::string err;
    db = DBAccess::UseSqlite((dir / "db.sqlite").string(), logger, &err);
    EXPECT_TRUE(db) << err;
    EXPECT_TRUE(db::InitSchema(*db, &err)) << err;
    EXPECT_TRUE(InitUserGroupRoleData(db, "admin", "Admin1234", logger, &err)) << err;
    EXPECT_TRUE(InitRootGroupTradeModeConfig(db, &err)) << err;
    // Set before the backend starts and accounts are added, so that the first commands already
    // meet the scripted link.
    api->SetGatewayLink(link);
    md = MdService::Create(logger, api, true);
    backend = std::make_shared<BackendImpl>(io, db, logger, api, backend_options);
    EXPECT_TRUE(backend->Start(&err)) << err;
    users = UserGroupRole::Create(backend, db, logger, nullptr);
    modes = TradeModeConfigManager::Create(db, users);
    ctp = AddAccount("FutCtpTel", "u1");
    kdp = AddAccount("FutKdpRelay", "k9");
    root = users->GetGroup(std::string("ROOT"));
    // Create returns the interface; the cast reaches the by-group lookups, the notify calls and
    // BackendSource.
    service = std::static_pointer_cast<RateServiceImpl>(RateService::Create(users, modes, backend, md, db, logger));
  }
  ~RateServiceFixture() override {
    // Ends the service before the client is cleaned up, so its instrument listener is gone by
    // then. The output is reset before log, a member, is destroyed.
    service.reset();
    api->CleanUp();
    jotlog::SetOutput(nullptr);
    fs::remove_all(dir);
  }

  std::shared_ptr<BackendAccount> AddAccount(const std::string& server, const std::string& user) {
    BackendAccount account;
    account.server_name = server;
    account.user_name = user;
    account.password = "pw";
    std::string err;
    auto added = backend->AddBackendAccount(account, &err);
    EXPECT_TRUE(added) << err;
    Pump();
    return added;
  }
  // Mode 0 means that no mode is stored, so the group takes over its parent's, here the root's.
  // backend_id matters for PROXY.
  std::shared_ptr<Group> AddGroup(const std::string& name, int mode, long backend_id = -1) {
    Group g;
    g.group_name = name;
    g.parent_group_id = root->id;
    std::string err;
    auto added = users->AddGroup(g, &err);
    EXPECT_TRUE(added) << err;
    if (mode != 0) {
      EXPECT_TRUE(modes->SetTradeMode(added, mode, backend_id, -1, &err)) << err;
    }
    return added;
  }
  std::shared_ptr<User> AddUser(const std::string& name, const std::shared_ptr<Group>& group) {
    User u;
    u.user_name = name;
    u.password = "Passw0rd";
    u.group_id = group->id;
    u.role_id = users->GetRole(std::string(kDefaultRoleWatcher))->id;
    std::string err;
    auto added = users->AddUser(u, &err);
    EXPECT_TRUE(added) << err;
    return added;
  }
  // The trading client's login record of a backend account, as its gateway writes it.
  void Login(long backend_id, const std::string& trading_day, bool ready) {
    auto node_db = api->GetNodeDb();
    node_db->ReplaceRecord<hwlib::future::LoginContent>(
        std::to_string(backend_id), [&](std::shared_ptr<hwlib::future::LoginContent> l) {
          l->user_key = std::to_string(backend_id);
          l->session_status = hwlib::future::SessionStatus::LOGINED;
          l->trading_day = trading_day;
          // The flag is what ready stands for: tests set it to trigger the round of advance
          // queries, or leave it 0 so that the queries counted are those their own lookups cause.
          l->login_flag_a = ready ? 1 : 0;
        });
    node_db->CommitTransaction();
  }
  // One Pump carries a fresh rate query to the link and its answer back into the service; the
  // tests rely on this between a miss and the hit.
  void Pump() {
    api->RunOnce(0);
    api->RunOnce(0);
  }
  // Takes volume before amount, the reverse of the pairs in BrokerLink::Poll. target is an
  // instrument id or a product id, and {} as direction makes an entry that serves both BUY and
  // SELL.
  static MarginRate Margin(long group, const std::string& target, Direction d, PositionHedgeType h, double volume,
                           double amount) {
    MarginRate m;
    m.group_id = group;
    m.target = target;
    m.direction = d;
    m.hedge = h;
    m.rate_by_volume = volume;
    m.rate_by_amount = amount;
    return m;
  }
  static CommissionRate Commission(long group, const std::string& target, Direction d, Offset o, double volume,
                                   double amount) {
    CommissionRate c;
    c.group_id = group;
    c.target = target;
    c.direction = d;
    c.offset = o;
    c.rate_by_volume = volume;
    c.rate_by_amount = amount;
    return c;
  }
  // The by-volume base of a SIM rate, read from the same record the service prices from, so
  // expectations move with the data instead of being fixed numbers.
  double ReferenceMargin(const std::string& symbol) { return md->GetInstrument(symbol, false)->base->margin; }

  std::ostringstream log;
  // The process id in the name keeps test processes running side by side out of each other's
  // files; the destructor removes the directory again.
  fs::path dir = [] {
    auto path = fs::temp_directory_path() / ("rate_service_test_" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }();
  // Must stay above api, whose initializer uses it: members are initialized in order of
  // declaration.
  jotlog::Logger logger;
  boost::asio::io_context io;
  std::shared_ptr<DBAccess> db;
  std::shared_ptr<hwlib::JrApi> api = hwlib::JrApi::Create({}, logger);
  std::shared_ptr<BrokerLink> link = std::make_shared<BrokerLink>();
  std::shared_ptr<MdService> md;
  std::shared_ptr<BackendImpl> backend;
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<TradeModeConfigManager> modes;
  std::shared_ptr<BackendAccount> ctp;
  std::shared_ptr<BackendAccount> kdp;
  std::shared_ptr<Group> root;
  std::shared_ptr<RateServiceImpl> service;
};

// SetTradeMode takes the mode as a number, which also lets a test store one that has no name here,
// such as -1.
constexpr int kSim = static_cast<int>(TradeMode::SIM);
constexpr int kProxy = static_cast<int>(TradeMode::PROXY);
constexpr int kReal = static_cast<int>(TradeMode::REAL);
constexpr int kNone = static_cast<int>(TradeMode::NONE);

// One group per route through BaseRate, each with one user, checked in a table of margins and then
// with a few commissions. The broker does not answer before the table is done, so its routes end
// in the waiting text.
TEST_F(RateServiceFixture, AnswersByTradeModeWithTheGroupsAdjustEntry) {
  auto sim = AddGroup("sim", kSim);
  auto bare = AddGroup("bare", kSim);      // no configuration: the source's rate unchanged
  auto minus = AddGroup("minus", -1);      // a stored mode without a name: {0, 0} plus the entry
  auto none = AddGroup("none", kNone);
  auto inherit = AddGroup("inherit", 0);   // the root's NONE
  auto via_kdp = AddGroup("via_kdp", kProxy, kdp->id);
  auto via_ctp = AddGroup("via_ctp", kProxy, ctp->id);
  auto real = AddGroup("real", kReal);
  AddUser("s1", sim);
  AddUser("b1", bare);
  AddUser("m1", minus);
  AddUser("n1", none);
  AddUser("i1", inherit);
  AddUser("k1", via_kdp);
  AddUser("p1", via_ctp);
  AddUser("u1", real);  // the name of the ctp backend account

  std::string err;
  // sim, minus and via_kdp get equal entries, so their results differ by the base alone; bare has
  // none and shows the plain market figure.
  for (const auto& group : {sim, minus, via_kdp}) {
    GroupRateConfig config;
    config.group_id = group->id;
    // Entries do not add up: a BUY of rb2701 fits the first two, yet gets 5 and not 6. A SELL
    // falls through to the product's 1.
    config.margin_adjust.data = {Margin(group->id, "rb2701", Direction::BUY, {}, 5, 0.01),
                                 Margin(group->id, "rb", {}, {}, 1, 0),
                                 Margin(group->id, "SHFE.cu2701", {}, {}, 1000, 0)};  // full symbol: never matches
    config.commission_adjust.data = {Commission(group->id, "rb", {}, Offset::OPEN, 2, 0.0001)};
    ASSERT_TRUE(service->InputRateConfig(kDay, config, &err)) << err;
  }

  const double rb = ReferenceMargin("SHFE.rb2701");
  const double rb2 = ReferenceMargin("SHFE.rb2702");
  const double cu = ReferenceMargin("SHFE.cu2701");
  // A NaN reference would make the rb cases count as "no rate" in the loop, so the test stops
  // here.
  ASSERT_FALSE(std::isnan(rb));
  struct Case {
    const char* user;
    const char* symbol;
    Direction direction;
    double volume;  // NaN: no rate
    double amount;
    const char* err;
  };
  const Case cases[] = {
      {"s1", "SHFE.rb2701", Direction::BUY, rb + 5, 0.01, ""},    // the instrument's entry
      {"s1", "SHFE.rb2701", Direction::SELL, rb + 1, 0, ""},      // the product's entry
      {"s1", "SHFE.rb2702", Direction::BUY, rb2 + 1, 0, ""},
      {"s1", "SHFE.cu2701", Direction::BUY, cu, 0, ""},           // the full-symbol entry does not apply
      {"b1", "SHFE.rb2701", Direction::BUY, rb, 0, ""},
      {"m1", "SHFE.rb2701", Direction::BUY, 5, 0.01, ""},
      {"m1", "SHFE.cu2701", Direction::BUY, 0, 0, ""},
      {"k1", "SHFE.rb2701", Direction::BUY, rb + 5, 0.01, ""},    // kdp seat: market rates
      {"n1", "SHFE.rb2701", Direction::BUY, NAN, 0, kMarginQuerying},
      {"i1", "SHFE.rb2701", Direction::BUY, NAN, 0, kMarginQuerying},
      {"p1", "SHFE.rb2701", Direction::BUY, NAN, 0, kMarginQuerying},  // broker not yet answered
      {"u1", "SHFE.rb2701", Direction::BUY, NAN, 0, kMarginQuerying},
      {"nobody", "SHFE.rb2701", Direction::BUY, NAN, 0, "用户nobody不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.symbol);
    std::string e;
    auto rate = service->GetMarginRate(c.user, kDay, c.symbol, c.direction, PositionHedgeType::SPECULATION, &e);
    EXPECT_EQ(e, c.err);
    if (std::isnan(c.volume)) {
      EXPECT_EQ(rate, nullptr);
      continue;
    }
    ASSERT_TRUE(rate);
    EXPECT_DOUBLE_EQ(rate->rate_by_volume, c.volume);
    EXPECT_DOUBLE_EQ(rate->rate_by_amount, c.amount);
  }
  // Only the broker-routed look-ups asked the broker, only for the ctp account, and the REAL
  // look-up waited for the PROXY one's query of the same account and instrument.
  Pump();
  // p1 and u1 both end at ctp, p1 through the mode's backend id and u1 through its name, which
  // makes one query out of two lookups.
  ASSERT_EQ(link->margin_queries.size(), 1u);
  EXPECT_EQ(link->margin_queries[0].user_key, std::to_string(ctp->id));
  EXPECT_TRUE(link->commission_queries.empty());

  // Commissions: the market has no per-contract figure, so the group's entry is the rate:
  // both its parts, 2 a lot and 0.0001 of the amount.
  auto commission = service->GetCommissionRate("s1", kDay, "SHFE.rb2701", Direction::BUY, Offset::OPEN, &err);
  ASSERT_TRUE(commission);
  EXPECT_DOUBLE_EQ(commission->rate_by_volume, 2);
  EXPECT_DOUBLE_EQ(commission->rate_by_amount, 0.0001);
  // Without a configuration nothing is added to the market's zero, and the answer is a rate of 0,
  // not null.
  commission = service->GetCommissionRate("b1", kDay, "SHFE.rb2701", Direction::BUY, Offset::OPEN, &err);
  ASSERT_TRUE(commission);
  EXPECT_DOUBLE_EQ(commission->rate_by_volume, 0);
  EXPECT_DOUBLE_EQ(commission->rate_by_amount, 0);
  err.clear();
  EXPECT_EQ(service->GetCommissionRate("n1", kDay, "SHFE.rb2701", Direction::BUY, Offset::OPEN, &err), nullptr);
  EXPECT_EQ(err, kCommissionQuerying);

  // A group that vanished from under its user.
  EXPECT_EQ(service->GetMarginRateByGroupID(9999, "x", kDay, "SHFE.rb2701", Direction::BUY,
                                            PositionHedgeType::SPECULATION, &err),
            nullptr);
  EXPECT_EQ(err, "用户组不存在");
  EXPECT_EQ(service->GetRateConfig(9999, &err), nullptr);
  EXPECT_EQ(err, "用户组 9999不存在");
  // The unknown user's refusal writes no record.
  log.str("");
  service->GetMarginRate("nobody", kDay, "SHFE.rb2701", Direction::BUY, PositionHedgeType::SPECULATION, &err);
  EXPECT_EQ(log.str(), "");
}

// SIM rates are answered from memory after the first lookup; each change they follow from
// must show in the next lookup, and a lookup that keeps failing is recorded once.
TEST_F(RateServiceFixture, KeptSimRatesFollowEveryChangeTheyDependOn) {
  // s1 starts in adjusted and moves to plain in the first step; plain gets its configuration
  // later, so the move takes the figure from reference + 5 to reference.
  auto adjusted = AddGroup("adjusted", kSim);
  auto plain = AddGroup("plain", kSim);
  auto user = AddUser("s1", adjusted);
  std::string err;
  GroupRateConfig config;
  config.group_id = adjusted->id;
  config.margin_adjust.data = {Margin(adjusted->id, "rb", {}, {}, 5, 0)};
  ASSERT_TRUE(service->InputRateConfig(kDay, config, &err)) << err;
  const std::string rb = "SHFE.rb2701";
  const double reference = ReferenceMargin(rb);
  auto margin = [&]() -> double {
    auto rate = service->GetMarginRate("s1", kDay, rb, Direction::BUY, PositionHedgeType::SPECULATION, &err);
    return rate ? rate->rate_by_volume : NAN;
  };

  EXPECT_DOUBLE_EQ(margin(), reference + 5);
  // Callers share the kept object itself (const to them); every change below replaces it, so
  // that a rate handed out earlier keeps its figure while the next look-up gets the new one.
  auto held = service->GetMarginRate("s1", kDay, rb, Direction::BUY, PositionHedgeType::SPECULATION, &err);
  ASSERT_TRUE(held);
  // Equal pointers show that the answer came from memory; equal figures would not.
  EXPECT_EQ(service->GetMarginRate("s1", kDay, rb, Direction::BUY, PositionHedgeType::SPECULATION, &err), held);
  auto held_commission = service->GetCommissionRate("s1", kDay, rb, Direction::BUY, Offset::OPEN, &err);
  ASSERT_TRUE(held_commission);
  EXPECT_EQ(service->GetCommissionRate("s1", kDay, rb, Direction::BUY, Offset::OPEN, &err), held_commission);

  struct Step {
    const char* change;
    std::function<bool()> apply;
    double expected;  // NaN: no rate
  };
  auto node_db = api->GetNodeDb();
  // Order matters, as each step starts from the state the last one left: the move to plain decides
  // whose mode and configuration are changed, and the 7 saved in the fourth step is part of all
  // figures after it.
  const Step steps[] = {
      {"the user moves to another group", [&] { return users->UpdateUserGroup(user, plain, &err); }, reference},
      {"the group's mode changes", [&] { return modes->SetTradeMode(plain, kNone, -1, -1, &err) != nullptr; }, NAN},
      {"and back", [&] { return modes->SetTradeMode(plain, kSim, -1, -1, &err) != nullptr; }, reference},
      {"the group's configuration changes",
       [&] {
         GroupRateConfig changed;
         changed.group_id = plain->id;
         changed.margin_adjust.data = {Margin(plain->id, "rb2701", {}, {}, 7, 0)};
         changed.commission_adjust.data = {Commission(plain->id, "rb2701", {}, Offset::OPEN, 3, 0)};
         return service->InputRateConfig(kDay, changed, &err);
       },
       reference + 7},
      {"a quote changes nothing",
       [&] {
         // Touches the same record as the next steps but leaves base and margin alone, so the
         // notice takes the early return of OnInstrumentChanged.
         node_db->ReplaceRecord<hwlib::md::Instrument>(rb, [](std::shared_ptr<hwlib::md::Instrument> i) {
           i->last_price = 4321;
         });
         node_db->CommitTransaction();
         return true;
       },
       reference + 7},
      {"the instrument's margin changes in place",
       [&] {
         // The address of base stays the same, so this change is noticed just because the margin
         // itself is compared.
         node_db->ReplaceRecord<hwlib::md::Instrument>(rb, [](std::shared_ptr<hwlib::md::Instrument> i) {
           i->base->margin = 1000;
         });
         node_db->CommitTransaction();
         return true;
       },
       1000 + 7},
      {"the instrument's reference record is replaced",
       [&] {
         node_db->ReplaceRecord<hwlib::md::Instrument>(rb, [](std::shared_ptr<hwlib::md::Instrument> i) {
           // Copied before the change, so the old reference record keeps its margin and the new
           // one differs in address as well.
           auto base = std::make_shared<hwlib::md::InstrumentBase>(*i->base);
           base->margin = 2000;
           i->base = base;
         });
         node_db->CommitTransaction();
         return true;
       },
       2000 + 7},
  };
  double held_figure = held->rate_by_volume;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    ASSERT_TRUE(step.apply()) << err;
    // Looked at after the change and before the next lookup: held came from before the change and
    // must not follow it.
    EXPECT_DOUBLE_EQ(held->rate_by_volume, held_figure);
    if (std::isnan(step.expected)) {
      EXPECT_TRUE(std::isnan(margin()));
    } else {
      EXPECT_DOUBLE_EQ(margin(), step.expected);
      // The kept rate of this state becomes the one that the following change must leave alone.
      held = service->GetMarginRate("s1", kDay, rb, Direction::BUY, PositionHedgeType::SPECULATION, &err);
      held_figure = held->rate_by_volume;
    }
  }
  // The commission held since the start kept its figure through every change.
  EXPECT_DOUBLE_EQ(held_commission->rate_by_volume, 0);
  auto commission = service->GetCommissionRate("s1", kDay, rb, Direction::BUY, Offset::OPEN, &err);
  ASSERT_TRUE(commission) << err;
  EXPECT_DOUBLE_EQ(commission->rate_by_volume, 3);

  // A group that cannot trade: every order asks, one record until something changes.
  auto none = AddGroup("none", kNone);
  AddUser("n1", none);
  // Counts the records UserRate writes. The group's own record has another text and is not
  // counted.
  auto records = [&] {
    const std::string text = log.str();
    int n = 0;
    for (size_t at = 0; (at = text.find("query margin rate", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  log.str("");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(service->GetMarginRate("n1", kDay, rb, Direction::BUY, PositionHedgeType::SPECULATION, &err), nullptr);
  }
  EXPECT_EQ(records(), 1);
  // Sets plain to the mode it already has. Storing it still moves the modes' revision, which
  // forgets the reported failures of all users, n1 among them.
  ASSERT_TRUE(modes->SetTradeMode(plain, kSim, -1, -1, &err)) << err;
  EXPECT_EQ(service->GetMarginRate("n1", kDay, rb, Direction::BUY, PositionHedgeType::SPECULATION, &err), nullptr);
  EXPECT_EQ(records(), 2);
}

// Follows one configuration from creation through change to a failed save, with a listener of each
// kind recording what it hears.
TEST_F(RateServiceFixture, AConfigurationChangeIsNotifiedForItsGroupOnlyAndOnlyWhenStored) {
  auto a = AddGroup("a", kSim);
  auto b = AddGroup("b", kSim);
  AddUser("a1", a);
  AddUser("b1", b);
  std::vector<std::tuple<int64_t, int, std::string, Direction, PositionHedgeType>> margins;
  std::vector<std::string> commissions;
  service->SetMarginRateChangeListener("fc", [&](int64_t g, int day, const std::string& t, const Direction& d,
                                                 const PositionHedgeType& h) { margins.emplace_back(g, day, t, d, h); });
  service->SetCommissionRateChangeListener(
      "fc", [&](int64_t g, int, const std::string& t, const Direction&, const Offset&) {
        commissions.push_back(std::to_string(g) + " " + t);
      });

  std::string err;
  // GetRateConfig creates and stores an empty configuration without notifying anybody.
  auto empty = service->GetRateConfig(a->id, &err);
  ASSERT_TRUE(empty) << err;
  EXPECT_GT(empty->id, 0);
  EXPECT_EQ(service->GetRateConfig(a->id, &err), empty);
  EXPECT_TRUE(margins.empty());

  GroupRateConfig config;
  config.group_id = a->id;
  // The two rb entries differ in figures alone, which are not part of the key: three entries, two
  // notices.
  config.margin_adjust.data = {Margin(a->id, "rb", Direction::BUY, PositionHedgeType::SPECULATION, 1, 0),
                               Margin(a->id, "rb", Direction::BUY, PositionHedgeType::SPECULATION, 2, 0),  // same key
                               Margin(a->id, "cu", {}, {}, 1, 0)};
  config.commission_adjust.data = {Commission(a->id, "cu", {}, Offset::OPEN, 1, 0)};
  ASSERT_TRUE(service->InputRateConfig(kDay, config, &err)) << err;
  using M = std::tuple<int64_t, int, std::string, Direction, PositionHedgeType>;
  // In the union's order (by sort key); the second "rb" entry has the first one's key.
  EXPECT_EQ(margins, (std::vector<M>{M{a->id, kDay, "cu", Direction{}, PositionHedgeType{}},
                                     M{a->id, kDay, "rb", Direction::BUY, PositionHedgeType::SPECULATION}}));
  EXPECT_EQ(commissions, (std::vector<std::string>{std::to_string(a->id) + " cu"}));
  EXPECT_NE(service->GetRateConfig(a->id, &err), empty);  // a new object; the held one stays as it was
  EXPECT_TRUE(empty->margin_adjust.data.empty());

  // Removing "cu" and changing "rb" notifies both keys, each once, for group a only.
  margins.clear();
  GroupRateConfig changed = config;
  // cu is gone from the new list and is heard of through the old one, which InputRateConfig joins
  // to it before replacing it.
  changed.margin_adjust.data = {Margin(a->id, "rb", Direction::BUY, PositionHedgeType::SPECULATION, 7, 0)};
  ASSERT_TRUE(service->InputRateConfig(kDay, changed, &err)) << err;
  ASSERT_EQ(margins.size(), 2u);
  for (const auto& m : margins) EXPECT_EQ(std::get<0>(m), a->id);
  // The joined targets check content and order in one go: cu first, then rb.
  EXPECT_EQ(std::get<2>(margins[0]) + std::get<2>(margins[1]), "curb");
  auto rate = service->GetMarginRate("b1", kDay, "SHFE.rb2701", Direction::BUY, PositionHedgeType::SPECULATION, &err);
  ASSERT_TRUE(rate);
  EXPECT_DOUBLE_EQ(rate->rate_by_volume, ReferenceMargin("SHFE.rb2701"));  // b's rates untouched
  rate = service->GetMarginRate("a1", kDay, "SHFE.rb2701", Direction::BUY, PositionHedgeType::SPECULATION, &err);
  ASSERT_TRUE(rate);
  // The earlier entries of 1 and 2 no longer count: a new configuration replaces the old one
  // rather than adding to it.
  EXPECT_DOUBLE_EQ(rate->rate_by_volume, ReferenceMargin("SHFE.rb2701") + 7);

  // A failed table write: false with the store's text, memory unchanged, nobody notified.
  margins.clear();
  auto before = service->GetRateConfig(a->id, &err);
  // Without its table the store's next save fails, while the configurations in memory stay.
  ASSERT_TRUE(db->DropTable<RateConfig>(&err)) << err;
  err.clear();
  GroupRateConfig lost = changed;
  lost.margin_adjust.data = {Margin(a->id, "rb", Direction::BUY, PositionHedgeType::SPECULATION, 99, 0)};
  EXPECT_FALSE(service->InputRateConfig(kDay, lost, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(margins.empty());
  // Answered from memory, so it works without the table, and the same pointer shows that nothing
  // was swapped.
  EXPECT_EQ(service->GetRateConfig(a->id, &err), before);
  EXPECT_NE(log.str().find("合约费率更新失败."), std::string::npos);
  // A group without a configuration gets none when its empty one cannot be stored.
  err.clear();
  // b has been priced without a configuration until now; asking for one triggers its first save,
  // which fails.
  EXPECT_EQ(service->GetRateConfig(b->id, &err), nullptr);
  EXPECT_FALSE(err.empty());

  // Deleted listeners hear nothing.
  service->DeleteMarginRateChangeListener("fc");
  service->DeleteCommissionRateChangeListener("fc");
  // Called directly, since a save would fail without the table and return before notifying.
  service->NotifyMarginChanged(kDay, changed.margin_adjust.data);
  EXPECT_TRUE(margins.empty());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// u1 is in a REAL group and bears the name of the ctp account, so its lookups go to the broker
// source. rb2701 is scripted to be answered and cu2701 to be refused.
TEST_F(RateServiceFixture, BrokerRatesAreQueriedOnceCachedPerDayAndARefusalIsFinalForTheDay) {
  auto real = AddGroup("real", kReal);
  AddUser("u1", real);
  std::vector<std::string> notified;
  service->SetMarginRateChangeListener("fc", [&](int64_t g, int day, const std::string& t, const Direction& d,
                                                 const PositionHedgeType& h) {
    // The last two digits are direction and hedge as numbers; "00" is what the one answer for
    // rb2701 gives.
    notified.push_back(std::to_string(g) + " " + std::to_string(day) + " " + t + " " +
                       std::to_string(static_cast<int>(d)) + std::to_string(static_cast<int>(h)));
  });
  // Not ready, so no advance queries mix with the ones counted below.
  Login(ctp->id, "20261217", false);
  link->answers["rb2701"] = 0;
  link->answers["cu2701"] = -1;
  const std::string user_key = std::to_string(ctp->id);
  auto margin = [&](const std::string& symbol, int day, Direction d, PositionHedgeType h, std::string* err) {
    return service->GetMarginRate("u1", day, symbol, d, h, err);
  };

  // Two misses while the query runs: one query; the answer is cached and notified.
  std::string err;
  EXPECT_EQ(margin("SHFE.rb2701", kDay, Direction::BUY, PositionHedgeType::SPECULATION, &err), nullptr);
  EXPECT_EQ(err, kMarginQuerying);
  EXPECT_EQ(margin("SHFE.rb2701", kDay, Direction::BUY, PositionHedgeType::SPECULATION, &err), nullptr);
  EXPECT_EQ(service->BackendSource().QueriesSent(), 1);
  Pump();
  ASSERT_EQ(link->margin_queries.size(), 1u);
  EXPECT_EQ(link->margin_queries[0].symbol, "SHFE.rb2701");
  EXPECT_EQ(link->margin_queries[0].hedge, hwlib::future::OrderHedgeFlag::SPECULATION);
  // One answer holds the figures of several sides, yet yields one notice for the instrument, not
  // one per side. The target is the bare id, as in adjust entries.
  EXPECT_EQ(notified, (std::vector<std::string>{std::to_string(real->id) + " 20261217 rb2701 00"}));
  struct Case {
    Direction direction;
    PositionHedgeType hedge;
    double volume;
    double amount;
  };
  // All four come from the one record the link wrote, margin_a to margin_d. The last two rows show
  // HEDGE buying at 30 and ARBITRAGE selling at 40.
  const Case cases[] = {
      {Direction::BUY, PositionHedgeType::SPECULATION, 10, 0.1},
      {Direction::SELL, PositionHedgeType::SPECULATION, 20, 0.2},
      {Direction::BUY, PositionHedgeType::HEDGE, 30, 0.3},
      {Direction::SELL, PositionHedgeType::ARBITRAGE, 40, 0.4},
  };
  for (const Case& c : cases) {
    auto rate = margin("SHFE.rb2701", kDay, c.direction, c.hedge, &err);
    ASSERT_TRUE(rate) << static_cast<int>(c.direction) << static_cast<int>(c.hedge);
    EXPECT_DOUBLE_EQ(rate->rate_by_volume, c.volume);
    EXPECT_DOUBLE_EQ(rate->rate_by_amount, c.amount);
  }
  EXPECT_EQ(service->BackendSource().QueriesSent(), 1);

  // Commissions: close yesterday reads the close entry.
  EXPECT_EQ(service->GetCommissionRate("u1", kDay, "SHFE.rb2701", Direction::BUY, Offset::CLOSE_YESTERDAY, &err),
            nullptr);
  EXPECT_EQ(err, kCommissionQuerying);
  Pump();
  auto commission =
      service->GetCommissionRate("u1", kDay, "SHFE.rb2701", Direction::BUY, Offset::CLOSE_YESTERDAY, &err);
  ASSERT_TRUE(commission);
  EXPECT_DOUBLE_EQ(commission->rate_by_volume, 2);
  EXPECT_DOUBLE_EQ(commission->rate_by_amount, 0.002);

  // Refused with -1: no rate (never zero), asked once for the day, logged once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(margin("SHFE.cu2701", kDay, Direction::BUY, PositionHedgeType::SPECULATION, &err), nullptr);
    EXPECT_EQ(err, kMarginQuerying);
    Pump();
  }
  const auto cu_queries = [&] {
    size_t n = 0;
    for (const auto& q : link->margin_queries) n += q.symbol == "SHFE.cu2701";
    return n;
  };
  EXPECT_EQ(cu_queries(), 1u);
  EXPECT_EQ(Count(log.str(), "rate query refused"), 1u) << log.str();

  // The day rolls: the old day's rates do not serve the new day, the refusal is forgotten.
  Login(ctp->id, "20261218", false);
  EXPECT_EQ(margin("SHFE.rb2701", 20261218, Direction::BUY, PositionHedgeType::SPECULATION, &err), nullptr);
  EXPECT_EQ(margin("SHFE.cu2701", 20261218, Direction::BUY, PositionHedgeType::SPECULATION, &err), nullptr);
  Pump();
  // One from the first day and one after the day rolled, which shows that a refusal lasts for its
  // day.
  EXPECT_EQ(cu_queries(), 2u);
  auto rate = margin("SHFE.rb2701", 20261218, Direction::BUY, PositionHedgeType::SPECULATION, &err);
  ASSERT_TRUE(rate);
  EXPECT_DOUBLE_EQ(rate->rate_by_volume, 10);
  // The new day's answer replaced the old day's entries.
  EXPECT_EQ(margin("SHFE.rb2701", kDay, Direction::BUY, PositionHedgeType::SPECULATION, &err), nullptr);
}

// Only the underlying rb2701 is scripted. The option's own query is left unanswered for the whole
// test, so its bought margin is not cached, and the sold one must come from the underlying.
TEST_F(RateServiceFixture, BrokerOptionMarginsBoughtAreNaNAndSoldAreComputedFromTheUnderlyingsRate) {
  auto real = AddGroup("real", kReal);
  AddUser("u1", real);
  Login(ctp->id, "20261217", false);
  link->answers["rb2701"] = 0;
  auto node_db = api->GetNodeDb();
  auto underlying = node_db->GetReader(0)->GetNode<hwlib::md::Instrument>("SHFE.rb2701");
  ASSERT_TRUE(underlying);
  node_db->ReplaceRecord<hwlib::md::Instrument>("SHFE.rb2701", [](std::shared_ptr<hwlib::md::Instrument> i) {
    i->pre_settlement = 3500;
    i->last_price = 3520;
  });
  // last_price is left unset here and filled in later, so the test can see the sold margin fail
  // without it.
  auto option = std::make_shared<hwlib::md::Instrument>();
  option->symbol = "SHFE.rb2701C3600";
  option->instrument_id = "rb2701C3600";
  option->base->product->exchange_id = "SHFE";
  option->base->product->product_id = "rb_o";
  option->base->product->product_class = hwlib::md::ProductClass::OPTION;
  option->base->product->volume_multiple = 10;
  option->base->underlying = underlying;
  option->strike_price = 3600;
  option->pre_settlement = 30;
  node_db->ReplaceRecord<hwlib::md::Instrument>(std::shared_ptr<const hwlib::md::Instrument>(option));
  node_db->CommitTransaction();

  // Bought and not cached: NaN rates (a rate whose parts count as 0), and a query.
  std::string err = "before";
  auto bought = service->GetMarginRate("u1", kDay, option->symbol, Direction::BUY, PositionHedgeType::SPECULATION, &err);
  ASSERT_TRUE(bought);
  EXPECT_TRUE(std::isnan(bought->rate_by_volume) && std::isnan(bought->rate_by_amount));
  EXPECT_EQ(err, "before");
  // Sold without a last price of the option: no rate yet.
  EXPECT_EQ(service->GetMarginRate("u1", kDay, option->symbol, Direction::SELL, PositionHedgeType::SPECULATION, &err),
            nullptr);
  EXPECT_EQ(err, kMarginQuerying);
  // Removes the first obstacle, so that the next refusal can be put down to the missing broker
  // rate.
  node_db->ReplaceRecord<hwlib::md::Instrument>(option->symbol,
                                                [](std::shared_ptr<hwlib::md::Instrument> i) { i->last_price = 31; });
  node_db->CommitTransaction();
  // The underlying's broker margin is not known yet: no option margin (not one computed with 0).
  EXPECT_EQ(service->GetMarginRate("u1", kDay, option->symbol, Direction::SELL, PositionHedgeType::SPECULATION, &err),
            nullptr);
  EXPECT_EQ(err, kMarginQuerying);
  Pump();  // the underlying's query is answered
  auto sold = service->GetMarginRate("u1", kDay, option->symbol, Direction::SELL, PositionHedgeType::SPECULATION, &err);
  ASSERT_TRUE(sold);
  // Runs the calculator on the figures the link gave as margin_b, 0.2 by amount and 20 by volume.
  // The check is therefore about the inputs the service chose, not about the formula.
  auto expected = RateOptionsCalc().GetOptionMargin(md->GetInstrument(option->symbol, false),
                                                    md->GetInstrument("SHFE.rb2701", false), [] {
                                                      auto r = std::make_shared<Rate>();
                                                      r->rate_by_volume = 20;  // the broker's sell, speculation
                                                      r->rate_by_amount = 0.2;
                                                      return r;
                                                    }());
  EXPECT_DOUBLE_EQ(sold->rate_by_volume, expected->rate_by_volume);
  EXPECT_FALSE(std::isnan(sold->rate_by_volume));
}

// Covers the queries sent without any lookup, upon the login record alone. kdp comes first, so its
// count of 0 cannot be blurred by ctp's round.
TEST_F(RateServiceFixture, AReadyLoginPreQueriesRatesExceptOnKdpSeats) {
  Login(kdp->id, "20261217", true);
  Pump();
  EXPECT_EQ(service->BackendSource().QueriesSent(), 0);
  EXPECT_TRUE(link->margin_queries.empty());

  Login(ctp->id, "20261217", false);  // not ready yet: nothing
  Pump();
  EXPECT_EQ(service->BackendSource().QueriesSent(), 0);

  Login(ctp->id, "20261217", true);
  Pump();
  ASSERT_FALSE(link->margin_queries.empty());
  const std::string user_key = std::to_string(ctp->id);
  int rb_spec = 0, rb_hedge = 0;
  for (const auto& q : link->margin_queries) {
    EXPECT_EQ(q.user_key, user_key);
    if (q.symbol == "SHFE.rb2701") {
      rb_spec += q.hedge == hwlib::future::OrderHedgeFlag::SPECULATION;
      rb_hedge += q.hedge == hwlib::future::OrderHedgeFlag::HEDGE;
    }
  }
  // rb2701 has one margin query for each of these two flags, and one commission query below, which
  // is recorded without a flag.
  EXPECT_EQ(rb_spec, 1);
  EXPECT_EQ(rb_hedge, 1);
  EXPECT_EQ(std::count(link->commission_queries.begin(), link->commission_queries.end(), user_key + " SHFE.rb2701"),
            1);
  // A further commit of the record while those queries run sends no second round.
  const int sent = service->BackendSource().QueriesSent();
  Login(ctp->id, "20261217", true);
  Pump();
  EXPECT_EQ(service->BackendSource().QueriesSent(), sent);
}

}  // namespace
}  // namespace lm
