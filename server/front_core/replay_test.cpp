#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "front_core/account_helpers.h"
#include "front_core/checkpoint_records.h"
#include "front_core/front_core_impl.h"
#include "front_core/front_core_json.h"
#include "front_core/front_core_json_value.h"
#include "front_core/front_core_log_replayer.h"
#include "front_core/journal_extra.h"
#include "front_core/front_core_test_fakes.h"
#include "jotlog/log_file.h"
#include "journal/journal_format.h"
#include "journal/journal_reader_json.h"
#include "serialize/hostile_json_test_texts.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace lm {
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::OrderHedgeFlag;
using hwlib::future::OrderStatus;
using hwlib::future::PositionHedgeType;
using hwlib::md::ProductClass;

struct Env {
  Env() {
    md = std::make_shared<testing::FakeMdService>();
    rates = std::make_shared<testing::FakeRateService>();
    md->Add("SHFE", "rb2501", ProductClass::FUTURE, 10);
    md->Add("DCE", "m2505", ProductClass::FUTURE, 10);
    trace = std::make_shared<testing::Trace>();
    core = std::dynamic_pointer_cast<FrontCoreImpl>(
        FrontCore::Create(nullptr, nullptr, md, rates, nullptr, logger, testing::TestBuilder(trace)));
  }
  jotlog::Logger logger;
  std::shared_ptr<testing::FakeMdService> md;
  std::shared_ptr<testing::FakeRateService> rates;
  std::shared_ptr<testing::Trace> trace;
  std::shared_ptr<FrontCoreImpl> core;
};

void EnterOrder(FrontCore& core, const std::string& user, const std::string& id, OrderStatus status, int orign,
                int left, bool skip = false) {
  testing::InputTestOrder(core, user, id, status, orign, left, skip,
                          [id](LmOrder& o) { o.local_order_seq = "seq-" + id; });
}

void EnterTrade(FrontCore& core, const std::string& user, const std::string& order_id, const std::string& trade_id,
                int volume) {
  testing::InputTestTrade(core, user, order_id, trade_id, volume);
}

std::shared_ptr<FrontCoreSnap> OpeningSnap() {
  auto snap = std::make_shared<FrontCoreSnap>();
  for (const char* user : {"u1", "u2"}) {
    auto a = std::make_shared<LmAccount>();
    InitAccount(user, std::string("inv-") + user, 11, a);
    a->pre_balance = 10000;
    a->adjust_commission = 1.5;
    a->tags = {"vip"};
    RegulateAccount(a);
    snap->accounts.insert(a);
  }
  auto p = std::make_shared<LmPosition>();
  p->user_key = "u1";
  p->exchange_id = "DCE";
  p->instrument_id = "m2505";
  p->snap_price = 3012.5;
  p->subpos_short_spec.volume_his = 2;
  p->subpos_short_spec.volume_yesterday = 2;
  p->subpos_short_spec.his_position_details.push_back(std::make_shared<hwlib::future::PositionDetail>());
  snap->positions.insert(p);
  return snap;
}

// One trading day through the public inputs.
void RunDay(Env& env) {
  FrontCore& core = *env.core;
  core.SetStatus(20250102, CoreStatus::TRADING, OpeningSnap());
  hwlib::future::TransferMoney deposit("u1");
  deposit.amount = 500;
  core.InputTransfer(deposit, 11);
  hwlib::future::TransferMoney withdraw("u2");
  withdraw.amount = 100;
  withdraw.is_deposit = false;
  core.InputTransfer(withdraw, 11);
  EnterTrade(core, "u1", "o1", "t1", 1);  // before its order
  EnterOrder(core, "u1", "o1", OrderStatus::ALIVE, 3, 3);
  EnterOrder(core, "u1", "o1", OrderStatus::ALIVE, 3, 2);
  EnterTrade(core, "u1", "o1", "t2", 1);  // still waits: the order is alive and known
  EnterOrder(core, "u1", "o1", OrderStatus::DEAD, 3, 1);  // partly filled, then cancelled
  EnterOrder(core, "u2", "o2", OrderStatus::ALIVE, 2, 2);
  EnterTrade(core, "u2", "o2", "t3", 2);
  EnterOrder(core, "u2", "o3", OrderStatus::DEAD, 1, 1, true);
  core.InputAdjustCommission("u1|0|CNY", 2.5);
  env.md->Publish(env.md->instruments["SHFE.rb2501"]);
  core.FlushQuotes();  // the loop's turn ends
  core.InputPosition("u2|0|DCE.m2505", [](std::shared_ptr<LmPosition> p) {
    p->user_key = "u2";
    p->exchange_id = "DCE";
    p->instrument_id = "m2505";
    p->subpos_long_other.volume_his = 1;
    p->snap_price = 3000;
  }, false);
  env.rates->margin_listeners.begin()->second(4, 20250102, "SHFE.rb", Direction::SELL, PositionHedgeType::HEDGE);
  env.rates->commission_listeners.begin()->second(4, 20250102, "SHFE.rb2501", Direction::BUY, Offset::CLOSE_TODAY);
  // An exercise order kept as entered (a simulated account's), one through the views with its
  // answer, and a notice.
  auto exec = [&](const std::string& id, const std::string& sysid, bool skip) {
    core.InputExecOrder(hwlib::future::ExecOrder::MakeKey("u1", id), [=](std::shared_ptr<LmExecOrder> e) {
      e->user_key = "u1";
      e->investor_id = "u1";
      e->exec_order_id = id;
      e->exchange_id = "SHFE";
      e->instrument_id = "rb2501";
      e->volume = 1;
      e->exchange_exec_order_sysid = sysid;
      e->backend_exec_order_id = "b-" + id;
      e->lm_account_id = 11;
    }, skip);
  };
  exec("e1", "", true);
  exec("e2", "", false);
  exec("e2", "S2", false);
  core.InputNotice(hwlib::future::Notice::MakeKey("u2", "n1"), [](std::shared_ptr<LmNotice> n) {
    n->user_key = "u2";
    n->notice_id = "n1";
    n->content = "notice";
  });
}


std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + "." + std::to_string(::getpid()))).string();
}

// The input lines of a log outside its status loads (whose inputs the load journals itself).
std::vector<std::string> InputLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  bool in_status = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"msg\":\"start_set_status_log_replay\"") != std::string::npos) in_status = true;
    if (line.find("\"msg\":\"end_set_status_log_replay\"") != std::string::npos) in_status = false;
    if (!in_status && line.find("\"msg\":\"replay_") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class ReplayTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReplayTest, ReplayingTheDayRebuildsTheLiveCore) {
  const bool compressed = GetParam();
  const std::string path = TempPath(compressed ? "front_core_day.log.xz" : "front_core_day.log");
  Env live;
  {
    jotlog::LogFile file;
    std::string err;
    ASSERT_TRUE(file.Open(path, compressed, &err)) << err;
    jotlog::SetOutput(file.stream());
    RunDay(live);
    live.logger.With("c2", "other").Info("a record of another component");
    jotlog::SetOutput(nullptr);
    file.Close();
  }
  // Hand-computed figures of the test views: commission is 1 per traded lot.
  auto reader = live.core->GetDb()->GetReader(0);
  auto u1 = reader->GetNode<LmAccount>("u1|0|CNY")->content;
  EXPECT_DOUBLE_EQ(u1->deposit, 500);
  EXPECT_DOUBLE_EQ(u1->commission, 2);
  EXPECT_DOUBLE_EQ(u1->adjust_commission, 4);
  EXPECT_DOUBLE_EQ(u1->balance, 10000 + 500 - 2 - 4);
  auto u2 = reader->GetNode<LmAccount>("u2|0|CNY")->content;
  EXPECT_DOUBLE_EQ(u2->balance, 10000 - 100 - 2 - 1.5);
  EXPECT_EQ(reader->GetNode<LmPosition>("u1|0|SHFE.rb2501")->content->subpos_long_spec.volume_today, 2);
  EXPECT_EQ(reader->GetNode<LmOrder>("u1|o1")->content->trade_key_set.size(), 2u);
  EXPECT_EQ(live.core->CachedTradeCount(), 0u);

  Env replayed;
  std::ostringstream second_journal;
  jotlog::SetOutput(&second_journal);
  FrontCoreLogReplayer replayer(replayed.core);
  std::string err;
  ::testing::internal::CaptureStdout();
  const bool ok = replayer.RePlay(path, &err);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  jotlog::SetOutput(nullptr);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(printed, "") << "a replay prints nothing";
  EXPECT_EQ(replayed.core->GetTradingDay(), 20250102);
  EXPECT_EQ(replayed.core->GetStatus(), CoreStatus::TRADING);
  auto want = testing::RecordContents(*live.core);
  auto got = testing::RecordContents(*replayed.core);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, text] : want) EXPECT_EQ(got[key], text) << key;
  // Quotes are not journaled; every other view event is replayed in the same order.
  auto live_events = live.trace->events;
  std::erase_if(live_events, [](const std::string& e) { return e.rfind("quote:", 0) == 0; });
  EXPECT_EQ(replayed.trace->events, live_events);

  // The replay journals each input by copying its line: the same lines as the live run's, which
  // a replay of the replay turns into the same day again.
  const std::string copied = TempPath("front_core_day_copy.log");
  {
    std::ofstream out(copied);
    out << second_journal.str();
  }
  if (!compressed) {
    std::ifstream first(path);
    std::stringstream text;
    text << first.rdbuf();
    EXPECT_EQ(InputLines(second_journal.str()), InputLines(text.str()));
  }
  Env again;
  jotlog::SetOutput(nullptr);
  FrontCoreLogReplayer third(again.core);
  ASSERT_TRUE(third.RePlay(copied, &err)) << err;
  got = testing::RecordContents(*again.core);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, text] : want) EXPECT_EQ(got[key], text) << key;
  EXPECT_EQ(again.trace->events, live_events);
  std::filesystem::remove(copied);
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(PlainAndXz, ReplayTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Xz") : std::string("Plain"); });

// A compressed log of an earlier version, written at xz's default preset (6) where the log now
// uses preset 2, replays to the same day: the decoder reads every preset alike.
TEST(ReplayTest, ACompressedLogOfTheFormerPresetReplaysTheSame) {
  Env live;
  std::ostringstream day;
  jotlog::SetOutput(&day);
  RunDay(live);
  jotlog::SetOutput(nullptr);
  const std::string text = day.str();
  std::string packed(lzma_stream_buffer_bound(text.size()), '\0');
  size_t packed_size = 0;
  ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                    text.size(), reinterpret_cast<uint8_t*>(packed.data()), &packed_size,
                                    packed.size()),
            LZMA_OK);
  const std::string former = TempPath("front_core_former.log.xz");
  std::ofstream(former, std::ios::binary) << packed.substr(0, packed_size);
  Env replayed;
  FrontCoreLogReplayer replayer(replayed.core);
  std::string err;
  ASSERT_TRUE(replayer.RePlay(former, &err)) << err;
  auto want = testing::RecordContents(*live.core);
  auto got = testing::RecordContents(*replayed.core);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, record] : want) EXPECT_EQ(got[key], record) << key;
  std::filesystem::remove(former);
}

// The JSON text of a parsed value (NaN as the journal writes it).
std::string TextOf(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteNanAndInfFlag>
      writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Replaces the record of an input line (form and extra) with its whole form, as journals wrote
// every input before: the record read into a default-made one, written with every member.
template <typename T>
void WriteWhole(rapidjson::Document* line) {
  T record;
  ASSERT_TRUE(FromFrontCoreJson(TextOf((*line)[kInputKey]), &record));
  std::string extra = TextOf((*line)[kJournalExtraKey]);
  ApplyJournalExtraInsitu(extra.data(), &record);
  rapidjson::Document whole;
  whole.Parse<rapidjson::kParseNanAndInfFlag>(ToFrontCoreJson(record).c_str());
  (*line)[kInputKey].CopyFrom(whole, line->GetAllocator());
  whole.Parse<rapidjson::kParseNanAndInfFlag>(JournalExtra(record).c_str());
  (*line)[kJournalExtraKey].CopyFrom(whole, line->GetAllocator());
}

// The log with each record's input in its whole form; other lines as they are.
std::string WholeForms(const std::string& log) {
  const std::map<std::string, void (*)(rapidjson::Document*)> kinds = {
      {kOrderInputMessage, WriteWhole<LmOrder>},       {kTradeInputMessage, WriteWhole<LmTrade>},
      {kAccountInputMessage, WriteWhole<LmAccount>},   {kPositionInputMessage, WriteWhole<LmPosition>},
      {kExecOrderInputMessage, WriteWhole<LmExecOrder>}, {kNoticeInputMessage, WriteWhole<LmNotice>}};
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNanAndInfFlag>(line.c_str());
    auto kind = doc.IsObject() && doc.HasMember(kKindMember) ? kinds.find(doc[kKindMember].GetString()) : kinds.end();
    if (kind != kinds.end()) {
      kind->second(&doc);
      line = TextOf(doc);
    }
    out.append(line).push_back('\n');
  }
  return out;
}

// Inputs are journaled without the members their record holds at its default (a reader starts
// from a default-made record); a day so journaled restores as the live day, as does the same day
// with every input written whole (the form of older journals).
TEST(Replayer, InputsWithoutTheirDefaultsRestoreAsTheWholeForms) {
  Env live;
  std::ostringstream log;
  jotlog::SetOutput(&log);
  RunDay(live);
  // Fields set by an earlier input of the same key, back at their default (left out of the
  // line): a replay that read a line into the record it already holds would keep the old value.
  testing::InputTestOrder(*live.core, "u2", "o2", OrderStatus::ALIVE, 2, 2, false,
                          [](LmOrder& o) { o.local_order_seq.clear(); });
  live.core->InputExecOrder(hwlib::future::ExecOrder::MakeKey("u1", "e2"), [](std::shared_ptr<LmExecOrder> e) {
    e->exchange_exec_order_sysid.clear();
    e->backend_exec_order_id.clear();
  }, false);
  live.core->InputPosition("u2|0|DCE.m2505", [](std::shared_ptr<LmPosition> p) { p->snap_price = 0; }, false);
  jotlog::SetOutput(nullptr);
  const std::string compact = log.str();
  const std::vector<std::string> inputs = InputLines(compact);
  ASSERT_GT(inputs.size(), 10u);
  for (const auto& line : inputs) EXPECT_EQ(line.find(R"("is_real_account":false)"), std::string::npos) << line;
  const std::string whole = WholeForms(compact);
  EXPECT_GT(whole.size(), compact.size() * 3 / 2);

  auto live_events = live.trace->events;
  std::erase_if(live_events, [](const std::string& e) { return e.rfind("quote:", 0) == 0; });
  const auto want = testing::RecordContents(*live.core);
  for (const auto& [key, field] : std::vector<std::pair<std::string, std::string>>{
           {"order:u2|o2", R"("local_order_seq":"")"},
           {"exec_order:" + hwlib::future::ExecOrder::MakeKey("u1", "e2"), R"("exchange_exec_order_sysid":"")"},
           {"exec_order:" + hwlib::future::ExecOrder::MakeKey("u1", "e2"), R"("backend_exec_order_id":"")"},
           {"position:u2|0|DCE.m2505", R"("snap_price":0.0)"}}) {
    ASSERT_TRUE(want.count(key)) << key;
    EXPECT_NE(want.at(key).find(field), std::string::npos) << want.at(key);
  }
  for (const std::string* text : {&compact, &whole}) {
    const std::string path = TempPath("front_core_forms.log");
    std::ofstream(path) << *text;
    Env restored;
    std::string err;
    {
      FrontCoreLogReplayer replayer(restored.core);
      ASSERT_TRUE(replayer.RePlay(path, &err)) << err;
    }
    const auto got = testing::RecordContents(*restored.core);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [key, record] : want) EXPECT_EQ(got.at(key), record) << key;
    EXPECT_EQ(restored.trace->events, live_events);
    std::filesystem::remove(path);
  }
}

// A log written before each input had one record: the journal record held the input as the
// caller gave it, followed by an info record of the stored form ("frontcore msg"). Such logs
// still replay to the records the core that wrote them held (saved beside the log).
TEST(Replayer, OlderLogsWithTheInputFormStillReplay) {
  const std::string dir = std::string(LM_SOURCE_DIR) + "/server/front_core/testdata/";
  std::map<std::string, std::string> want;
  {
    std::ifstream in(dir + "older_day.records");
    for (std::string line; std::getline(in, line);) {
      const size_t space = line.find(' ');
      ASSERT_NE(space, std::string::npos);
      want[line.substr(0, space)] = line.substr(space + 1);
    }
  }
  ASSERT_EQ(want.size(), 7u);
  Env replayed;
  FrontCoreLogReplayer replayer(replayed.core);
  std::string err;
  ASSERT_TRUE(replayer.RePlay(dir + "older_day.log", &err)) << err;
  auto got = testing::RecordContents(*replayed.core);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, text] : want) EXPECT_EQ(got[key], text) << key;
}

// A checkpoint taken while the day goes on is written after the records of the moments that
// follow it: a replay that reads the journal from its start passes it over (loading it would
// take back those records' effects) and rebuilds the live core.
TEST(Replayer, ACheckpointMetMidwayIsPassedOver) {
  const std::string path = TempPath("front_core_checkpoint.log");
  Env live;
  {
    jotlog::LogFile file;
    std::string err;
    ASSERT_TRUE(file.Open(path, false, &err)) << err;
    jotlog::SetOutput(file.stream());
    RunDay(live);
    auto build = live.core->TakeCheckpoint(0);
    ASSERT_TRUE(build);
    EnterOrder(*live.core, "u2", "o4", OrderStatus::ALIVE, 1, 1);
    *file.stream() << build();
    EnterOrder(*live.core, "u2", "o4", OrderStatus::DEAD, 1, 1);
    jotlog::SetOutput(nullptr);
    file.Close();
  }
  Env replayed;
  std::ostringstream second_journal;
  jotlog::SetOutput(&second_journal);
  FrontCoreLogReplayer replayer(replayed.core);
  std::string err;
  const bool ok = replayer.RePlay(path, &err);
  jotlog::SetOutput(nullptr);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(testing::RecordContents(*replayed.core), testing::RecordContents(*live.core));
  std::filesystem::remove(path);
}

// The lines of a log whose kind ends in "_snap".
std::vector<std::string> SnapLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("_snap\"") != std::string::npos) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A restart from a checkpoint journals the state it loaded by copying the checkpoint's lines
// (records with their default fields left out), and a restart from that journal gives the live
// day again.
TEST(Replayer, ARunRestoredFromACheckpointJournalsItsStateAsRead) {
  const std::string path = TempPath("front_core_restored.log");
  Env live;
  std::string checkpoint;
  {
    RunDay(live);
    checkpoint = live.core->TakeCheckpoint(0)();
    jotlog::LogFile file;
    std::string err;
    ASSERT_TRUE(file.Open(path, false, &err)) << err;
    *file.stream() << checkpoint;
    jotlog::SetOutput(file.stream());
    EnterOrder(*live.core, "u2", "o4", OrderStatus::ALIVE, 1, 1);
    EnterTrade(*live.core, "u2", "o4", "t4", 1);
    jotlog::SetOutput(nullptr);
    file.Close();
  }
  const std::vector<std::string> state = SnapLines(checkpoint);
  ASSERT_GT(state.size(), 5u);
  // A finished order's line lacks what it holds at its default.
  for (const auto& line : state) EXPECT_EQ(line.find("\"status_msg\":\"\""), std::string::npos) << line;

  Env restored;
  std::ostringstream journal;
  jotlog::SetOutput(&journal);
  std::string err;
  {
    FrontCoreLogReplayer replayer(restored.core);
    const bool ok = replayer.RePlay(path, &err);
    jotlog::SetOutput(nullptr);
    ASSERT_TRUE(ok) << err;
  }
  EXPECT_EQ(testing::RecordContents(*restored.core), testing::RecordContents(*live.core));
  EXPECT_EQ(SnapLines(journal.str()), state);

  const std::string again_path = TempPath("front_core_restored_again.log");
  std::ofstream(again_path) << journal.str();
  Env again;
  FrontCoreLogReplayer replayer(again.core);
  ASSERT_TRUE(replayer.RePlay(again_path, &err)) << err;
  replayer.Commit();
  EXPECT_EQ(testing::RecordContents(*again.core), testing::RecordContents(*live.core));
  std::filesystem::remove(again_path);
  std::filesystem::remove(path);
}

// Members at their default are left out whatever their values hold (quotes, escapes, brackets,
// commas, nested objects and lists); text that is not an object of members stays as it is.
TEST(Replayer, LeaveOutDefaultsKeepsWhatDiffers) {
  const std::string defaults = R"({"a":0,"b":"","c":{"x":[1,{"y":"}"}]},"d":[],"e":NaN})";
  struct Case {
    std::string form;
    std::string want;
  };
  const Case cases[] = {
      {defaults, "{}"},
      {R"({"a":1,"b":"","c":{"x":[1,{"y":"}"}]},"d":[],"e":NaN})", R"({"a":1})"},
      {R"({"a":0,"b":"x,}\"{[","c":{"x":[1,{"y":"]"}]},"d":[""],"e":NaN})",
       R"({"b":"x,}\"{[","c":{"x":[1,{"y":"]"}]},"d":[""]})"},
      {R"({"a":0,"new":"","e":1.5})", R"({"new":"","e":1.5})"},
      {R"({"b":"\\","a":0})", R"({"b":"\\"})"},
      {"{}", "{}"},
      {"[1]", "[1]"},
      {R"({"a":})", R"({"a":})"},
      {R"({"a":0,"b":"x)", R"({"a":0,"b":"x)"},
      {R"({"a":0 ,"b":1})", R"({"a":0 ,"b":1})"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LeaveOutDefaults(c.form, defaults), c.want) << c.form;
  // Defaults that do not read leave every form whole.
  EXPECT_EQ(LeaveOutDefaults(R"({"a":0})", "{"), R"({"a":0})");

  // A record read from its compact form is the record.
  auto position = *OpeningSnap()->positions.begin();
  const std::string full = ToFrontCoreJson(*position);
  const std::string compact = LeaveOutDefaults(full, ToFrontCoreJson(LmPosition{}));
  EXPECT_LT(compact.size() * 2, full.size());
  LmPosition read;
  ASSERT_TRUE(FromFrontCoreJson(compact, &read));
  EXPECT_EQ(ToFrontCoreJson(read), full);
}

TEST(Replayer, FailsOnMissingEmptyOrBrokenFiles) {
  Env env;
  FrontCoreLogReplayer replayer(env.core);
  std::string err;
  EXPECT_FALSE(replayer.RePlay(TempPath("no_such_front_core.log"), &err));
  EXPECT_NE(err.find("cannot open"), std::string::npos);

  const std::string empty = TempPath("front_core_other.log");
  std::ofstream(empty) << "{\"msg\":\"something else\"}\n\n{\"c2\":\"other\",\"level\":\"info\"}\n";
  EXPECT_FALSE(replayer.RePlay(empty, &err));
  EXPECT_NE(err.find("no journal record"), std::string::npos);

  const std::string broken = TempPath("front_core_broken.log.xz");
  std::ofstream(broken, std::ios::binary) << std::string("\xFD" "7zXZ\0", 6) << "garbage that is not xz";
  EXPECT_FALSE(replayer.RePlay(broken, &err));
  EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
  std::filesystem::remove(empty);
  std::filesystem::remove(broken);
}

TEST(Replayer, ReplayedSkipInputsStaySkip) {
  Env env;
  const std::string path = TempPath("front_core_skip.log");
  std::ofstream(path) << "{\"msg\":\"replay_order\",\"is_skip\":true,\"input_content\":"
                         "\"{\\\"user_key\\\":\\\"u9\\\",\\\"order_id\\\":\\\"o1\\\",\\\"exchange_id\\\":\\\"SHFE\\\","
                         "\\\"instrument_id\\\":\\\"rb2501\\\",\\\"status\\\":\\\"ALIVE\\\"}\"}\n"
                      // Journals now write the form as an object; both are read.
                      << R"({"msg":"replay_order","is_skip":true,"input_content":{"user_key":"u9","order_id":"o2",)"
                         R"("exchange_id":"SHFE","instrument_id":"rb2501","status":"ALIVE"},"extra":{"local_order_seq":"7"}})";
  FrontCoreLogReplayer replayer(env.core);
  ASSERT_TRUE(replayer.RePlay(path));
  EXPECT_TRUE(env.trace->events.empty());
  EXPECT_NE(env.core->GetDb()->GetReader(0)->GetNode<LmOrder>("u9|o1"), nullptr);
  auto o2 = env.core->GetDb()->GetReader(0)->GetNode<LmOrder>("u9|o2");
  ASSERT_TRUE(o2 && o2->content);
  EXPECT_EQ(o2->content->local_order_seq, "7");
  std::filesystem::remove(path);
}

// A line that cannot be replayed is never passed over: the replay stops at it and names it.
// The lines before it stay applied, none after it is. A last line cut while being written is
// no line yet and is passed over.
TEST(Replayer, ALineThatCannotBeReplayedStopsTheReplayAndIsNamed) {
  const std::string order = R"("user_key":"u9","exchange_id":"SHFE","instrument_id":"rb2501","status":"ALIVE")";
  auto record = [&](const std::string& id) {
    return R"({"msg":"replay_order","is_skip":true,"input_content":{)" + order + R"(,"order_id":")" + id + "\"}}";
  };
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"not JSON", "not json"},
      {"not an object", "[1,2]"},
      {"bytes that are not UTF-8", record("o\xED\xB2\x80")},
      {"bytes that are not UTF-8 after a long ASCII run", record("order-0000000001\xC0\xAF")},
      {"a key that is not UTF-8",
       R"({"msg":"replay_order","is_skip":true,"input_content":{)" + order + ",\"order_id_\xFF\":\"o2\"}}"},
      {"a number beyond a whole field's range",
       R"({"msg":"replay_order","is_skip":true,"input_content":{)" + order +
           R"(,"order_id":"o2","insert_date_time":1e30}})"},
      {"a number beyond any double", R"({"msg":"replay_order","is_skip":true,"input_content":{)" + order +
                                         R"(,"order_id":"o2","limit_price":1e999}})"},
      {"nesting too deep", R"({"msg":"replay_order","is_skip":true,"input_content":{)" + order +
                               R"(,"order_id":"o2","memo":)" + std::string(70, '[') + std::string(70, ']') + "}}"},
      {"an enum text outside its table",
       R"({"msg":"replay_order","is_skip":true,"input_content":{"user_key":"u9","exchange_id":"SHFE",)"
       R"("instrument_id":"rb2501","status":"HALF_ALIVE","order_id":"o2"}})"},
      {"a key of the wrong kind", R"({"msg":"replay_order","is_skip":true,"input_content":{"user_key":5}})"},
      {"no form", R"({"msg":"replay_trade","is_skip":false})"},
      {"an exercise order without its form", R"({"msg":"replay_exec_order","is_skip":false})"},
      {"a notice without its form", R"({"msg":"replay_notice"})"},
      {"a transfer that does not read", R"({"msg":"replay_transfer","input_content":{"is_deposit":"yes"}})"},
  };
  for (const auto& c : cases) {
    Env env;
    const std::string path = TempPath("front_core_unreplayable.log");
    std::ofstream(path) << record("o1") << "\n" << c.line << "\n" << record("o3") << "\n";
    FrontCoreLogReplayer replayer(env.core);
    std::string err;
    EXPECT_FALSE(replayer.RePlay(path, &err)) << c.name;
    EXPECT_EQ(err.rfind(path + ":2: cannot be replayed: ", 0), 0u) << c.name << ": " << err;
    auto reader = env.core->GetDb()->GetReader(0);
    EXPECT_NE(reader->GetNode<LmOrder>("u9|o1"), nullptr) << c.name;
    EXPECT_EQ(reader->GetNode<LmOrder>("u9|o3"), nullptr) << c.name;
    std::filesystem::remove(path);
  }
  Env env;
  const std::string cut = TempPath("front_core_cut.log");
  std::ofstream(cut) << record("o1") << "\n" << record("o3").substr(0, 40);
  FrontCoreLogReplayer replayer(env.core);
  std::string err;
  EXPECT_TRUE(replayer.RePlay(cut, &err)) << err;
  std::filesystem::remove(cut);
}

// A record's form holding a name twice reads its first member, wherever the two stand (in a
// compact form the search for a key goes on past members it does not ask for).
TEST(Replayer, ANameGivenTwiceReadsItsFirstMember) {
  Env env;
  const std::string path = TempPath("front_core_twice.log");
  std::ofstream(path)
      << R"({"msg":"replay_order","is_skip":true,"input_content":{"order_id":"o2","user_key":"u9",)"
         R"("exchange_id":"SHFE","instrument_id":"rb2501","status":"ALIVE","order_id":"o9","limit_price":1.5,)"
         R"("volume_orign":3,"limit_price":2.5}})"
      << "\n";
  FrontCoreLogReplayer replayer(env.core);
  std::string err;
  ASSERT_TRUE(replayer.RePlay(path, &err)) << err;
  auto reader = env.core->GetDb()->GetReader(0);
  auto node = reader->GetNode<LmOrder>("u9|o2");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->content->limit_price, 1.5);
  EXPECT_EQ(node->content->volume_orign, 3);
  EXPECT_EQ(reader->GetNode<LmOrder>("u9|o9"), nullptr);
  std::filesystem::remove(path);
}

// The shared table of hostile values in journal lines, beside a record (where a deep value
// once overflowed the stack), inside a record's text and as a status word: a refused line stops
// the replay, named, and nothing crashes.
TEST(Replayer, HostileJournalLinesStopTheReplayWithoutACrash) {
  auto escaped = [](const std::string& json) {
    std::string out;
    for (char c : json) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  const std::string order =
      R"(\"user_key\":\"u9\",\"exchange_id\":\"SHFE\",\"instrument_id\":\"rb2501\",\"status\":\"ALIVE\")";
  const std::string order_object = R"("user_key":"u9","exchange_id":"SHFE","instrument_id":"rb2501","status":"ALIVE")";
  for (const auto& v : brisk_serialize::testing::HostileValues()) {
    SCOPED_TRACE(v.name);
    Env env;
    const std::string path = TempPath("front_core_hostile.log");
    std::ofstream(path) << R"({"msg":"start_set_status_log_replay","trading_day":20250102,"status":")"
                        << escaped(v.json) << "\"}\n"
                        << R"({"msg":"end_set_status_log_replay"})" << "\n"
                        << R"({"msg":"replay_order","is_skip":true,"x":)" << v.json
                        << R"(,"input_content":"{)" << order << R"(,\"order_id\":\"o1\"}"})" << "\n"
                        << R"({"msg":"replay_order","is_skip":true,"input_content":"{)" << order
                        << R"(,\"order_id\":\"o2\",\"memo\":)" << escaped(v.json) << R"(}"})" << "\n"
                        << R"({"msg":"replay_order","is_skip":true,"x":)" << v.json << R"(,"input_content":{)"
                        << order_object << R"(,"order_id":"o3"}})" << "\n"
                        << R"({"msg":"replay_order","is_skip":true,"input_content":{)" << order_object
                        << R"(,"order_id":"o4","memo":)" << v.json << "}}\n";
    FrontCoreLogReplayer replayer(env.core);
    ::testing::internal::CaptureStdout();
    std::string err;
    EXPECT_EQ(replayer.RePlay(path, &err), !v.refused) << err;
    ::testing::internal::GetCapturedStdout();
    if (v.refused) {
      EXPECT_EQ(err.rfind(path + ":", 0), 0u) << err;
      EXPECT_NE(err.find("cannot be replayed"), std::string::npos) << err;
    }
    EXPECT_EQ(env.core->GetDb()->GetReader(0)->GetNode<LmOrder>("u9|o1") == nullptr, v.refused);
    EXPECT_EQ(env.core->GetDb()->GetReader(0)->GetNode<LmOrder>("u9|o3") == nullptr, v.refused);
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace lm

namespace lm {
namespace {

// A snapshot record's line in the forms a reader may meet (members in another order, twice,
// older forms, values read in rarer ways): the replay stores the record that the line's parsed
// document gives, whichever way it read the line.
TEST(Replayer, RecordLinesReadAsTheirDocumentGivesThem) {
  LmOrder order;
  order.user_key = "u9";
  order.order_id = "o1";
  order.exchange_id = "SHFE";
  order.instrument_id = "rb2501";
  order.limit_price = 3500.5;
  order.volume_orign = 3;
  order.status_msg = "全部成交";
  order.local_order_seq = "seq-1";
  order.trade_key_set = {"t1", "t2"};
  const std::string form = ToFrontCoreJson(order);
  const std::string extra = JournalExtra(order);
  LmOrder other = order;
  other.limit_price = 1;
  const std::string other_form = ToFrontCoreJson(other);
  auto quoted = [](const std::string& json) {
    std::string out = "\"";
    for (char c : json) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  auto with = [&](const std::string& text, const std::string& from, const std::string& to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  const std::string snap = R"("c2":"front_core","msg":"order_snap")";
  const std::vector<std::string> lines = {
      "{" + snap + R"(,"snap_log":)" + form + R"(,"extra":)" + extra + "}",
      "\xEF\xBB\xBF{" + snap + R"(,"snap_log":)" + form + R"(,"extra":)" + extra + "}",
      R"({"snap_log":)" + form + R"(,"extra":)" + extra + "," + snap + "}",
      "{" + snap + R"(,"extra":)" + extra + R"(,"snap_log":)" + form + "}",
      R"({"extra":)" + extra + R"(,"snap_log":)" + form + "," + snap + "}",
      // As the journal writes a record: the kind after the form (the first kind holds).
      R"({"c2":"front_core","snap_log":)" + form + R"(,"extra":)" + extra +
          R"(,"level":"info","msg":"order_snap","time":"2026-12-19T09:00:00.000000001+08:00"})",
      R"({"snap_log":)" + form + R"(,"msg":"order_snap","msg":"trade_snap"})",
      R"({"snap_log":)" + form + R"(,"msg":"order_snap","memo":{"msg":"trade_snap"}})",
      "{" + snap + R"(,"snap_log":)" + form + R"(,"snap_log":)" + other_form + R"(,"extra":)" + extra +
          R"(,"extra":{"local_order_seq":"seq-2"}})",
      R"({"msg":"order_snap","msg":"trade_snap","input_content":)" + other_form + R"(,"snap_log":)" + form + "}",
      "{" + snap + R"(,"snap_log":)" + quoted(form) + R"(,"extra":)" + quoted(extra) + "}",
      "{" + snap + R"(,"snap_log":)" + form + R"(,"extra":)" + quoted(extra) + "}",
      "{" + snap + R"(,"snap_log":)" + with(form, "3500.5", "3.5e3") + "}",
      "{" + snap + R"(,"snap_log":)" + with(form, "\"volume_orign\":3", "\"volume_orign\":3.0") + "}",
      "{" + snap + R"(,"snap_log":)" + with(form, "\"volume_orign\":3", "\"volume_orign\":3e0,\"memo\":[{\"a\":null}]") +
          "}",
      "{" + snap + R"(,"snap_log":)" + with(form, "3500.5", "NaN") + "}",
      "{" + snap + R"(,"snap_log":)" + with(form, "\"o1\"", "\"o\\u0031\"") + R"( , "is_skip" : 1 })" + " \t",
      "{" + snap + R"(,"snap_log":)" + form + R"(,"extra":{"local_order_seq":5,"index":2}})",
      "{" + snap + R"(,"snap_log":)" + form + R"(,"extra":{"index":2,"local_order_seq":5}})",
      "{" + snap + R"(,"snap_log":)" + form + "}" + std::string(1, '\0') + "trailing",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    // The record the document path reads from the line.
    std::string copy = line;
    rapidjson::Document doc;
    std::string fault;
    ASSERT_TRUE(ParseJournalLine(copy, &doc, &fault)) << fault;
    LmOrder expected;
    const RecordForm read_form = FindRecordForm(doc, kSnapKey);
    ASSERT_TRUE(read_form.object ? FromFrontCoreJsonValue(*read_form.object, &expected)
                                 : FromFrontCoreJsonInsitu(read_form.text, &expected));
    const RecordForm read_extra = FindRecordForm(doc, kJournalExtraKey);
    if (read_extra.object) ApplyJournalExtraValue(*read_extra.object, &expected);
    if (read_extra.text) ApplyJournalExtraInsitu(read_extra.text, &expected);

    Env env;
    const std::string path = TempPath("front_core_record_forms.log");
    std::ofstream(path, std::ios::binary)
        << R"({"msg":"start_set_status_log_replay","trading_day":20250102,"status":"\"kTrading\""})" << "\n"
        << line << "\n"
        << R"({"msg":"end_set_status_log_replay"})" << "\n";
    FrontCoreLogReplayer replayer(env.core);
    std::string err;
    ASSERT_TRUE(replayer.RePlay(path, &err)) << err;
    auto node = env.core->GetDb()->GetReader(0)->GetNode<LmOrder>("u9|o1");
    ASSERT_TRUE(node && node->content);
    EXPECT_EQ(ToFrontCoreJson(*node->content), ToFrontCoreJson(expected));
    EXPECT_EQ(JournalExtra(*node->content), JournalExtra(expected));
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace lm
