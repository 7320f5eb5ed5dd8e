// A trading day through the real views: the journal of the day, replayed into a fresh core
// under the same quotes and rates, must rebuild every record the live core holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/date_time.h"
#include "foundation/config.h"
#include "front_core/account_helpers.h"
#include "front_core/front_core_json.h"
#include "front_core/front_core_log_replayer.h"
#include "front_core/journal_extra.h"
#include "front_core/front_core_test_fakes.h"
#include "front_views/front_views.h"
#include "jotlog/log_file.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes asked for and not given back (its header is not
// always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
// Without a sanitizer this program counts what its operator new was asked for, so that the heap
// tests below count the same bytes in every build: the C library's figures hold the allocator's
// own headers and rounding as well, which differ from one allocator to the next (bench_front_core
// reports them). Each block keeps its size in a header of its own; the over-aligned forms, which
// nothing here asks for, stay the library's.
namespace {
constexpr std::size_t kSizeHeader = alignof(std::max_align_t);
std::atomic<int64_t> g_new_bytes{0};
}  // namespace

void* operator new(std::size_t n) {
  if (n > SIZE_MAX - kSizeHeader) throw std::bad_alloc();
  void* block = std::malloc(n + kSizeHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = n;
  g_new_bytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  return static_cast<char*>(block) + kSizeHeader;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kSizeHeader;
  g_new_bytes.fetch_sub(static_cast<int64_t>(*static_cast<std::size_t*>(block)), std::memory_order_relaxed);
  std::free(block);
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
#endif

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
using hwlib::md::ProductClass;

using testing::FixedRates;

struct ViewsEnv {
  ViewsEnv() {
    md = std::make_shared<testing::FakeMdService>();
    auto rb = md->Add("SHFE", "rb2501", ProductClass::FUTURE, 10);
    rb->pre_settlement = 3500;
    rb->last_price = 3500;
    rates = std::make_shared<FixedRates>();
    core = CreateFrontCoreWithViews(nullptr, nullptr, md, rates, nullptr, logger);
  }
  jotlog::Logger logger;
  std::shared_ptr<testing::FakeMdService> md;
  std::shared_ptr<FixedRates> rates;
  std::shared_ptr<FrontCore> core;
};

void Order(FrontCore& core, const std::string& id, OrderStatus status, int orign, int left, Offset offset,
           Direction direction) {
  testing::InputTestOrder(core, "u1", id, status, orign, left, false, [=](LmOrder& o) {
    o.investor_id = "u1";
    o.direction = direction;
    o.offset = offset;
    o.price_type = hwlib::future::PriceType::LIMIT;
    o.limit_price = 3500;
    o.exchange_order_id = "x" + id;
  });
}

void Fill(FrontCore& core, const std::string& order_id, const std::string& trade_id, int volume, Offset offset,
          Direction direction, double price) {
  testing::InputTestTrade(core, "u1", order_id, trade_id, volume, false, [=](LmTrade& t) {
    t.investor_id = "u1";
    t.direction = direction;
    t.offset = offset;
    t.price = price;
    t.trade_date_time = 1;
  });
}

// Opens 20250102 with u1's account of 100000.
void OpenDay(FrontCore& core) {
  auto snap = std::make_shared<FrontCoreSnap>();
  auto account = std::make_shared<LmAccount>();
  InitAccount("u1", "u1", 1, account);
  account->pre_balance = 100000;
  RegulateAccount(account);
  snap->accounts.insert(account);
  core.SetStatus(20250102, CoreStatus::TRADING, snap);
}

void RunDay(ViewsEnv& env) {
  FrontCore& core = *env.core;
  OpenDay(core);
  hwlib::future::TransferMoney deposit("u1");
  deposit.amount = 5000;
  core.InputTransfer(deposit, 1);
  Fill(core, "o1", "t1", 1, Offset::OPEN, Direction::BUY, 3500);  // before its order
  Order(core, "o1", OrderStatus::ALIVE, 3, 2, Offset::OPEN, Direction::BUY);
  Fill(core, "o1", "t2", 1, Offset::OPEN, Direction::BUY, 3510);
  Order(core, "o1", OrderStatus::ALIVE, 3, 1, Offset::OPEN, Direction::BUY);
  Order(core, "o1", OrderStatus::DEAD, 3, 1, Offset::OPEN, Direction::BUY);  // rest cancelled
  core.InputAdjustCommission("u1|0|CNY", 1.5);
  auto quote = std::make_shared<hwlib::md::Instrument>(*env.md->instruments["SHFE.rb2501"]);
  quote->last_price = 3520;
  env.md->instruments["SHFE.rb2501"] = quote;
  env.md->Publish(quote);
  core.FlushQuotes();  // the loop's turn ends
  Order(core, "o2", OrderStatus::ALIVE, 1, 1, Offset::CLOSE_TODAY, Direction::SELL);
  Fill(core, "o2", "t3", 1, Offset::CLOSE_TODAY, Direction::SELL, 3530);
  Order(core, "o2", OrderStatus::DEAD, 1, 0, Offset::CLOSE_TODAY, Direction::SELL);
}


TEST(ViewsDay, JournalReplayRebuildsTheLiveCoreThroughTheViews) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("front_core_views_day.log." + std::to_string(::getpid()))).string();
  // The views stamp new lots with the clock: both runs read the same mocked time.
  hwlib::MockDateTime(1735776000000000000);
  ViewsEnv live;
  {
    jotlog::LogFile file;
    std::string err;
    ASSERT_TRUE(file.Open(path, false, &err)) << err;
    jotlog::SetOutput(file.stream());
    RunDay(live);
    jotlog::SetOutput(nullptr);
    file.Close();
  }
  auto reader = live.core->GetDb()->GetReader(0);
  auto account = reader->GetNode<LmAccount>("u1|0|CNY")->content;
  EXPECT_DOUBLE_EQ(account->deposit, 5000);
  EXPECT_DOUBLE_EQ(account->adjust_commission, 1.5);
  EXPECT_DOUBLE_EQ(account->commission, 3 * 2);  // three traded lots at 2 per lot
  auto position = reader->GetNode<LmPosition>("u1|0|SHFE.rb2501")->content;
  EXPECT_EQ(position->subpos_long_spec.Volume(), 1);
  // The account equation holds on whatever the views computed.
  auto check = std::make_shared<LmAccount>(*account);
  RegulateAccount(check);
  EXPECT_DOUBLE_EQ(check->balance, account->balance);
  EXPECT_DOUBLE_EQ(check->available, account->available);

  // The replay sees the same quotes: the instrument as it stands at the end of the day.
  ViewsEnv replayed;
  replayed.md->instruments = live.md->instruments;
  FrontCoreLogReplayer replayer(replayed.core);
  std::string err;
  ::testing::internal::CaptureStdout();
  const bool ok = replayer.RePlay(path, &err);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << err;
  auto want = testing::RecordContents(*live.core);
  auto got = testing::RecordContents(*replayed.core);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, text] : want) EXPECT_EQ(got[key], text) << key;
  hwlib::MockDateTime(0);
  std::filesystem::remove(path);
}

// A restart from a checkpoint taken while an exercise order waits for the exchange: the
// checkpoint carries the order, whose freeze its account holds, so that the exchange's answer
// after the restart releases the freeze once, as it does in the live core.
TEST(ViewsDay, ACheckpointCarriesExerciseOrdersAndTheirFreeze) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("front_core_checkpoint_exec.log." + std::to_string(::getpid()))).string();
  hwlib::MockDateTime(1735776000000000000);
  auto add_option = [](ViewsEnv& env) {
    auto opt = env.md->Add("SHFE", "rb2501C3600", ProductClass::OPTION, 10);
    opt->base->underlying.key = "SHFE.rb2501";
    opt->strike_price = 3600;
    opt->option_class = 1;
  };
  auto exec = [](FrontCore& core, const std::string& sysid) {
    core.InputExecOrder(hwlib::future::ExecOrder::MakeKey("u1", "e1"), [=](std::shared_ptr<LmExecOrder> e) {
      e->user_key = "u1";
      e->investor_id = "u1";
      e->exec_order_id = "e1";
      e->exchange_id = "SHFE";
      e->instrument_id = "rb2501C3600";
      e->volume = 1;
      e->direction = hwlib::future::PosiDirection::LONG;
      e->offsetflag = Offset::CLOSE;
      e->hedge_flag = OrderHedgeFlag::SPECULATION;
      e->exchange_exec_order_sysid = sysid;
      e->lm_account_id = 1;
    }, false);
  };
  auto frozen = [](FrontCore& core) {
    return core.GetDb()->GetReader(0)->GetNode<LmAccount>("u1|0|CNY")->content->frozen_margin;
  };
  ViewsEnv live;
  add_option(live);
  OpenDay(*live.core);
  exec(*live.core, "");
  const double held = frozen(*live.core);
  ASSERT_GT(held, 0);
  std::ofstream(path) << live.core->TakeCheckpoint(0)();
  exec(*live.core, "S1");
  EXPECT_DOUBLE_EQ(frozen(*live.core), 0);

  ViewsEnv restored;
  add_option(restored);
  FrontCoreLogReplayer replayer(restored.core);
  std::string err;
  ASSERT_TRUE(replayer.RePlay(path, &err)) << err;
  EXPECT_DOUBLE_EQ(frozen(*restored.core), held);
  exec(*restored.core, "S1");
  exec(*restored.core, "S1");  // told twice: released once
  EXPECT_EQ(testing::RecordContents(*restored.core), testing::RecordContents(*live.core));
  hwlib::MockDateTime(0);
  std::filesystem::remove(path);
}

// ---- Replaying the replay -------------------------------------------------------------------

// A day with fills, cancels, transfers and quotes, opened from a snapshot that holds two
// records of one key, with an order id that is not ASCII.
void RunFullDay(ViewsEnv& env) {
  FrontCore& core = *env.core;
  auto snap = std::make_shared<FrontCoreSnap>();
  for (double pre_balance : {100000.0, 90000.0}) {
    auto account = std::make_shared<LmAccount>();
    InitAccount("u1", "u1", 1, account);
    account->pre_balance = pre_balance;
    RegulateAccount(account);
    snap->accounts.insert(account);
  }
  core.SetStatus(20250102, CoreStatus::TRADING, snap);
  hwlib::future::TransferMoney deposit("u1");
  deposit.amount = 5000;
  core.InputTransfer(deposit, 1);
  hwlib::future::TransferMoney withdraw("u1");
  withdraw.amount = 300;
  withdraw.is_deposit = false;
  core.InputTransfer(withdraw, 1);
  Fill(core, "o1", "t1", 1, Offset::OPEN, Direction::BUY, 3500);  // before its order
  Order(core, "o1", OrderStatus::ALIVE, 3, 2, Offset::OPEN, Direction::BUY);
  hwlib::MockDateTime(hwlib::NowAsEpochNano() + 1000000000);
  Fill(core, "o1", "t2", 1, Offset::OPEN, Direction::BUY, 3510);
  Order(core, "o1", OrderStatus::DEAD, 3, 1, Offset::OPEN, Direction::BUY);  // rest cancelled
  auto quote = std::make_shared<hwlib::md::Instrument>(*env.md->instruments["SHFE.rb2501"]);
  quote->last_price = 3520;
  env.md->instruments["SHFE.rb2501"] = quote;
  env.md->Publish(quote);
  core.FlushQuotes();  // the loop's turn ends
  const std::string cjk = "\xE5\x8D\x95\xF0\x9F\x98\x80";  // two characters, three and four bytes
  hwlib::MockDateTime(hwlib::NowAsEpochNano() + 1000000000);
  Order(core, cjk, OrderStatus::ALIVE, 2, 2, Offset::OPEN, Direction::BUY);
  Fill(core, cjk, "t-" + cjk, 2, Offset::OPEN, Direction::BUY, 3520);
  Order(core, cjk, OrderStatus::DEAD, 2, 0, Offset::OPEN, Direction::BUY);
  Order(core, "o2", OrderStatus::ALIVE, 1, 1, Offset::CLOSE_TODAY, Direction::SELL);
  Fill(core, "o2", "t3", 1, Offset::CLOSE_TODAY, Direction::SELL, 3530);
  Order(core, "o2", OrderStatus::DEAD, 1, 0, Offset::CLOSE_TODAY, Direction::SELL);
  core.InputAdjustCommission("u1|0|CNY", 1.5);
}

// The journal records of a file as comparable texts: each line without the logger's own
// wall-clock "time", the lines between a status start and end (a snapshot, whose order is
// that of a hash set) sorted. With only_replayed, only the records a replay acts on.
std::vector<std::string> JournalRecords(const std::string& path, bool only_replayed) {
  std::vector<std::string> out;
  std::vector<std::string> block;
  bool in_block = false;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    rapidjson::Document doc;
    doc.Parse(line.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("msg")) continue;
    doc.RemoveMember("time");
    const std::string msg = doc["msg"].GetString();
    const bool replayed = msg.find("_snap") != std::string::npos || msg.rfind("replay_", 0) == 0 ||
                          msg == "start_set_status_log_replay" || msg == "end_set_status_log_replay";
    if (only_replayed && !replayed) continue;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    std::string text = buffer.GetString();
    if (msg == "start_set_status_log_replay") in_block = true;
    if (msg == "end_set_status_log_replay") {
      std::sort(block.begin(), block.end());
      out.insert(out.end(), block.begin(), block.end());
      block.clear();
      in_block = false;
    }
    (in_block && msg != "start_set_status_log_replay" ? block : out).push_back(std::move(text));
  }
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

// core -> journal -> core -> journal -> core, each replay under a clock of its own: every
// record of every core is the live core's, field by field and clocks included (the lots'
// open times once took the replay's clock), and the replays write the live core's journal.
TEST(ViewsDay, ReplayingTheReplayRebuildsTheLiveCoreExactly) {
  const std::string base = (std::filesystem::temp_directory_path() /
                            ("front_core_twice." + std::to_string(::getpid()))).string();
  const std::string journals[] = {base + ".1.log", base + ".2.log", base + ".3.log"};
  std::vector<std::unique_ptr<ViewsEnv>> cores;
  for (int run = 0; run < 3; ++run) {
    hwlib::MockDateTime(1735776000000000000 + run * 3600000000000LL);
    cores.push_back(std::make_unique<ViewsEnv>());
    ViewsEnv& env = *cores.back();
    jotlog::LogFile file;
    std::string err;
    ASSERT_TRUE(file.Open(journals[run], false, &err)) << err;
    jotlog::SetOutput(file.stream());
    if (run == 0) {
      RunFullDay(env);
    } else {
      // The replay sees the same quotes: the instruments as they stand at the end of the day.
      env.md->instruments = cores.front()->md->instruments;
      FrontCoreLogReplayer replayer(env.core);
      ::testing::internal::CaptureStdout();
      const bool ok = replayer.RePlay(journals[run - 1], &err);
      ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(ok) << err;
    }
    jotlog::SetOutput(nullptr);
    file.Close();
  }
  hwlib::MockDateTime(0);

  auto live = testing::RecordContents(*cores[0]->core);
  auto reader = cores[0]->core->GetDb()->GetReader(0);
  auto position = reader->GetNode<LmPosition>("u1|0|SHFE.rb2501")->content;
  ASSERT_EQ(position->subpos_long_spec.today_position_details.size(), 2u);
  EXPECT_EQ(position->subpos_long_spec.today_position_details.front()->open_datetime, 1735776001000000000);
  EXPECT_NE(reader->GetNode<LmOrder>("u1|\xE5\x8D\x95\xF0\x9F\x98\x80"), nullptr);
  for (int run = 1; run < 3; ++run) {
    SCOPED_TRACE(run);
    auto replayed = testing::RecordContents(*cores[run]->core);
    EXPECT_EQ(replayed.size(), live.size());
    for (const auto& [key, text] : live) EXPECT_EQ(replayed[key], text) << key;
  }
  const auto first = JournalRecords(journals[0], true);
  EXPECT_EQ(JournalRecords(journals[1], true), first);
  EXPECT_EQ(JournalRecords(journals[2], false), JournalRecords(journals[1], false));
  if (!::testing::Test::HasFailure()) {
    for (const auto& path : journals) std::filesystem::remove(path);
  }
}

// The same day checked against figures worked out by hand from the pricing rules (margin 10%
// of the pre-settlement value, commission 2 per lot, FIFO close of today's lots on SHFE),
// then settled at the day's settlement price and rolled into the next day's opening snapshot.
TEST(ViewsDay, HandComputedFiguresThroughSettlementIntoTheNextDay) {
  hwlib::MockDateTime(1735776000000000000);
  ViewsEnv env;
  RunDay(env);
  auto reader = env.core->GetDb()->GetReader(0);
  auto account = reader->GetNode<LmAccount>("u1|0|CNY")->content;
  auto position = reader->GetNode<LmPosition>("u1|0|SHFE.rb2501")->content;

  // Lots opened at 3500 and 3510; the 3500 lot is closed today at 3530: (3530-3500)*10.
  EXPECT_DOUBLE_EQ(account->close_profit, 300);
  const auto& lng = position->subpos_long_spec;
  EXPECT_EQ(lng.volume_today, 1);
  ASSERT_EQ(lng.today_position_details.size(), 1u);
  EXPECT_DOUBLE_EQ(lng.today_position_details.front()->open_price, 3510);
  EXPECT_DOUBLE_EQ(lng.open_price, 3510);
  EXPECT_DOUBLE_EQ(lng.position_price, 3510);
  // Last price 3520 against 3510 on one lot of 10.
  EXPECT_DOUBLE_EQ(lng.position_profit, 100);
  EXPECT_DOUBLE_EQ(lng.float_profit, 100);
  // Margin of the remaining lot at the pre-settlement price: 0.1 * 3500 * 10.
  EXPECT_DOUBLE_EQ(lng.margin, 3500);
  EXPECT_DOUBLE_EQ(account->margin, 3500);
  EXPECT_DOUBLE_EQ(account->position_profit, 100);
  // Every order has ended: nothing stays frozen.
  EXPECT_DOUBLE_EQ(account->frozen_margin, 0);
  EXPECT_DOUBLE_EQ(account->frozen_commission, 0);
  // 100000 + 5000 deposit + 300 close + 100 position - 6 commission - 1.5 adjustment.
  EXPECT_DOUBLE_EQ(account->balance, 105392.5);
  EXPECT_DOUBLE_EQ(account->available, 105392.5 - 3500);
  EXPECT_DOUBLE_EQ(account->risk_ratio, 3500 / 105392.5);

  // Day end at a settlement price of 3515.
  auto quote = std::make_shared<hwlib::md::Instrument>(*env.md->instruments["SHFE.rb2501"]);
  quote->settlement = 3515;
  quote->close = 3516;
  env.md->instruments["SHFE.rb2501"] = quote;
  std::string err;
  auto settled = FrontCore::Settlement(env.core->GetCurrentSnap(), env.md, SettlePriceType::SETTLE, &err);
  ASSERT_TRUE(settled) << err;
  ASSERT_EQ(settled->accounts.size(), 1u);
  ASSERT_EQ(settled->positions.size(), 1u);
  auto sa = *settled->accounts.begin();
  auto sp = *settled->positions.begin();
  EXPECT_DOUBLE_EQ(sp->snap_price, 3515);
  EXPECT_DOUBLE_EQ(sp->close_price, 3516);
  EXPECT_DOUBLE_EQ(sp->subpos_long_spec.position_profit, 50);    // (3515-3510)*1*10
  EXPECT_DOUBLE_EQ(sp->subpos_long_spec.float_profit, 50);
  EXPECT_DOUBLE_EQ(sp->subpos_long_spec.market_value, 35150);    // 3515*10*1
  EXPECT_DOUBLE_EQ(sa->position_profit, 50);
  EXPECT_DOUBLE_EQ(sa->margin, 3500);
  // 100000 + 5000 + 300 + 50 - 6 - 1.5.
  EXPECT_DOUBLE_EQ(sa->balance, 105342.5);
  EXPECT_DOUBLE_EQ(sa->available, 105342.5 - 3500);
  for (const auto& order : settled->orders) EXPECT_EQ(order->status, OrderStatus::DEAD);
  EXPECT_EQ(settled->trades.size(), 3u);
  // The live core was not touched by settling its snapshot.
  EXPECT_DOUBLE_EQ(reader->GetNode<LmAccount>("u1|0|CNY")->content->balance, 105392.5);

  auto next = FrontCore::NextInitSnap(settled, env.md);
  ASSERT_EQ(next->accounts.size(), 1u);
  ASSERT_EQ(next->positions.size(), 1u);
  EXPECT_TRUE(next->orders.empty());
  EXPECT_TRUE(next->trades.empty());
  auto na = *next->accounts.begin();
  EXPECT_DOUBLE_EQ(na->pre_balance, 105342.5);
  EXPECT_DOUBLE_EQ(na->balance, 105342.5);
  EXPECT_DOUBLE_EQ(na->client_equity, 105342.5);
  EXPECT_DOUBLE_EQ(na->available, 105342.5 - 3500);
  EXPECT_DOUBLE_EQ(na->risk_ratio, 3500 / 105342.5);
  for (double v : {na->deposit, na->withdraw, na->close_profit, na->commission, na->adjust_commission,
                   na->position_profit, na->premium})
    EXPECT_DOUBLE_EQ(v, 0);
  const auto& nl = (*next->positions.begin())->subpos_long_spec;
  EXPECT_EQ(nl.volume_yesterday, 1);
  EXPECT_EQ(nl.volume_his, 1);
  EXPECT_EQ(nl.volume_today, 0);
  EXPECT_DOUBLE_EQ(nl.position_price, 3515);
  EXPECT_DOUBLE_EQ(nl.open_price, 3510);
  EXPECT_DOUBLE_EQ(nl.position_profit, 0);
  EXPECT_TRUE(nl.today_position_details.empty());
  ASSERT_EQ(nl.his_position_details.size(), 1u);
  EXPECT_DOUBLE_EQ(nl.his_position_details.front()->open_price, 3510);
  EXPECT_EQ(nl.his_position_details.front()->volume, 1);
  hwlib::MockDateTime(0);
}

// Heap bytes in use, as asked for: the allocator's own overhead is not counted, in any build.
int64_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  return g_new_bytes.load(std::memory_order_relaxed);
#endif
}

// What a day keeps per finished order through the real views: its final version, its trade,
// their nodes in both readers. Neither the entered version nor a view's copy of the readers'
// maps stays (each would add about 500 bytes), and a node holds three record pointers, its
// content and two commit generations. The records take about 1,000 bytes: texts that few
// orders set (the CTP fields, request_id, the memo, local_order_seq) are one pointer while
// empty, product and back-end investor ids interned, tags and trade keys one shared block. A
// node is about 100 bytes and its ordered-map entry 64 in each reader, the writer's reader
// adds a hash slot; the rest is the position's lots and the views' indexes. While checkpoints
// are taken, what the next one needs is kept as well: one entry per record written since the
// last take, never the versions an account or position went through in between (three or
// more per order, about 1.5 KB). Counted in the bytes the core asks for, not timed: about 1,770
// and 1,910, the same in every build (bench_front_core has what an allocator makes of them).
// Orders from..to of the heap-count day, each entered, filled by one trade and finished.
void PlayOrders(FrontCore& core, int from, int to) {
  for (int i = from; i < to; ++i) {
    const std::string id = "o" + std::to_string(i);
    // Orders open and close in turn, so that the position's lots stay few.
    const bool open = i % 2 == 0;
    const Offset offset = open ? Offset::OPEN : Offset::CLOSE;
    const Direction direction = open ? Direction::BUY : Direction::SELL;
    Order(core, id, OrderStatus::ALIVE, 1, 1, offset, direction);
    Fill(core, id, "t" + std::to_string(i), 1, offset, direction, 3500);
    Order(core, id, OrderStatus::DEAD, 1, 0, offset, direction);
  }
}

constexpr int kWarmOrders = 200;  // grow the containers that every later order reuses
constexpr int kCountedOrders = 2000;

TEST(ViewsDay, AFinishedOrderAndItsTradeKeepOnlyTheirFinalVersions) {
  struct Case {
    const char* name;
    bool checkpoints;
    int64_t most_bytes;  // per order
  };
  for (const Case& c : {Case{"without checkpoints", false, 1820}, Case{"checkpoints taken", true, 1960}}) {
    SCOPED_TRACE(c.name);
    ViewsEnv env;
    FrontCore& core = *env.core;
    OpenDay(core);
    PlayOrders(core, 0, kWarmOrders);
    // A checkpoint taken and written as the server does; the orders below come before the next.
    if (c.checkpoints) {
      EXPECT_FALSE(core.TakeCheckpoint(0)().empty());
    }
    const int64_t before = HeapInUse();
    PlayOrders(core, kWarmOrders, kWarmOrders + kCountedOrders);
    const int64_t per_order = (HeapInUse() - before) / kCountedOrders;
    EXPECT_LE(per_order, c.most_bytes);
    RecordProperty(c.checkpoints ? "heap_bytes_per_order_checkpointed" : "heap_bytes_per_order",
                   std::to_string(per_order));
  }
}

// A core restored from the day's journal keeps per order what the live core keeps, and nothing
// of the replay (its parsed lines, the entered versions): about 1,790 bytes. Counted as the
// difference between two restores, of a short day and of one longer by kCountedOrders
// orders, so that the fixed costs of a core and of a replay cancel out.
TEST(ViewsDay, ARestoredCoreKeepsPerOrderWhatTheLiveCoreKeeps) {
  const std::string base =
      (std::filesystem::temp_directory_path() / ("front_core_restored_heap." + std::to_string(::getpid()))).string();
  auto write_day = [](const std::string& path, int orders) {
    jotlog::LogFile file;
    std::string err;
    ASSERT_TRUE(file.Open(path, false, &err)) << err;
    jotlog::SetOutput(file.stream());
    ViewsEnv env;
    OpenDay(*env.core);
    PlayOrders(*env.core, 0, orders);
    jotlog::SetOutput(nullptr);
    file.Close();
  };
  const std::string short_day = base + ".short.log";
  const std::string long_day = base + ".long.log";
  // Longer than a replay's batch of inputs, whose buffers the views keep at their largest size.
  constexpr int kShortDay = 500;
  write_day(short_day, kShortDay);
  write_day(long_day, kShortDay + kCountedOrders);
  // The heap a restore of the journal at path leaves in use, the restored core kept alive.
  std::vector<std::unique_ptr<ViewsEnv>> kept;
  auto restore = [&kept](const std::string& path) {
    const int64_t before = HeapInUse();
    kept.push_back(std::make_unique<ViewsEnv>());
    {
      FrontCoreLogReplayer replayer(kept.back()->core);
      std::string err;
      EXPECT_TRUE(replayer.RePlay(path, &err)) << err;
    }
    return HeapInUse() - before;
  };
  const int64_t short_heap = restore(short_day);
  const int64_t long_heap = restore(long_day);
  const int64_t per_order = (long_heap - short_heap) / kCountedOrders;
  EXPECT_LE(per_order, 1860);
  RecordProperty("heap_bytes_per_order_restored", std::to_string(per_order));
  std::filesystem::remove(short_day);
  std::filesystem::remove(long_day);
}

}  // namespace
}  // namespace lm
