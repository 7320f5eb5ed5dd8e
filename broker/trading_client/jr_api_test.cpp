/*
 * Drives a whole client through its public calls, with its own node database and local feed but a
 * clock set by hand, so deadlines, sessions and polls are reached without waiting. Commands go in
 * through Request, Send or SyncRequest, RunOnce does the work on the test's own thread, and
 * results are read back from the command, from reader 0 of the database or from recorded
 * completions. Gateways are replaced by a link that takes futures commands and leaves them open,
 * so a test can choose between an answer and a time-out. After a change of now, a RunOnce has to
 * follow before the feed reacts.
 */
#include "trading_client/jr_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/date_time.h"
#include "jotlog/jotlog.h"
#include "model/model_future_command.h"
#include "model/model_md_command.h"
#include "trading_client/local_md_feed.h"
#include "trading_client/trading_node_db.h"

namespace hwlib {
namespace {

// Local time (UTC+8) of the week of Monday 2026-12-14.
int64_t At(const char* date, const char* time) { return StringToEpochNano(date, time, 8, 0); }

// A test may call Start again with other options: api and db then belong to a new client with its
// own database, so the instruments have to be generated or loaded again.
struct ClientFixture : ::testing::Test {
  void Start(JrApiOptions options = {}) {
    // Reads the member at each call, so changing now moves the client's time at once. The lambda
    // captures this, so the client must not run after the fixture is gone.
    options.clock = [this] { return now; };
    api = JrApi::Create(options, logger);
    db = api->GetNodeDb();
  }
  // Reads content, the current record, and not commit_content; null when the symbol has no node.
  std::shared_ptr<const md::Instrument> Ins(const std::string& symbol) {
    auto node = db->GetReader(0)->GetNode<md::Instrument>(symbol);
    return node ? node->content : nullptr;
  }
  // One RunOnce carries the command out, so the table stands when this returns. With now in 2026
  // the contracts run to the end of 2027.
  void Generate() {
    auto generate = std::make_shared<md::GenerateInsTable>();
    api->Send(generate);
    api->RunOnce(0);
  }

  // A Monday inside the 09:00 to 10:15 session, so products with those hours start out trading.
  int64_t now = At("2026-12-14", "10:00:00");
  // Declared before api and therefore destroyed after it, as the client needs its logger to
  // outlive it.
  jotlog::Logger logger;
  std::shared_ptr<JrApi> api;
  std::shared_ptr<TradingNodeDb> db;
};

// Holds every futures command until the test finishes it.
struct HoldingLink : GatewayLink {
  // Returning true takes the command without finishing it, so it stays in flight until Poll
  // answers or the deadline passes.
  bool Submit(const std::shared_ptr<future::FutureCommand>& command) override {
    held.push_back(command);
    return true;
  }
  // Answers the oldest held command, and only with finish_with_record set. The login record is
  // written before the command is marked finished, and both happen ahead of the commit of the same
  // RunOnce. Clearing held drops further commands unanswered, so a test should hold just one here.
  void Poll(TradingNodeDb& db) override {
    if (finish_with_record && !held.empty()) {
      const std::string key = held.front()->user_key;
      db.ReplaceRecord<future::LoginContent>(key, [&](std::shared_ptr<future::LoginContent> l) {
        l->user_key = key;
        l->session_status = future::SessionStatus::LOGINED;
      });
      SetCommandFinished(held.front(), 0, "");
      held.clear();
    }
  }
  std::vector<std::shared_ptr<future::FutureCommand>> held;
  bool finish_with_record = false;
};

// Orders the two effects of one command by logging both into events: the view's commit callback
// and the completion.
TEST_F(ClientFixture, CompletionRunsOnceInsideRunOnceAfterTheCommit) {
  Start();
  Generate();
  auto view = db->GetReader(0)->CreateView<md::Instrument>(nullptr, nullptr);
  std::vector<std::string> events;
  view->AfterCommit("t", [&](const auto& node, bool) {
    // The table holds many instruments; the filter keeps other nodes' commits out of the exact
    // comparison below.
    if (node->key == "SHFE.rb2301") events.push_back("commit");
  });
  auto quote = std::make_shared<md::MockQuote>();
  quote->symbol = "SHFE.rb2301";
  quote->last_price = 3500;
  int calls = 0;
  std::thread::id thread;
  api->AsyncRequest<md::MockQuote>(quote, [&](std::shared_ptr<md::MockQuote> done) {
    ++calls;
    thread = std::this_thread::get_id();
    EXPECT_EQ(done, quote);
    EXPECT_TRUE(done->IsFinished());
    events.push_back("completion");
  });
  // Request only queues: nothing written, nothing completed.
  EXPECT_TRUE(std::isnan(Ins("SHFE.rb2301")->last_price));
  // Zero calls here shows that Request does not run the completion itself, even for a command that
  // needs no gateway.
  EXPECT_EQ(calls, 0);
  api->RunOnce(0);
  // A second round with nothing queued: a completion kept by mistake would run again and raise
  // calls to 2. As now has not moved, the feed does not repeat its per-second work either.
  api->RunOnce(0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(thread, std::this_thread::get_id());
  EXPECT_EQ(events, (std::vector<std::string>{"commit", "completion"}));
  EXPECT_EQ(quote->result_code, 0);
  EXPECT_EQ(Ins("SHFE.rb2301")->last_price, 3500);
}

// Tells two refusals apart that share the code -1: a back end the client does not support, and a
// supported one with no link installed to serve it.
TEST_F(ClientFixture, FuturesCommandsWithoutGatewayAndUnsupportedBackEnds) {
  Start();
  struct Case {
    future::BackEnd backend;
    const char* msg;
  };
  for (const Case& c : {Case{future::BackEnd::CTP, "hwlib: 不支持的柜台类型"},
                        Case{future::BackEnd::LOCAL_SIM, "hwlib: 不支持的柜台类型"},
                        Case{future::BackEnd::KDP, "hwlib: 账户未登录"}}) {
    auto login = std::make_shared<future::ReqLogin>("7");
    login->backend = c.backend;
    login->user_id = "u";
    login->password = "p";
    // The broker and kdp_config fields are filled for every case, so the cases differ in the back
    // end alone.
    login->broker.broker_id = "b";
    login->broker.trading_fronts = {"tcp://127.0.0.1:1"};
    login->kdp_config.front_url = "wss://127.0.0.1:1";
    login->kdp_config.bid = "b";
    int32_t code = SyncRequest(api, login);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(login->result_msg, c.msg) << static_cast<int>(c.backend);
  }
  // A command other than a login ends in the same way: without a link, no gateway can serve user
  // key 7.
  auto query = std::make_shared<future::QueryMarginRate>("7");
  query->instrument_id = "rb2301";
  query->exchange_id = "SHFE";
  EXPECT_EQ(SyncRequest(api, query), -1);
  EXPECT_EQ(query->result_msg, "hwlib: 账户未登录");
}

// Covers what Request does before it returns (new ids) and the one moment at which Withdraw works
// (between Request and the next RunOnce).
TEST_F(ClientFixture, InsertsGetFreshIdsInsideTheCallAndAQueuedCommandCanBeWithdrawn) {
  Start();
  auto link = std::make_shared<HoldingLink>();
  api->SetGatewayLink(link);
  // Two orders of one account that came with the same id leave with different ones.
  auto first = std::make_shared<future::InsertOrder>("7");
  auto second = std::make_shared<future::InsertOrder>("7");
  auto exec = std::make_shared<future::InsertExecOrder>("7");
  // Both orders get identical fields, so nothing but the id assigned by Request can tell them
  // apart.
  for (auto& order : {first, second}) {
    order->exchange_id = "SHFE";
    order->instrument_id = "rb2301";
    order->direction = future::Direction::BUY;
    order->offset = future::Offset::OPEN;
    order->price_type = future::PriceType::LIMIT;
    order->limit_price = 3500;
    order->volume = 1;
    order->volume_condition = future::OrderVolumeCondition::ANY;
    order->time_condition = future::OrderTimeCondition::GFD;
    order->hedge_flag = future::OrderHedgeFlag::SPECULATION;
  }
  exec->exchange_id = "SHFE";
  exec->instrument_id = "cu2301C60000";
  exec->volume = 1;
  exec->direction = future::PosiDirection::LONG;
  exec->offset = future::Offset::CLOSE;
  exec->hedge_flag = future::OrderHedgeFlag::SPECULATION;
  exec->exec_action_type = future::ExecActionType::EXEC;
  exec->close_flag = future::ExecOrderCloseFlag::AUTO_CLOSE;
  // One id on all three commands, so a Request that kept the caller's id would fail each check
  // below.
  first->order_id = second->order_id = exec->exec_order_id = "same";
  std::vector<std::string> done;
  auto record = [&](const char* name) { return [&done, name](std::shared_ptr<UserCommand>) { done.push_back(name); }; };
  api->Request(first, record("first"));
  api->Request(second, record("second"));
  api->Request(exec, record("exec"));
  // Read before any RunOnce: the ids must be in place when Request returns, since callers store
  // them right away.
  for (const std::string& id : {first->order_id, second->order_id, exec->exec_order_id}) {
    EXPECT_NE(id, "same");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << id;
  }
  EXPECT_NE(first->order_id, second->order_id);
  EXPECT_NE(second->order_id, exec->exec_order_id);
  // Withdrawn before it left: never reaches the gateway, completes with the reason.
  EXPECT_TRUE(api->Withdraw(second, "relation not stored"));
  api->RunOnce(0);
  // An ASSERT, because the next lines index into held. Two of three commands arrive, in the order
  // they were requested.
  ASSERT_EQ(link->held.size(), 2u);
  EXPECT_EQ(link->held[0], first);
  EXPECT_EQ(link->held[1], exec);
  // Only the withdrawn order has completed; the other two are waiting in the link.
  EXPECT_EQ(done, std::vector<std::string>{"second"});
  EXPECT_EQ(second->result_code, -1);
  EXPECT_EQ(second->result_msg, "relation not stored");
  // Once handed on it can no longer be taken back.
  EXPECT_FALSE(api->Withdraw(first, "late"));
  // The failed Withdraw must leave the command as it was, still open for the gateway's answer.
  EXPECT_FALSE(first->IsFinished());
}

// The first half times out a command that the link holds and never answers; the second lets the
// link answer and checks what a completion can read.
TEST_F(ClientFixture, DeadlineIsTheIntervalPlusGraceAndRecordsComeBeforeCompletion) {
  Start();
  auto link = std::make_shared<HoldingLink>();
  api->SetGatewayLink(link);
  auto query = std::make_shared<future::QueryCommissionRate>("7");
  query->instrument_id = "rb2301";
  query->exchange_id = "SHFE";
  query->time_out_interval = 1000;
  int calls = 0;
  api->Request(query, [&](std::shared_ptr<UserCommand>) { ++calls; });
  api->RunOnce(0);
  ASSERT_EQ(link->held.size(), 1u);
  // The interval of 1000 counts as one second, and with the grace of 5'000'000'000 ns the deadline
  // lies 6'000'000'000 ns after the request. One nanosecond earlier the command must still be
  // open; the next step reaches the deadline exactly, and that already counts as timed out.
  now += 6'000'000'000 - 1;
  api->RunOnce(0);
  EXPECT_EQ(calls, 0);
  now += 1;
  api->RunOnce(0);
  api->RunOnce(0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(query->result_code, -9999);
  EXPECT_EQ(query->result_msg, "hwlib: 指令执行超时");
  EXPECT_TRUE(OutcomeUnknown(*query)) << "a time-out is no refusal";

  // A gateway answer: its record is committed before the completion looks.
  link->held.clear();
  // The timed-out query was still in held. Without the clear above, Poll would take it as the
  // front command and write the login record under key 7 instead of 8.
  link->finish_with_record = true;
  auto login = std::make_shared<future::ReqLogin>("8");
  login->backend = future::BackEnd::KDP;
  login->user_id = "u";
  login->password = "p";
  login->kdp_config.front_url = "wss://127.0.0.1:1";
  login->kdp_config.bid = "b";
  bool seen = false;
  api->Request(login, [&](std::shared_ptr<UserCommand>) {
    auto node = db->GetReader(0)->GetNode<future::LoginContent>("8");
    // Looks at commit_content, as content alone would not prove that the commit came before the
    // completion.
    seen = node && node->commit_content && node->commit_content->session_status == future::SessionStatus::LOGINED;
  });
  // Two rounds, so the test holds whether the link is polled before or after the login is
  // submitted within a round.
  api->RunOnce(0);
  api->RunOnce(0);
  EXPECT_TRUE(seen);
}

// Nests one RunOnce inside another and then checks how SyncRequest ends for an unknown symbol and
// for a stopped client.
TEST_F(ClientFixture, SyncRequestIsReentrantFromACompletion) {
  Start();
  Generate();
  auto outer = std::make_shared<md::MockQuote>();
  outer->symbol = "SHFE.rb2301";
  outer->last_price = 1;
  auto inner = std::make_shared<md::MockQuote>();
  inner->symbol = "SHFE.rb2302";
  inner->last_price = 2;
  int outer_calls = 0;
  // Starts at 1, which is neither success nor a refusal, so a completion that never ran cannot
  // pass for one that did.
  int inner_code = 1;
  api->Request(outer, [&](std::shared_ptr<UserCommand>) {
    ++outer_calls;
    // Runs while the outer RunOnce is still delivering completions; the nested rounds must finish
    // inner without delivering outer a second time.
    inner_code = SyncRequest(api, inner);
  });
  // A copy of outer is a separate command. Waiting for it drives the rounds in which outer, queued
  // earlier, completes too.
  EXPECT_EQ(SyncRequest(api, std::make_shared<md::MockQuote>(*outer)), 0);
  EXPECT_EQ(outer_calls, 1);
  EXPECT_EQ(inner_code, 0);
  EXPECT_EQ(Ins("SHFE.rb2302")->last_price, 2);

  auto unknown = std::make_shared<md::MockQuote>();
  unknown->symbol = "SHFE.xx9999";
  EXPECT_EQ(SyncRequest(api, unknown), -1);
  api->CleanUp();
  // After CleanUp the call must return -1 rather than wait for a command that no longer gets
  // worked on.
  EXPECT_EQ(SyncRequest(api, std::make_shared<md::MockQuote>(*outer)), -1);
}

// Checks the spelling of symbols per exchange and the links between records. CZCE writes 2023 as
// one digit (SR301), DCE and CFFEX options carry dashes, the others do not.
TEST_F(ClientFixture, LocalTableHasFuturesOptionsAndCombinations) {
  Start();
  Generate();
  for (const char* symbol : {"SHFE.rb2101", "SHFE.rb2301", "SHFE.rb2712", "CZCE.SR301", "CFFEX.IF2306", "GFEX.si2403",
                             "INE.sc2501", "DCE.m2101-C-3000", "SHFE.cu2102P66000", "CZCE.SR101C5400",
                             "CFFEX.IO2101-P-4400", "DCE.SP m2101&m2103", "CZCE.SPD SR101&SR103"}) {
    EXPECT_NE(Ins(symbol), nullptr) << symbol;
  }
  // The table ends one year after the clock's year, here 2027, so a 2028 contract must be missing.
  EXPECT_EQ(Ins("SHFE.rb2801"), nullptr);
  auto rb = Ins("SHFE.rb2301");
  EXPECT_EQ(rb->VolumeMultiple(), 10);
  EXPECT_EQ(rb->PriceTick(), 1);
  EXPECT_FALSE(std::isnan(rb->base->margin));
  EXPECT_TRUE(rb->NightTrading());
  auto option = Ins("DCE.m2101-C-3000");
  EXPECT_EQ(option->ProductClass(), md::ProductClass::OPTION);
  EXPECT_EQ(option->base->underlying.key, "DCE.m2101");
  EXPECT_EQ(option->strike_price, 3000);
  auto combine = Ins("DCE.SP m2101&m2103");
  // The second leg is the third month of the first year, not the second.
  EXPECT_EQ(combine->base->leg2.key, "DCE.m2103");
  auto product = db->GetReader(0)->GetNode<md::Product>("rb.SHFE");
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->content->instruments.count("SHFE.rb2301"), 1u);
  EXPECT_NE(db->GetReader(0)->GetNode<md::Exchange>("GFEX"), nullptr);
}

// The same command is refused without a config directory and succeeds once the directory holds a
// usable instruments.json.
TEST_F(ClientFixture, InstrumentFileOrRefusal) {
  Start();
  auto subscribe = std::make_shared<md::SubscribeObjectInfo>();
  EXPECT_EQ(SyncRequest(api, subscribe), -1);

  auto dir = std::filesystem::temp_directory_path() / ("jr_api_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The option stands before its underlying on purpose of the check below: the link can only be
  // made after the whole list is stored. The temporary stream closes at the end of the statement,
  // so the file is complete before it is read.
  std::ofstream(dir / "instruments.json") << R"([
    {"exchange_id":"SHFE","instrument_id":"cu2301C60000","product_id":"cu_o","product_class":2,
     "underlying":"SHFE.cu2301","strike_price":60000},
    {"exchange_id":"SHFE","instrument_id":"cu2301","product_id":"cu","product_class":1,"volume_multiple":5,
     "price_tick":10,"pre_settlement":60000,"day_sessions":[["09:00:00","15:00:00"]]}
  ])";
  JrApiOptions options;
  options.config_directory = dir.string();
  Start(options);
  EXPECT_EQ(SyncRequest(api, std::make_shared<md::SubscribeObjectInfo>()), 0);
  auto cu = Ins("SHFE.cu2301");
  ASSERT_NE(cu, nullptr);
  EXPECT_EQ(cu->VolumeMultiple(), 5);
  EXPECT_EQ(cu->pre_settlement, 60000);
  EXPECT_EQ(Ins("SHFE.cu2301C60000")->base->underlying.key, "SHFE.cu2301");
  // The file gives cu one session from 09:00 to 15:00, and now is 10:00.
  EXPECT_EQ(Ins("SHFE.cu2301")->trade_status, md::TradeStatus::CONTINUOUS);
  std::filesystem::remove_all(dir);
}

// Moves the clock across session edges. 10:20 falls into the break from 10:15 to 10:30, and 09:15
// is before the CFFEX opening at 09:30.
TEST_F(ClientFixture, TradingStatusFollowsSessionsOnTheClock) {
  Start();
  Generate();
  struct Case {
    const char* date;
    const char* time;
    const char* symbol;
    md::TradeStatus status;
  };
  const auto kOn = md::TradeStatus::CONTINUOUS;
  const auto kOff = md::TradeStatus::NOT_TRADING;
  for (const Case& c : {Case{"2026-12-14", "10:00:00", "SHFE.rb2301", kOn},
                        Case{"2026-12-14", "10:20:00", "SHFE.rb2301", kOff},
                        Case{"2026-12-14", "09:15:00", "CFFEX.IF2301", kOff},
                        Case{"2026-12-14", "09:45:00", "CFFEX.IF2301", kOn},
                        Case{"2026-12-14", "22:00:00", "SHFE.rb2301", kOn},
                        Case{"2026-12-14", "22:00:00", "CFFEX.IF2301", kOff},
                        Case{"2026-12-14", "23:30:00", "SHFE.rb2301", kOff},
                        Case{"2026-12-19", "00:30:00", "SHFE.cu2301", kOn},  // Friday's night session
                        Case{"2026-12-19", "10:00:00", "SHFE.rb2301", kOff},
                        Case{"2026-12-14", "00:30:00", "SHFE.cu2301", kOff},  // no session on Sunday night
                        Case{"2026-12-14", "10:00:00", "DCE.SP m2101&m2103", kOn}}) {
    // The dates also step backwards, from the 19th to the 14th; the feed reacts to a changed
    // second, not just to a later one.
    now = At(c.date, c.time);
    api->RunOnce(0);
    EXPECT_EQ(Ins(c.symbol)->TradeStatus(), c.status) << c.date << " " << c.time << " " << c.symbol;
  }
  JrApiOptions open;
  open.md_always_open = true;
  Start(open);
  Generate();
  // A Saturday morning, outside the sessions of the table, so only md_always_open can explain the
  // open status.
  now = At("2026-12-19", "10:00:00");
  api->RunOnce(0);
  EXPECT_EQ(Ins("SHFE.rb2301")->TradeStatus(), kOn);
}

// Follows one price through the day: last price 3600, settlement at 15:00, pre-settlement after
// 18:00.
TEST_F(ClientFixture, SettlementAtTheDayCloseAndTheTradingDayRoll) {
  // Set before Start, so the feed first runs ahead of the close and the settlement can be seen to
  // appear.
  now = At("2026-12-14", "14:59:00");
  Start();
  Generate();
  auto quote = std::make_shared<md::MockQuote>();
  quote->symbol = "SHFE.rb2301";
  quote->last_price = 3600;
  SyncRequest(api, quote);
  EXPECT_TRUE(std::isnan(Ins("SHFE.rb2301")->settlement));
  now = At("2026-12-14", "15:00:00");
  api->RunOnce(0);
  EXPECT_EQ(Ins("SHFE.rb2301")->settlement, 3600);
  EXPECT_EQ(Ins("SHFE.rb2302")->settlement, 3500);  // no last price: the pre-settlement
  now = At("2026-12-14", "18:00:00");
  api->RunOnce(0);
  EXPECT_EQ(Ins("SHFE.rb2301")->pre_settlement, 3600);
  EXPECT_EQ(Ins("SHFE.rb2301")->pre_close, 3600);
  EXPECT_TRUE(std::isnan(Ins("SHFE.rb2301")->settlement));
  // Friday 21:00 and the Saturday hour after it both belong to Monday the 21st; Wednesday morning
  // belongs to its own date.
  EXPECT_EQ(LocalMdFeed::TradingDayOf(At("2026-12-18", "21:00:00")), 20261221);
  EXPECT_EQ(LocalMdFeed::TradingDayOf(At("2026-12-19", "01:00:00")), 20261221);
  EXPECT_EQ(LocalMdFeed::TradingDayOf(At("2026-12-16", "09:00:00")), 20261216);
}

// Checks the polling interval as well as the merge: SHFE.zz0000 is not in the table and must be
// passed over.
TEST_F(ClientFixture, QuoteFileIsPolledOnceASecond) {
  auto path = std::filesystem::temp_directory_path() / ("jr_api_quotes_" + std::to_string(::getpid()) + ".json");
  std::ofstream(path) << R"({"SHFE.rb2301":{"last_price":3700,"upper_limit":3900,"settlement":3690},"SHFE.zz0000":{}})";
  JrApiOptions options;
  options.md_quote_file = path.string();
  Start(options);
  Generate();
  // A full second, so a poll is due even if one already ran while the table was generated.
  now += 1'000'000'000;
  api->RunOnce(0);
  EXPECT_EQ(Ins("SHFE.rb2301")->last_price, 3700);
  EXPECT_EQ(Ins("SHFE.rb2301")->upper_limit, 3900);
  EXPECT_EQ(Ins("SHFE.rb2301")->settlement, 3690);
  std::ofstream(path) << R"({"SHFE.rb2301":{"last_price":3800}})";
  // Half a second after the last poll the new file must go unread; another half makes exactly one
  // second, which is enough.
  now += 500'000'000;
  api->RunOnce(0);
  EXPECT_EQ(Ins("SHFE.rb2301")->last_price, 3700);
  now += 500'000'000;
  api->RunOnce(0);
  EXPECT_EQ(Ins("SHFE.rb2301")->last_price, 3800);
  std::filesystem::remove(path);
}

TEST_F(ClientFixture, QuoteHandleKeepsTheSubscriptionWhileItLives) {
  Start();
  Generate();
  auto subscriber = api->GetQuoteSubscriber();
  auto node = db->GetReader(0)->GetNode<md::Instrument>("SHFE.rb2301");
  auto handle = subscriber->SubscribeQuote(node);
  EXPECT_EQ(subscriber->SubscribeQuote(node), handle);
  EXPECT_TRUE(subscriber->IsSubscribed("SHFE.rb2301"));
  // The handle returned inside the EXPECT_EQ above was a temporary, so this is the last owner and
  // the subscription ends here.
  handle.reset();
  EXPECT_FALSE(subscriber->IsSubscribed("SHFE.rb2301"));
  EXPECT_EQ(subscriber->SubscribeQuote(nullptr), nullptr);
}

}  // namespace
}  // namespace hwlib
