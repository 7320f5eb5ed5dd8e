/*
 * Exercises the market data service against a real in-process trading client and its node
 * database, without mocking either. Most tests build a service through the fixture, feed prices or
 * records into the database the service shares, and compare what the service answers with what the
 * database holds. They cover name normalisation, records generated from names, the limits on
 * storing them, the source of reference data, the lifetime of quote subscriptions, and the
 * listeners.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jotlog/jotlog.h"
#include "market/md_service_impl.h"
#include "market/md_symbol.h"
#include "model/model_md_command.h"
#include "trading_client/trading_node_db.h"

namespace lm {
namespace {

using hwlib::md::Instrument;
using hwlib::md::ProductClass;

// Leaves the commit to the caller, so several products can go into one transaction.
void AddProduct(hwlib::TradingNodeDb& db, const std::string& product, const std::string& exchange) {
  db.ReplaceRecord<hwlib::md::Product>(hwlib::md::Product::MakeKey(product, exchange),
                                       [&](std::shared_ptr<hwlib::md::Product> p) {
                                         p->product_id = product;
                                         p->exchange_id = exchange;
                                       });
}

// Each test gets its own client and database. The members depend on their order: api needs logger,
// and db comes from api.
struct MdFixture : ::testing::Test {
  std::shared_ptr<MdServiceImpl> Make(bool test_mode) {
    // The cast holds because Create builds an MdServiceImpl; the tests need that type for
    // StoredGeneratedCount.
    return std::static_pointer_cast<MdServiceImpl>(MdService::Create(logger, api, test_mode));
  }
  bool Stored(const std::string& symbol) {
    return db->GetReader(0)->GetNode<Instrument>(symbol) != nullptr;
  }
  // The request is synchronous, so the new price and the listener calls it causes are done when
  // this returns.
  void Quote(const std::string& symbol, double last) {
    auto quote = std::make_shared<hwlib::md::MockQuote>();
    quote->symbol = symbol;
    quote->last_price = last;
    ASSERT_EQ(hwlib::SyncRequest(api, quote), 0) << symbol;
  }

  jotlog::Logger logger;
  std::shared_ptr<hwlib::JrApi> api = hwlib::JrApi::Create({}, logger);
  std::shared_ptr<hwlib::TradingNodeDb> db = api->GetNodeDb();
};

TEST_F(MdFixture, NormalisesNamesToSymbols) {
  for (const auto& [product, exchange] : std::vector<std::pair<std::string, std::string>>{
           {"rb", "SHFE"}, {"cu", "SHFE"}, {"m", "DCE"}, {"SR", "CZCE"}}) {
    AddProduct(*db, product, exchange);
  }
  db->CommitTransaction();
  // The known product decides the letter case: "RB2105" becomes rb, "sr2105c6000" becomes SR. CZCE
  // symbols keep three digits, so 2105 turns into 105. The IO and HO options resolve to CFFEX
  // although neither product was added above. A pair without its leading word, an unknown product
  // and empty text all give an empty symbol.
  const std::pair<const char*, const char*> kCases[] = {
      {"SHFE.rb2105", "SHFE.rb2105"},
      {"rb指数", "LT.i@SHFE.rb"},
      {"rb主连", "LT.m@SHFE.rb"},
      {"RB2105", "SHFE.rb2105"},
      {"CU2105C60000", "SHFE.cu2105C60000"},
      {"SR2105", "CZCE.SR105"},
      {"SR105", "CZCE.SR105"},
      {"sr2105c6000", "CZCE.SR105C6000"},
      {"m2105-C-3000", "DCE.m2105-C-3000"},
      {"M2105-P-3000", "DCE.m2105-P-3000"},
      {"IO2105-C-5000", "CFFEX.IO2105-C-5000"},
      {"ho2105-c-5000", "CFFEX.HO2105-C-5000"},
      {"SP m2105&m2109", "DCE.SP m2105&m2109"},
      {"sp M2105&M2109", "DCE.SP m2105&m2109"},
      {"SPD SR2105&SR2109", "CZCE.SPD SR105&SR109"},
      {"SPD SR105&SR109", "CZCE.SPD SR105&SR109"},
      {"m2105&m2109", ""},
      {"xyz123", ""},
      {"", ""},
  };
  for (const auto& [name, symbol] : kCases) EXPECT_EQ(GetSymbol(name, db), symbol) << name;

  // A product on two exchanges: the product key that sorts first wins.
  AddProduct(*db, "ag", "SHFE");
  AddProduct(*db, "ag", "GFEX");
  // The keys start with the same product, so the exchange decides: "ag.GFEX" sorts before
  // "ag.SHFE".
  EXPECT_EQ(GetProductExchangeID(db, "ag"), "GFEX");
  EXPECT_EQ(GetProductNode("cu2105", db)->content->ExchangeID(), "SHFE");
  EXPECT_EQ(GetProductNode("zz2105", db), nullptr);

  std::string text = "aXbXc";
  // The replacement contains the pattern, so this would not end if replaced text were searched
  // again. An empty pattern leaves the text as it is.
  StringReplace(text, "X", "XX");
  EXPECT_EQ(text, "aXXbXXc");
  StringReplace(text, "", "y");
  EXPECT_EQ(text, "aXXbXXc");
}

// One look-up of an option must leave four things in the database: the option, its underlying
// future, a product and the exchange. Test mode lets them be stored without a known product.
TEST_F(MdFixture, GeneratesOptionsWithTheirUnderlyingAndProducts) {
  auto md = Make(true);
  auto option = md->GetInstrument("m3005-C-3000", false);
  EXPECT_EQ(option->symbol, "DCE.m3005-C-3000");
  EXPECT_EQ(option->built_from_symbol, 1);
  EXPECT_EQ(option->ProductID(), "m_O");
  EXPECT_EQ(option->ProductClass(), ProductClass::OPTION);
  EXPECT_EQ(option->option_class, 1);
  EXPECT_EQ(option->strike_price, 3000);
  EXPECT_EQ(option->PriceTick(), 1.0);
  EXPECT_EQ(option->PriceDecs(), 0);
  auto underlying = option->base->underlying.node->content;
  EXPECT_EQ(underlying->symbol, "DCE.m3005");
  EXPECT_EQ(underlying->ProductClass(), ProductClass::FUTURE);
  EXPECT_EQ(underlying->ProductID(), "m");
  EXPECT_TRUE(Stored("DCE.m3005-C-3000"));
  EXPECT_TRUE(Stored("DCE.m3005"));
  auto reader = db->GetReader(0);
  // The option is listed under its own product m_O, apart from the future's product m.
  EXPECT_EQ(reader->GetNode<hwlib::md::Product>("m_O.DCE")->content->instruments.count("DCE.m3005-C-3000"), 1u);
  EXPECT_NE(reader->GetNode<hwlib::md::Exchange>("DCE"), nullptr);

  auto put = md->GetInstrument("SHFE.cu3005P7x", true);
  EXPECT_EQ(put->option_class, 2);
  EXPECT_TRUE(std::isnan(put->strike_price));  // not a number behind the marker

  // A second look-up finds the stored node; the flag changes nothing.
  const std::size_t generated = md->StoredGeneratedCount();
  // The record was first asked for as "m3005-C-3000". Under the full symbol one call has to find
  // the stored node and the other can use the remembered name; both must give the same pointer,
  // and nothing new may be generated.
  EXPECT_EQ(md->GetInstrument("DCE.m3005-C-3000", true), md->GetInstrument("DCE.m3005-C-3000", false));
  EXPECT_EQ(md->StoredGeneratedCount(), generated);
}

// The quotes are set before the look-up because Generate reads the leg prices at the moment it
// builds the combination.
TEST_F(MdFixture, CombinationPricesAreTheLegDifferences) {
  auto md = Make(true);
  Quote("DCE.m2301", 3100);
  Quote("DCE.m2305", 3000);
  auto known = md->GetInstrument("DCE.SP m2301&m2305", false);
  EXPECT_EQ(known->last_price, 100);
  EXPECT_EQ(known->ProductClass(), ProductClass::COMBINE);
  EXPECT_EQ(known->ProductID(), "SP m&m");
  EXPECT_EQ(known->base->leg1.key, "DCE.m2301");
  auto generated = md->GetInstrument("DCE.SP m3001&m3005", false);
  // Legs without a price give NaN, not a difference of 0 that would look like a real price.
  EXPECT_TRUE(std::isnan(generated->last_price));
  EXPECT_TRUE(std::isnan(generated->pre_settlement));
  EXPECT_EQ(generated->PriceTick(), 1.0);
  EXPECT_EQ(generated->PriceDecs(), 0);
}

TEST_F(MdFixture, OutsideNamesDoNotGrowTheTableOutsideTestMode) {
  auto md = Make(false);  // no reference data: the local table is generated
  ASSERT_TRUE(Stored("SHFE.rb2301"));
  // A known product is stored, an unknown one gets a flagged placeholder that is not.
  auto known = md->GetInstrument("SHFE.rb3001", false);
  EXPECT_TRUE(Stored("SHFE.rb3001"));
  EXPECT_EQ(md->FindInstrument("rb3001"), known);
  // Each name fails in its own way: unknown product with and without exchange, empty text, an
  // option on an unknown product, and a combination whose legs are placeholders themselves. All
  // must still give a record, and none may be stored.
  for (const char* name : {"SHFE.zz3001", "zz3001", "", "SHFE.zz3001C100", "DCE.SP zz1&zz2"}) {
    auto ins = md->GetInstrument(name, false);
    ASSERT_NE(ins, nullptr) << name;
    EXPECT_EQ(ins->built_from_symbol, 1) << name;
    EXPECT_FALSE(Stored(ins->symbol)) << name;
    EXPECT_EQ(md->FindInstrument(name), nullptr) << name;
  }
  EXPECT_FALSE(api->GetQuoteSubscriber()->IsSubscribed("SHFE.zz3001"));

  // Deeply nested names cost one level each, not one per marker.
  std::string combination = "DCE.SP m2301";
  // The second '&' already makes the name malformed, so no leg is looked up however long it grows.
  for (int i = 0; i < 100000; ++i) combination += "&m2301";
  EXPECT_EQ(md->GetInstrument(combination, false)->ProductClass(), ProductClass::COMBINE);
  EXPECT_FALSE(Stored(combination));
  std::string option = "SHFE.rb2301";
  // The first C, at index 6 of the id, is the marker, which leaves rb2301 as the underlying; the
  // rest goes to the strike text and is not split further.
  for (int i = 0; i < 100000; ++i) option += "C1";
  auto ins = md->GetInstrument(option, false);
  EXPECT_EQ(ins->ProductClass(), ProductClass::OPTION);
  EXPECT_EQ(ins->base->underlying.node->content->ProductClass(), ProductClass::FUTURE);

  // The cap: past it even known products get placeholders.
  for (int i = 0; md->StoredGeneratedCount() < MdServiceImpl::kMaxStoredGenerated; ++i) {
    md->GetInstrument("SHFE.rb" + std::to_string(5000 + i), false);
  }
  auto past = md->GetInstrument("SHFE.rb9999", false);
  EXPECT_EQ(past->built_from_symbol, 1);
  EXPECT_FALSE(Stored("SHFE.rb9999"));
}

TEST(MdServiceStart, ReferenceDataFromTheClientInsteadOfTheLocalTable) {
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("md_service_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // client is created.
  std::ofstream(dir / "instruments.json")
      << R"([{"exchange_id":"SHFE","instrument_id":"cu2301","product_id":"cu","volume_multiple":5}])";
  jotlog::Logger logger;
  hwlib::JrApiOptions options;
  options.config_directory = dir.string();
  auto api = hwlib::JrApi::Create(options, logger);
  auto md = MdService::Create(logger, api, false);
  // The multiple of 5 stands in the file alone, which shows that the record came from there.
  EXPECT_EQ(md->FindInstrument("cu2301")->VolumeMultiple(), 5);
  EXPECT_EQ(md->FindInstrument("SHFE.rb2301"), nullptr);  // no local table
  // Test mode generates the table whatever the client holds.
  auto test_md = MdService::Create(logger, api, true);
  EXPECT_NE(test_md->FindInstrument("SHFE.rb2301"), nullptr);
  std::filesystem::remove_all(dir);
}

// Both GetInstrument and AddSubscribeSymbol must subscribe. The client outlives the service here,
// so the last check shows that destroying the service gives up its handles.
TEST_F(MdFixture, QuoteSubscriptionLivesWithTheService) {
  auto md = Make(true);
  md->GetInstrument("rb2301", false);
  md->AddSubscribeSymbol("cu2301");
  auto subscriber = api->GetQuoteSubscriber();
  EXPECT_TRUE(subscriber->IsSubscribed("SHFE.rb2301"));
  EXPECT_TRUE(subscriber->IsSubscribed("SHFE.cu2301"));
  EXPECT_FALSE(subscriber->IsSubscribed("SHFE.rb2302"));
  EXPECT_EQ(md->Api(), api);
  md.reset();
  EXPECT_FALSE(subscriber->IsSubscribed("SHFE.rb2301"));
}

// Guards the remembered names in GetInstrument. Both spellings are run because each has an entry
// of its own.
TEST_F(MdFixture, AKnownNameFollowsItsRecordThroughChangesAndDeletion) {
  auto md = Make(true);
  const std::string symbol = "SHFE.rb2301";
  for (const char* name : {"SHFE.rb2301", "rb2301"}) {
    SCOPED_TRACE(name);
    Quote(symbol, 3500);
    auto first = md->GetInstrument(name, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->symbol, symbol);
    // Every later look-up answers the record as it stands now, not as it was first seen.
    Quote(symbol, 3600);
    EXPECT_DOUBLE_EQ(md->GetInstrument(name, false)->last_price, 3600);
    // Deleted and entered again: a new node; the name finds it, not the emptied one.
    db->DeleteRecord<Instrument>(symbol);
    // The deletion is committed before the record is entered again, so the old node is emptied and
    // a new one takes its place. The record in first stays readable because the pointer still owns
    // it.
    db->CommitTransaction();
    auto again = std::make_shared<Instrument>(*first);
    again->last_price = 3700;
    db->ReplaceRecord<Instrument>(std::shared_ptr<const Instrument>(again));
    db->CommitTransaction();
    auto found = md->GetInstrument(name, false);
    ASSERT_TRUE(found);
    EXPECT_DOUBLE_EQ(found->last_price, 3700);
    // Equal pointers prove that the answer comes from the new node in the database, not from a
    // copy or a newly generated record.
    EXPECT_EQ(found, db->GetReader(0)->GetNode<Instrument>(symbol)->content);
  }
}

TEST_F(MdFixture, ListenersOfInstrumentsAndOfTheQuoteSession) {
  auto md = Make(true);
  std::vector<std::string> changed;
  // Registered as b, then a, but called as a, then b: the listeners are kept sorted by key.
  md->SetInstrumentChangeListener("b", [&](std::shared_ptr<const Instrument> ins) { changed.push_back("b" + ins->symbol); });
  md->SetInstrumentChangeListener("a", [&](std::shared_ptr<const Instrument> ins) { changed.push_back("a" + ins->symbol); });
  Quote("SHFE.rb2301", 3500);
  EXPECT_EQ(changed, (std::vector<std::string>{"aSHFE.rb2301", "bSHFE.rb2301"}));
  md->DeleteInstrumentChangeListener("a");
  md->DeleteInstrumentChangeListener("unknown");
  changed.clear();
  Quote("SHFE.rb2301", 3501);
  EXPECT_EQ(changed, (std::vector<std::string>{"bSHFE.rb2301"}));

  int disconnects = 0;
  md->SetQuoteStatusChangeListener("quote__server_checker", [&] { ++disconnects; });
  // The commit is needed: the service compares the committed status with the one committed before
  // it.
  auto session = [&](int8_t status) {
    db->ReplaceRecord<hwlib::md::Session>(hwlib::md::Session::MakeKey(),
                                          [&](std::shared_ptr<hwlib::md::Session> s) { s->status = status; });
    db->CommitTransaction();
  };
  session(2);  // 1 -> 2
  EXPECT_EQ(disconnects, 1);
  session(2);  // 2 -> 2
  // Returning to 1 is silent, and it makes the last step a real 1 to 2 change, so the unchanged
  // count there is due to the deleted listener.
  session(1);  // 2 -> 1
  EXPECT_EQ(disconnects, 1);
  md->DeleteQuoteStatusChangeListener("quote__server_checker");
  session(2);
  EXPECT_EQ(disconnects, 1);
}

}  // namespace
}  // namespace lm
