/*
 * Exercises the shared-memory reader against a real segment filled by MdShmWriter in the same
 * process. The fixture publishes a small set of instruments and products, attaches a reader and
 * captures the log, so that tests can add records through the writer and see them through the
 * reader at once. Expected values are derived from the numbers the fixture publishes, so changing
 * those records changes results in several tests. The last tests need no segment and check the
 * rules on single records and strings.
 */
#include "process/md_service_shm_helper.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "process/md_shm_writer.h"

namespace hwlib::md {
namespace {

using shm::ShmInstrument;

// Builds a record whose product id is the letters before the first digit, as the reader derives
// it. The multiple also fills three writer values and the settlement price one more, so a
// combination's arithmetic can be followed from two arguments.
ShmInstrument Instrument(const std::string& exchange, const std::string& id, uint8_t product_class,
                         double multiple = 10, double pre_settlement = 100) {
  ShmInstrument r;
  shm::AssignShmString(&r.symbol, exchange + "." + id);
  shm::AssignShmString(&r.exchange_id, exchange);
  shm::AssignShmString(&r.instrument_id, id);
  std::string product;
  for (char c : id) {
    if (isdigit(static_cast<unsigned char>(c))) break;
    product += c;
  }
  shm::AssignShmString(&r.product_id, product);
  r.product_class = product_class;
  r.volume_multiple = multiple;
  r.writer_value_464 = multiple;
  r.writer_value_472 = multiple;
  r.writer_value_480 = multiple;
  r.pre_settlement_price = pre_settlement;
  r.writer_price_520 = pre_settlement;
  return r;
}

// 2024-01-04 00:00 at UTC+8, in ns since the epoch.
constexpr int64_t kJan4Local = 1704297600LL * 1000000000LL;
constexpr int64_t kHour = 3600LL * 1000000000LL;

class ShmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jotlog::SetOutput(&log_);
    // The process id keeps test processes running at the same time from removing each other's
    // segments.
    prefix_ = "lm_test_" + std::to_string(getpid());
    std::string error;
    writer_ = MdShmWriter::Create(prefix_, 1 << 20, &error);
    ASSERT_NE(writer_, nullptr) << error;
    writer_->PutInstrument(Instrument("DCE", "m2105", 1, 10, 3000));
    writer_->PutInstrument(Instrument("DCE", "m2109", 1, 5, 2900));
    // An option with a fund (class 8) as underlying, which is what the index list looks for.
    ShmInstrument option = Instrument("SSE", "10004000", 2);
    shm::AssignShmString(&option.underlying_symbol, "SSE.510050");
    writer_->PutInstrument(option);
    writer_->PutInstrument(Instrument("SSE", "510050", 8));
    // Only the first leg is set, as the trade status of a combination depends on that one alone.
    ShmInstrument combo = Instrument("DCE", "SP a&b", 3);
    shm::AssignShmString(&combo.leg1_symbol, "DCE.m2105");
    writer_->PutInstrument(combo);
    writer_->PutProduct("DCE", "m", {"night", "day"});
    writer_->PutProduct("SHFE", "rb", {});
    reader_ = std::make_unique<MdServiceShmHelper>(prefix_, logger_);
    ASSERT_TRUE(reader_->Init());
  }
  void TearDown() override {
    // The reader logs its clean-up when destroyed, so it must go while the log still points at
    // log_; the output is reset last, before log_ itself is destroyed.
    reader_.reset();
    writer_.reset();
    jotlog::SetOutput(nullptr);
  }
  // Replaces the whole record, not just the status: multiple and settlement price return to 10 and
  // 3000, and an underlying or leg set before is lost.
  void SetStatus(const std::string& exchange, const std::string& id, uint8_t status,
                 uint8_t product_class = 1) {
    ShmInstrument r = Instrument(exchange, id, product_class, 10, 3000);
    r.trade_status = status;
    writer_->PutInstrument(r);
  }

  std::ostringstream log_;
  jotlog::Logger logger_;
  std::string prefix_;
  std::unique_ptr<MdShmWriter> writer_;
  std::unique_ptr<MdServiceShmHelper> reader_;
};

TEST_F(ShmTest, FindsPublishedInstruments) {
  // A published record wins whether or not made-up ones are allowed.
  for (bool made_up : {false, true}) {
    auto r = reader_->GetShmInstrument("DCE.m2105", made_up);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exchange_id.str(), "DCE");
    EXPECT_EQ(r->volume_multiple, 10);
  }
  EXPECT_FALSE(reader_->GetShmInstrument("DCE.m2201", false));
  EXPECT_FALSE(reader_->GetShmInstrument("", true));
  // Without a dot there is no exchange to split off, so nothing can be made up.
  EXPECT_FALSE(reader_->GetShmInstrument("nodot", true));
}

TEST_F(ShmTest, MakesUpOptionsFuturesAndCombinations) {
  struct Case {
    std::string symbol;
    uint8_t product_class, option_class;
    std::string product_id, underlying;
    double strike;
  };
  // Covers the dashed and the undashed option spelling and a plain future. NAN stands for no
  // strike, and needs its own check below because it compares unequal to itself.
  for (const Case& c : std::vector<Case>{
           {"DCE.m2201-C-2800", 2, 1, "m_O", "DCE.m2201", 2800},
           {"CFFEX.IO2106P5000", 2, 2, "IO_O", "CFFEX.IO2106", 5000},
           {"SHFE.rb2105", 1, 1, "rb", "", NAN}}) {
    auto r = reader_->GetShmInstrument(c.symbol, true);
    ASSERT_TRUE(r) << c.symbol;
    EXPECT_EQ(r->symbol.str(), c.symbol);
    EXPECT_EQ(r->product_class, c.product_class) << c.symbol;
    EXPECT_EQ(r->option_class, c.option_class) << c.symbol;
    EXPECT_EQ(r->product_id.str(), c.product_id) << c.symbol;
    EXPECT_EQ(r->underlying_symbol.str(), c.underlying) << c.symbol;
    if (std::isnan(c.strike)) {
      EXPECT_TRUE(std::isnan(r->strike_price));
    } else {
      EXPECT_EQ(r->strike_price, c.strike);
    }
    EXPECT_EQ(r->writer_value_480, 1.0);
    EXPECT_TRUE(std::isnan(r->last_price));
  }
  // Both legs are published, so the values come from them: 3000 - 2900 = 100 for the price and the
  // smaller of 10 and 5 for the multiple.
  auto combo = reader_->GetShmInstrument("DCE.SP m2105&m2109", true);
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->product_class, 3);
  EXPECT_EQ(combo->leg1_symbol.str(), "DCE.m2105");
  EXPECT_EQ(combo->leg2_symbol.str(), "DCE.m2109");
  EXPECT_EQ(combo->pre_settlement_price, 100);
  EXPECT_EQ(combo->volume_multiple, 5);
  EXPECT_EQ(combo->product_id.str(), "SP m&m");
  // Equal addresses show that the second call was answered from the cache.
  EXPECT_EQ(reader_->GetFakeShmInstrument("DCE.SP m2105&m2109"),
            reader_->GetFakeShmInstrument("DCE.SP m2105&m2109"));
  EXPECT_EQ(reader_->GetFakeShmInstrument("nodot"), nullptr);
}

TEST_F(ShmTest, CombinationsOfMoreThanTwoLegsAreRefused) {
  // Symbols come from a remote trade server; a long run of '&' once recursed once per '&'.
  for (const std::string& symbol : {std::string("DCE.a&b&c"), std::string("DCE.SP m2105&m2109&"),
                                    std::string("DCE.&&"), "X." + std::string(100000, '&')}) {
    // Only the first 20 characters are printed, as one of the symbols has 100000 of them.
    EXPECT_EQ(reader_->GetFakeShmInstrument(symbol), nullptr) << symbol.substr(0, 20);
    EXPECT_FALSE(reader_->GetShmInstrument(symbol, true)) << symbol.substr(0, 20);
  }
  // Two legs, even empty ones, still make a combination.
  auto two = reader_->GetShmInstrument("X.&", true);
  // Both legs become "X.", which still has a dot, so each is made up as a future with an empty id.
  ASSERT_TRUE(two);
  EXPECT_EQ(two->product_class, 3);
}

TEST_F(ShmTest, TradeStatus) {
  SetStatus("DCE", "m2105", 3);
  // The leg's 3 lies within 1 to 4 and is reported as 1; the 6 set next lies outside and comes
  // through unchanged.
  EXPECT_EQ(reader_->GetShmTradeStatus("DCE.SP a&b"), 1);
  SetStatus("DCE", "m2105", 6);
  EXPECT_EQ(reader_->GetShmTradeStatus("DCE.SP a&b"), 6);
  EXPECT_EQ(reader_->GetShmTradeStatus("DCE.none"), 0);
}

TEST_F(ShmTest, IndexListVisitAndProducts) {
  const auto& nodes = reader_->GetStockIndexInsNodes();
  // Of the published records only the option on SSE.510050 has an underlying, so one address is
  // expected.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ((*nodes.begin())->symbol.str(), "SSE.510050");
  int visited = 0;
  // The visitor returns false at its second record, which ends the walk at 2 although more are
  // published; the call still reports true.
  EXPECT_TRUE(reader_->VisitShmInstrument([&](const ShmInstrument*) { return ++visited < 2; }));
  EXPECT_EQ(visited, 2);

  auto product = reader_->GetShmProduct("m2105");
  ASSERT_TRUE(product);
  EXPECT_EQ(product->exchange_id.str(), "DCE");
  // The values were published as night, day; the set returns them sorted.
  EXPECT_EQ(product->values, (std::set<std::string>{"day", "night"}));
  EXPECT_FALSE(reader_->GetShmProduct("zz2105"));
  // The letters give product "m", whose exchange DCE completes the symbol.
  auto by_id = reader_->GetShmInstrumentByInsID("m2109");
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->symbol.str(), "DCE.m2109");
}

TEST_F(ShmTest, LtInstrumentsTakeTheStatusOfTheirContract) {
  SetStatus("DCE", "m2105", 5);
  ShmInstrument lt = Instrument("LT", "m2105", 1);
  lt.trade_status = 2;
  shm::AssignShmString(&lt.underlying_symbol, "DCE.m2105");
  writer_->PutInstrument(lt);
  // The contract's 5 replaces the record's own 2.
  EXPECT_EQ(reader_->GetShmTradeStatus("LT.m2105"), 5);
  ShmInstrument orphan = Instrument("LT", "m2201", 1);
  orphan.trade_status = 2;
  shm::AssignShmString(&orphan.underlying_symbol, "DCE.m2201");
  writer_->PutInstrument(orphan);
  // The underlying DCE.m2201 is not published, so the record falls back on its own status.
  EXPECT_EQ(reader_->GetShmTradeStatus("LT.m2201"), 2);
  // Outside "LT" the own status counts even with an underlying.
  ShmInstrument option = Instrument("DCE", "m2105-C-2800", 2);
  option.trade_status = 4;
  shm::AssignShmString(&option.underlying_symbol, "DCE.m2105");
  writer_->PutInstrument(option);
  EXPECT_EQ(reader_->GetShmTradeStatus("DCE.m2105-C-2800"), 4);
}

TEST_F(ShmTest, LookupByBareInstrumentId) {
  // No product: the exchanges are tried in their fixed order, CZCE before SHFE.
  writer_->PutInstrument(Instrument("SHFE", "zz2105", 1, 1));
  // Published second, yet expected first: the order of the exchange list decides, not the order of
  // publishing.
  writer_->PutInstrument(Instrument("CZCE", "zz2105", 1, 2));
  auto found = reader_->GetShmInstrumentByInsID("zz2105");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->exchange_id.str(), "CZCE");
  // With a product, only its exchange counts, found or not.
  writer_->PutInstrument(Instrument("CZCE", "rb2105", 1));
  // The fixture publishes product "rb" on SHFE only, so the instrument on CZCE is not considered.
  EXPECT_FALSE(reader_->GetShmInstrumentByInsID("rb2105"));
  EXPECT_FALSE(reader_->GetShmInstrumentByInsID("yy2105"));
}

TEST_F(ShmTest, IndexListHoldsOnlyIndexAndFundUnderlyings) {
  // An option on a future: its underlying has class 1 and must stay out of the list.
  ShmInstrument future_option = Instrument("DCE", "m2105-P-2800", 2);
  shm::AssignShmString(&future_option.underlying_symbol, "DCE.m2105");
  writer_->PutInstrument(future_option);
  writer_->PutInstrument(Instrument("CFFEX", "000300", 4));
  ShmInstrument index_option = Instrument("CFFEX", "IO2106C5000", 2);
  shm::AssignShmString(&index_option.underlying_symbol, "CFFEX.000300");
  writer_->PutInstrument(index_option);
  std::set<std::string> symbols;
  // This has to be the first call of the list in this test, since a list that is not empty is not
  // built again.
  for (const ShmInstrument* r : reader_->GetStockIndexInsNodes()) symbols.insert(r->symbol.str());
  EXPECT_EQ(symbols, (std::set<std::string>{"CFFEX.000300", "SSE.510050"}));
  std::vector<std::string> order;
  reader_->VisitShmInstrument([&](const ShmInstrument* r) {
    order.push_back(r->symbol.str());
    return true;
  });
  // Plain string order matches the map's byte order for these short symbols.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // Five instruments come from the fixture and three from this test.
  EXPECT_EQ(order.size(), 8u);
}

TEST_F(ShmTest, MadeUpRecordStartValues) {
  auto r = reader_->GetShmInstrument("SHFE.rb2105", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->trade_status, 0);
  EXPECT_EQ(r->volume_multiple, 0);
  EXPECT_TRUE(std::isnan(r->writer_value_464));
  EXPECT_TRUE(std::isnan(r->writer_value_472));
  EXPECT_EQ(r->writer_value_480, 1.0);
  // Bytes 488-551: eight doubles, read from the record's bytes.
  const char* bytes = reinterpret_cast<const char*>(&*r);
  // The range runs from last_price to the second of writer_values_536. Reading it by offset also
  // pins the record's layout, which a check by field name would not notice changing.
  for (int i = 0; i < 8; ++i) {
    double v = 0;
    std::memcpy(&v, bytes + 488 + 8 * i, 8);
    EXPECT_TRUE(std::isnan(v)) << i;
  }
  for (uint8_t b : r->writer_bytes_552) EXPECT_EQ(b, 0);
  EXPECT_EQ(r->quote_time, 0);
  EXPECT_FALSE(r->quote_current);
  EXPECT_TRUE(r->leg1_symbol.empty());
}

TEST_F(ShmTest, CleanUpAnswersNothing) {
  ASSERT_TRUE(reader_->GetShmInstrument("DCE.m2105", false));
  reader_->CleanUp();
  EXPECT_NE(log_.str().find("md_servive_shm_helper cleanup success"), std::string::npos);
  EXPECT_FALSE(reader_->GetShmInstrument("DCE.m2105", false));
  // The list is empty because clean-up drops the cached addresses and an unready reader does not
  // scan.
  EXPECT_TRUE(reader_->GetStockIndexInsNodes().empty());
}

TEST_F(ShmTest, InitFailsWithoutSegment) {
  MdServiceShmHelper missing(prefix_ + "_none", logger_);
  EXPECT_FALSE(missing.Init());
  EXPECT_NE(log_.str().find("open shared memory fail"), std::string::npos);
  // Made-up records are allowed here, but the readiness check comes first.
  EXPECT_FALSE(missing.GetShmInstrument("DCE.m2105", true));
  // Clean-up is reported also for a reader that never attached.
  log_.str("");
  missing.CleanUp();
  EXPECT_NE(log_.str().find("md_servive_shm_helper cleanup success"), std::string::npos);
}

// Names removed by hand: the writer knows its segment is no longer reachable, a writer made
// again under the prefix serves new readers, and the first one's end leaves the new names.
TEST_F(ShmTest, AWriterRemovesOnlyTheNamesItMade) {
  EXPECT_TRUE(writer_->Intact());
  // Unlinking removes only the name; the memory lives on for those who have it mapped. That is why
  // the fixture's reader can still answer at the end.
  ASSERT_EQ(shm_unlink(("/" + prefix_ + shm::kShmSuffix).c_str()), 0);
  EXPECT_FALSE(writer_->Intact());
  std::string error;
  auto again = MdShmWriter::Create(prefix_, 1 << 20, &error);
  ASSERT_NE(again, nullptr) << error;
  again->PutInstrument(Instrument("DCE", "c2109", 1));
  EXPECT_FALSE(writer_->Intact()) << "the names now name the new writer's objects";
  // The first writer's names now lead to objects with other identities, so its destructor must
  // leave them in place.
  writer_.reset();
  EXPECT_TRUE(again->Intact());
  MdServiceShmHelper reader(prefix_, logger_);
  ASSERT_TRUE(reader.Init());
  EXPECT_TRUE(reader.GetShmInstrument("DCE.c2109", false));
  // The reader attached before the removal still reads the first segment.
  EXPECT_TRUE(reader_->GetShmInstrument("DCE.m2105", false));
}

TEST(ShmInstrumentTest, RulesOnTheRecord) {
  ShmInstrument r = Instrument("INE", "sc2105", 1);
  EXPECT_TRUE(r.HasCloseToday());
  // Class 9 is excluded before the exchange is looked at.
  r.product_class = 9;
  EXPECT_FALSE(r.HasCloseToday());
  EXPECT_TRUE(Instrument("CFFEX", "IF2105", 1).IsCffexIndex());
  EXPECT_FALSE(Instrument("CFFEX", "T2105", 1).IsCffexIndex());

  struct Case { int64_t time; bool current; };
  // Against trading day 20240105 the times are 4 January 21:30, accepted by its hour; 4 January
  // 10:00, refused; and 34 hours after midnight, 5 January 10:00, accepted by its date.
  for (const Case& c : std::vector<Case>{{kJan4Local + 21 * kHour + kHour / 2, true},
                                          {kJan4Local + 10 * kHour, false},
                                          {kJan4Local + 24 * kHour + 10 * kHour, true}}) {
    ShmInstrument q;
    q.quote_time = c.time;
    EXPECT_EQ(q.CheckQuote("20240105"), c.current);
    EXPECT_EQ(q.quote_current, c.current);
  }
}

TEST(ShmStringTest, LongTextsAreCut) {
  shm::ShmString s = shm::MakeShmString(std::string(100, 'x'));
  // One byte of the array is kept for the terminator.
  EXPECT_EQ(s.str().size(), 63u);
}

}  // namespace
}  // namespace hwlib::md
