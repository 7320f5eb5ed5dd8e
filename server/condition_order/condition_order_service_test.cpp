// The service: task keys, books per logged-in user, broker-id checks and the automatic login.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "condition_order/condition_order_files.h"
#include "condition_order/condition_order_serializer.h"
#include "condition_order/condition_order_service_impl.h"
#include "condition_order/condition_order_test_fixture.h"
#include "front_core/lm_records.h"
#include "trading_client/jr_api.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using co_testing::BookFixture;
using co_testing::LocalSeconds;
using co_testing::ReadFile;

class Service : public BookFixture {
 protected:
  void SetUp() override {
    BookFixture::SetUp();
    ConditionOrderServiceOptions options;
    options.user_file_path = root_;
    options.known_broker = [](const std::string& bid) { return bid == "b1" || bid == "b2" || bid == "../b1"; };
    front_->SetStatus(20240401, CoreStatus::TRADING, nullptr);  // the fixture's Monday
    service = std::make_shared<ConditionOrderServiceImp>(nullptr, nullptr, trade_, front_, md_, logger_, options);
    service->Start();
  }
  void LoggedIn(const std::string& user, const std::string& bid,
                hwlib::future::BackEnd backend = hwlib::future::BackEnd::INVALID) {
    auto ctx = std::make_shared<hwlib::future::kdp::KdpReqLogin>();
    ctx->user_name = user;
    ctx->bid = bid;
    ctx->backend = backend;
    trade_->contexts[user] = ctx;
  }
  static std::string Insert(const std::string& user, const std::string& id) {
    return R"({"user_id":")" + user + R"(","order_id":")" + id +
           R"(","condition_list":[{"contingent_type":"market_open","exchange_id":"SHFE","instrument_id":"rb2405"}],"order_list":[{"exchange_id":"SHFE","instrument_id":"rb2405","volume":1,"limit_price":3600}]})";
  }
  std::shared_ptr<ConditionOrderServiceImp> service;
};

TEST_F(Service, TaskKeys) {
  using B = hwlib::future::BackEnd;
  EXPECT_EQ(ConditionOrderServiceImp::MakeTaskKey(B::LOCAL_SIM, "b1", "u1"), "sim_b1_u1");
  EXPECT_EQ(ConditionOrderServiceImp::MakeTaskKey(B::CTP, "b1", "u1"), "ctp_b1_u1");
  EXPECT_EQ(ConditionOrderServiceImp::MakeTaskKey(B::INVALID, "b1", "u1"), "_b1_u1");
}

TEST_F(Service, BooksPerUserBuiltOnceAndKeptApart) {
  service->InsertConditionOrder("nobody", Insert("nobody", "x"), session_);
  EXPECT_TRUE(service->UserTasks().empty());
  EXPECT_TRUE(session_->notices.empty());
  LoggedIn("u1", "b1", hwlib::future::BackEnd::LOCAL_SIM);
  LoggedIn("u2", "b1");
  auto other = std::make_shared<co_testing::RecordingSession>();
  trade_->sessions["u2"][9] = other;
  service->InsertConditionOrder("u1", Insert("u1", "a"), session_);
  service->InsertConditionOrder("u1", Insert("u1", "b"), session_);
  service->InsertConditionOrder("u2", Insert("u2", "a"), other);
  ASSERT_EQ(service->UserTasks().size(), 2u);
  EXPECT_EQ(service->UserTasks().at("sim_b1_u1")->Current().condition_orders.size(), 2u);
  EXPECT_EQ(service->UserTasks().at("_b1_u2")->Current().condition_orders.size(), 1u);
  EXPECT_TRUE(fs::exists(root_ + "/b1/sim_b1_u1.co"));
  EXPECT_TRUE(fs::exists(root_ + "/b1/_b1_u2.co"));
  // A status change reaches every book; u2's market-open order fires on its product.
  service->OnInstrumentStatus("SHFE.rb2405", hwlib::md::TradeStatus::CONTINUOUS);
  EXPECT_EQ(service->UserTasks().at("_b1_u2")->Current().condition_orders.at("a").status, EConditionOrderStatus::touched);
  service->RunOnce();
  service->RunOnce();
  EXPECT_EQ(trade_->inserts.size(), 3u);
}

TEST_F(Service, StatusChangesOfTheTradingClientsInstrumentsReachTheBooks) {
  jotlog::Logger client_logger;
  auto api = hwlib::JrApi::Create({}, client_logger);
  ConditionOrderServiceOptions options;
  options.user_file_path = root_;
  options.known_broker = [](const std::string&) { return true; };
  auto watched = std::make_shared<ConditionOrderServiceImp>(nullptr, api, trade_, front_, md_, logger_, options);
  watched->Start();
  LoggedIn("u1", "b1");
  watched->InsertConditionOrder("u1", Insert("u1", "a"), session_);
  auto db = api->GetNodeDb();
  auto write = [&](hwlib::md::TradeStatus status, double last) {
    auto ins = std::make_shared<hwlib::md::Instrument>();
    ins->symbol = "SHFE.rb2410";
    ins->instrument_id = "rb2410";
    ins->trade_status = status;
    ins->last_price = last;
    db->ReplaceRecord(std::shared_ptr<const hwlib::md::Instrument>(ins));
    db->CommitTransaction();
  };
  auto status = [&] { return watched->UserTasks().at("_b1_u1")->Current().condition_orders.at("a").status; };
  write(hwlib::md::TradeStatus::NOT_TRADING, 1);  // new: not a change
  write(hwlib::md::TradeStatus::NOT_TRADING, 2);  // a quote, same status
  EXPECT_EQ(status(), EConditionOrderStatus::live);
  write(hwlib::md::TradeStatus::CONTINUOUS, 2);
  EXPECT_EQ(status(), EConditionOrderStatus::touched);
}

// A settled day trades no more: once the front core settles, the books move to the next
// trading day, so that the settled day's good-for-day orders are put away rather than fire
// (into a refusal) or wait, the day's counters start again, and orders placed after the
// settlement are stamped with, and live on, the day they are for.
TEST_F(Service, BooksFollowTheDayThroughTheSettlement) {
  g_condition_order_config.max_new_cos_per_day = 1;
  front_->SetStatus(20240329, CoreStatus::TRADING, nullptr);  // a Friday
  LoggedIn("u1", "b1");
  service->InsertConditionOrder("u1", Insert("u1", "friday"), session_);
  auto book = service->UserTasks().at("_b1_u1");
  ASSERT_EQ(book->Current().condition_orders.count("friday"), 1u);
  EXPECT_EQ(book->Current().condition_orders.at("friday").trading_day, 20240329);

  front_->SetStatus(20240329, CoreStatus::SETTLED, nullptr);
  service->RunOnce();
  EXPECT_EQ(book->Current().trading_day, "20240401");
  EXPECT_EQ(book->Current().condition_orders.count("friday"), 0u);
  ASSERT_EQ(book->History().his_condition_orders.size(), 1u);
  EXPECT_EQ(book->History().his_condition_orders[0].status, EConditionOrderStatus::discard);
  service->InsertConditionOrder("u1", Insert("u1", "evening"), session_);
  ASSERT_EQ(book->Current().condition_orders.count("evening"), 1u) << "the day's counter started again";
  EXPECT_EQ(book->Current().condition_orders.at("evening").trading_day, 20240401);
  EXPECT_EQ(book->TodayCount(), 1);
  EXPECT_EQ(book->ValidCount(), 1);

  // The run of the new day loads the book from its files: the evening's order stays live.
  auto next_run = LoadBook("20240401");
  ASSERT_EQ(next_run->Current().condition_orders.count("evening"), 1u);
  EXPECT_EQ(next_run->Current().condition_orders.at("evening").status, EConditionOrderStatus::live);
  EXPECT_EQ(next_run->TodayCount(), 1);
}

// The switch opens the calendar's trading day when that is later than the day after the
// settled one (a server left settled over days): an order placed while settled is for that day.
TEST_F(Service, OrdersPlacedWhileSettledAreForTheDayTheSwitchOpens) {
  front_->SetStatus(20240329, CoreStatus::SETTLED, nullptr);  // a Friday
  SetNow(LocalSeconds(2024, 4, 3, 10, 0));                      // Wednesday, three trading days on
  LoggedIn("u1", "b1");
  service->InsertConditionOrder("u1", Insert("u1", "late"), session_);
  auto book = service->UserTasks().at("_b1_u1");
  ASSERT_EQ(book->Current().condition_orders.count("late"), 1u);
  EXPECT_EQ(book->Current().condition_orders.at("late").trading_day, 20240403);
  service->RunOnce();
  ASSERT_EQ(book->Current().condition_orders.count("late"), 1u);

  // The run of the day the switch opened loads the book: the order is live there.
  auto next_run = LoadBook("20240403");
  ASSERT_EQ(next_run->Current().condition_orders.count("late"), 1u);
  EXPECT_EQ(next_run->Current().condition_orders.at("late").status, EConditionOrderStatus::live);
  EXPECT_TRUE(next_run->History().his_condition_orders.empty());
}

// A front core that stays not initialised (a journal line that cannot be replayed) has trading
// day 0: no request of a condition-order user loads, rolls or writes a book then, the automatic
// login waits, and once the day is there (the journal repaired, the same day restarted) every
// live order of the stored book is still live.
class NoTradingDay : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    trade_->passwords["u1"] = "pw1";
    LoggedIn("u1", "b1");
    // The stored book of Monday: a live good-for-day order, stored with the user's password.
    ConditionOrderData data;
    data.broker_id = "b1";
    data.user_id = "u1";
    data.user_password = "pw1";
    data.trading_day = "20240401";
    ConditionOrder order;
    order.order_id = "gfd";
    order.trading_day = 20240401;
    order.time_condition_type = ETimeConditionType::GFD;
    data.condition_orders["gfd"] = order;
    fs::create_directories(root_ + "/b1");
    std::ofstream(root_ + "/b1/_b1_u1.co") << ToJsonText(data);
    // A new run whose core is not initialised.
    front_ = FrontCore::Create(nullptr, nullptr, md_, std::make_shared<testing::FakeRateService>(), nullptr, logger_,
                               FrontCoreViewsBuilder{});
    ConditionOrderServiceOptions options;
    options.user_file_path = root_;
    options.known_broker = [](const std::string& bid) { return bid == "b1"; };
    service = std::make_shared<ConditionOrderServiceImp>(nullptr, nullptr, trade_, front_, md_, logger_, options);
    service->Start();
    stored_ = ReadFile(root_ + "/b1/_b1_u1.co");
  }
  std::string stored_;
};

TEST_F(NoTradingDay, RequestsAreRefusedAndTheStoredBookKeepsItsOrders) {
  ASSERT_EQ(front_->GetTradingDay(), 0);
  const std::string order = R"({"user_id":"u1","order_id":"gfd"})";
  struct Case {
    const char* request;
    std::function<void()> send;
    int32_t code;
  };
  const Case cases[] = {
      {"insert", [&] { service->InsertConditionOrder("u1", Insert("u1", "new"), session_); }, 5001},
      {"cancel", [&] { service->CancelConditionOrder("u1", order, session_); }, 5011},
      {"pause", [&] { service->PauseConditionOrder("u1", order, session_); }, 5021},
      {"resume", [&] { service->ResumeConditionOrder("u1", order, session_); }, 5031},
      {"status", [&] { service->ChangeCOSStatus("u1", R"({"run_server":false})", session_); }, 5051},
      {"history", [&] { service->QryHisConditionOrder("u1", 7, R"({"user_id":"u1","action_day":20240401})"); }, 5041},
  };
  for (const Case& c : cases) {
    session_->notices.clear();
    c.send();
    ASSERT_EQ(session_->notices.size(), 1u) << c.request;
    EXPECT_EQ(session_->notices[0].code, c.code) << c.request;
    EXPECT_EQ(session_->notices[0].content, "条件单已被服务器拒绝,原因:未初始化交易日") << c.request;
    EXPECT_TRUE(service->UserTasks().empty()) << c.request;
    EXPECT_EQ(ReadFile(root_ + "/b1/_b1_u1.co"), stored_) << c.request;
    EXPECT_FALSE(fs::exists(root_ + "/b1/_b1_u1.coh")) << c.request;
  }
  EXPECT_TRUE(session_->raw.empty());
  // The automatic login inside its window waits too: nobody logged in, nothing loaded.
  g_condition_order_config.auto_start_ctp_time = {{1, {{850, 900}}}};
  SetNow(LocalSeconds(2024, 4, 1, 8, 55));
  trade_->contexts.clear();
  service->AutoLoginPass();
  service->RunOnce();
  service->OnInstrumentStatus("SHFE.rb2405", hwlib::md::TradeStatus::CONTINUOUS);
  EXPECT_TRUE(trade_->logins.empty());
  EXPECT_TRUE(service->UserTasks().empty());
  EXPECT_EQ(ReadFile(root_ + "/b1/_b1_u1.co"), stored_);

  // The journal repaired, the same day restored: the next pass starts the book, its order live.
  front_->SetStatus(20240401, CoreStatus::TRADING, nullptr);
  service->AutoLoginPass();
  EXPECT_EQ(trade_->logins, std::vector<std::string>{"u1/pw1"});
  ASSERT_EQ(service->UserTasks().count("_b1_u1"), 1u);
  const auto& book = *service->UserTasks().at("_b1_u1");
  EXPECT_EQ(book.Current().trading_day, "20240401");
  ASSERT_EQ(book.Current().condition_orders.count("gfd"), 1u);
  EXPECT_EQ(book.Current().condition_orders.at("gfd").status, EConditionOrderStatus::live);
  EXPECT_TRUE(book.History().his_condition_orders.empty());
  session_->raw.clear();
  service->QryHisConditionOrder("u1", 7, R"({"user_id":"u1","action_day":20240401})");
  ASSERT_EQ(session_->raw.size(), 1u);
}

TEST_F(Service, BrokerIdsOutsideTheOfferAreRefusedWithTheRequestsCode) {
  struct Case {
    std::string bid;
  };
  for (const std::string bid : {"../b1", "zz", ""}) {
    LoggedIn("u1", bid);
    session_->notices.clear();
    service->InsertConditionOrder("u1", Insert("u1", "a"), session_);
    service->PauseConditionOrder("u1", R"({"user_id":"u1","order_id":"a"})", session_);
    ASSERT_EQ(session_->notices.size(), 2u) << bid;
    EXPECT_EQ(session_->notices[0].code, 5001);
    EXPECT_EQ(session_->notices[0].content, "条件单已被服务器拒绝,原因:券商代码非法");
    EXPECT_EQ(session_->notices[1].code, 5021);
  }
  EXPECT_TRUE(service->UserTasks().empty());
  EXPECT_FALSE(fs::exists(fs::path(root_).parent_path() / "b1"));
}

class AutoLogin : public Service {
 protected:
  void WriteUser(const std::string& dir, const std::string& user, const std::string& password, bool with_order = true) {
    fs::create_directories(root_ + "/" + dir);
    ConditionOrderData data;
    data.broker_id = dir;
    data.user_id = user;
    data.user_password = password;
    data.trading_day = "20240401";
    if (with_order) {
      ConditionOrder o;
      o.order_id = "c1";
      o.trading_day = 20240401;
      o.time_condition_type = ETimeConditionType::GTC;
      data.condition_orders["c1"] = o;
    }
    std::ofstream(root_ + "/" + dir + "/_" + dir + "_" + user + ".co") << ToJsonText(data);
  }
  void OpenWindow() {
    g_condition_order_config.auto_start_ctp_time = {{1, {{850, 900}}}};  // Monday
    SetNow(LocalSeconds(2024, 4, 1, 8, 55));                               // a Monday
  }
};

TEST_F(AutoLogin, WindowEdges) {
  g_condition_order_config.auto_start_ctp_time = {{1, {{850, 900}}}, {1, {{1000, 1100}}}, {2, {{1200, 1100}}}};
  struct Case {
    int day, h, m;
    bool open;
  };
  for (const Case& c : {Case{1, 8, 50, true}, Case{1, 9, 0, true}, Case{1, 9, 1, false}, Case{1, 10, 30, false},
                        Case{2, 11, 30, false}, Case{3, 8, 55, false}}) {
    EXPECT_EQ(ConditionOrderServiceImp::InStartWindow(LocalSeconds(2024, 3, 31 + c.day, c.h, c.m) * 1000000000LL),
              c.open)
        << c.day << " " << c.h << ":" << c.m;
  }
}

TEST_F(AutoLogin, StartsStoredUsersOnceAndRestoresPlainPasswords) {
  trade_->passwords["u1"] = "pw1";
  WriteUser("b1", "u1", "pw1");
  WriteUser("b1", "u2", "pw2", false);
  fs::create_directories(root_ + "/b1/deeper");
  fs::copy_file(root_ + "/b1/_b1_u1.co", root_ + "/b1/deeper/_b1_u9.co");
  OpenWindow();
  service->AutoLoginPass();
  EXPECT_EQ(trade_->logins, std::vector<std::string>{"u1/pw1"});
  ASSERT_EQ(service->UserTasks().count("_b1_u1"), 1u);
  EXPECT_EQ(service->UserTasks().size(), 1u);
  // Both plain passwords are stored again in the first form; the empty book is not started.
  for (const std::string user : {"u1", "u2"}) {
    ConditionOrderData stored;
    ASSERT_TRUE(FromJsonText(ReadFile(root_ + "/b1/_b1_" + user + ".co"), stored));
    EXPECT_TRUE(stored.encrypt);
    EXPECT_EQ(DecodePassword(stored.user_password, true, false), "pw" + user.substr(1));
  }
  // The next pass keeps the book (its run flag and processors) and logs nobody in again.
  auto book = service->UserTasks().at("_b1_u1");
  service->AutoLoginPass();
  EXPECT_EQ(service->UserTasks().at("_b1_u1"), book);
  EXPECT_EQ(trade_->logins.size(), 1u);
}

TEST_F(AutoLogin, RefusedLoginIsNotRetriedUntilTheFileChanges) {
  trade_->passwords["u1"] = "right";
  WriteUser("b1", "u1", "wrong");
  OpenWindow();
  service->AutoLoginPass();
  service->AutoLoginPass();
  EXPECT_EQ(trade_->logins.size(), 1u);
  WriteUser("b1", "u1", "right");
  fs::last_write_time(root_ + "/b1/_b1_u1.co", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  service->AutoLoginPass();
  EXPECT_EQ(trade_->logins.size(), 2u);
  EXPECT_EQ(service->UserTasks().count("_b1_u1"), 1u);
}

TEST_F(AutoLogin, FrontAccountNeedsNoPasswordAndLinksAreNotFollowed) {
  WriteUser("b1", "u1", "");
  front_->InputAccount("u1|0|CNY", [](std::shared_ptr<LmAccount> a) {
        a->user_key = "u1";
        a->currency = "CNY";
      }, true);
  WriteUser("b2", "u2", "");  // no password, no account: skipped
  char tmpl[] = "/tmp/lm_co_out_XXXXXX";
  const std::string outside = ::mkdtemp(tmpl);
  fs::create_directories(outside + "/b3");
  fs::create_directory_symlink(outside + "/b3", root_ + "/b3");
  OpenWindow();
  service->AutoLoginPass();
  EXPECT_TRUE(trade_->logins.empty());
  EXPECT_EQ(service->UserTasks().size(), 1u);
  EXPECT_EQ(service->UserTasks().count("_b1_u1"), 1u);
  fs::remove_all(outside);
}

}  // namespace
}  // namespace lm
