// The book's files (save, load, roll-over, password forms, modes) and the client's requests.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>

#include "base/base64.h"
#include "condition_order/condition_order_files.h"
#include "condition_order/condition_order_serializer.h"
#include "condition_order/condition_order_test_fixture.h"
#include "foundation/des.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using co_testing::BookFixture;
using co_testing::FileMode;
using co_testing::LocalSeconds;
using co_testing::ReadFile;

// Builds an order with one price condition and one order line. The instrument argument changes the
// condition only; the order line stays on rb2405, so a test can make just the condition's contract
// unknown.
ConditionOrder Order(const std::string& id, EConditionOrderStatus status, int32_t day, ETimeConditionType tc,
                     int32_t gtd = 0, const std::string& instrument = "rb2405") {
  ConditionOrder o;
  o.order_id = id;
  o.status = status;
  o.trading_day = day;
  o.time_condition_type = tc;
  o.GTD_date = gtd;
  ContingentCondition c;
  c.contingent_type = EContingentType::price;
  c.exchange_id = "SHFE";
  c.instrument_id = instrument;
  c.contingent_price = 4000;
  o.condition_list.push_back(c);
  ContingentOrder p;
  p.exchange_id = "SHFE";
  p.instrument_id = "rb2405";
  p.volume = 1;
  p.limit_price = 3600;
  o.order_list.push_back(p);
  return o;
}

// A reply pinned byte for byte: head (its "aid" and the members before the last), the last
// member's value, which must be one JSON array, and the closing brace. Returns that array.
rapidjson::Document ReplyList(const std::string& text, const std::string& head) {
  rapidjson::Document list;
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_TRUE(text.size() > head.size() && text.back() == '}') << text;
  // EXPECT does not stop the function, so a text that is too short has to leave here, before the
  // length below wraps around. The caller then gets a document that is not an array.
  if (text.size() <= head.size()) return list;
  // Cuts off the head in front and the one closing brace at the end, which leaves the bare array.
  const std::string value = text.substr(head.size(), text.size() - head.size() - 1);
  list.Parse(value.c_str(), value.size());
  EXPECT_FALSE(list.HasParseError()) << value;
  EXPECT_TRUE(list.IsArray()) << value;
  return list;
}

class BookFiles : public BookFixture {
 protected:
  // An ofstream does not make directories, so the broker's directory is made first. The stream is
  // a temporary and closes at the end of its statement, so a LoadBook that follows sees the whole
  // text.
  void WriteCo(ConditionOrderData data, const std::string& name = "_b1_u1.co") {
    fs::create_directories(root_ + "/b1");
    SerializerConditionOrderData s;
    std::string text;
    s.WriteString(data, &text);
    std::ofstream(root_ + "/b1/" + name) << text;
  }
  ConditionOrderData ReadCo() {
    ConditionOrderData d;
    EXPECT_TRUE(FromJsonText(ReadFile(root_ + "/b1/_b1_u1.co"), d));
    return d;
  }
  ConditionOrderHisData ReadCoh() {
    ConditionOrderHisData d;
    EXPECT_TRUE(FromJsonText(ReadFile(root_ + "/b1/_b1_u1.coh"), d));
    return d;
  }
};

TEST_F(BookFiles, NewUserHasNoFileUntilTheFirstInsertThenPrivateModes) {
  auto book = LoadBook();
  EXPECT_EQ(book->DataDir(), root_ + "/b1");
  EXPECT_EQ(FileMode(root_ + "/b1"), 0700);
  // Loading alone makes the directory but writes no book; the insert below creates the file.
  EXPECT_FALSE(fs::exists(book->CurrentPath()));
  EXPECT_EQ(book->TodayCount(), 0);
  book->InsertConditionOrder(R"({"aid":"insert_condition_order","user_id":"u1","order_id":"c1",
      "condition_list":[{"contingent_type":"price","exchange_id":"SHFE","instrument_id":"rb2405","contingent_price":4000,"price_relation":"GE"}],
      "order_list":[{"exchange_id":"SHFE","instrument_id":"rb2405","volume":1,"limit_price":3600}]})",
                             session_);
  ASSERT_TRUE(fs::exists(book->CurrentPath()));
  EXPECT_EQ(FileMode(book->CurrentPath()), 0600);
  EXPECT_EQ(book->TodayCount(), 1);
  EXPECT_EQ(book->ValidCount(), 1);
  ASSERT_FALSE(session_->notices.empty());
  EXPECT_EQ(session_->notices.back().code, 5000);
  ASSERT_EQ(session_->raw.size(), 1u);
  EXPECT_EQ(session_->raw[0].rfind(R"({"aid":"rtn_condition_orders","user_id":"u1","trading_day":"20240401","condition_orders":[{"order_id":"c1")", 0), 0u)
      << session_->raw[0];
  // The prefix check above pins the first member of the first order; this one also proves that the
  // rest is one well-formed array.
  auto pushed = ReplyList(session_->raw[0],
                          R"({"aid":"rtn_condition_orders","user_id":"u1","trading_day":"20240401","condition_orders":)");
  // Indexing below needs a filled array, hence ASSERT and not EXPECT.
  ASSERT_TRUE(pushed.IsArray() && pushed.Size() == 1u);
  EXPECT_STREQ(pushed[0]["order_id"].GetString(), "c1");
  // No temporary file is left beside it.
  int entries = 0;
  // Only regular files are counted, so the total of 1 is the book file itself.
  for (const auto& e : fs::directory_iterator(root_ + "/b1")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

// The stored book is from 20240329 and is loaded on 20240401. Each row gives an order, whether it
// stays in the current book, and its status afterwards in whichever list it ended up.
TEST_F(BookFiles, RollOverTable) {
  ConditionOrderData data;
  data.broker_id = "b1";
  data.user_id = "u1";
  data.trading_day = "20240329";
  const int32_t prev = 20240329;
  const int32_t today = 20240401;
  struct Case {
    ConditionOrder order;
    bool stays;
    EConditionOrderStatus after;
  };
  // A live or suspended GFD order from the earlier day is discarded. A GTD order still stays on
  // its last day, and GTC stays without a date. A touched order moves to the history with its
  // status kept, even under GTC. h_gtc_gone differs from e_gtc in its condition's instrument, and
  // that alone gets it discarded.
  std::vector<Case> cases = {
      {Order("a_gfd_prev", EConditionOrderStatus::live, prev, ETimeConditionType::GFD), false, EConditionOrderStatus::discard},
      {Order("b_gfd_today", EConditionOrderStatus::live, today, ETimeConditionType::GFD), true, EConditionOrderStatus::live},
      {Order("c_gtd_today", EConditionOrderStatus::live, prev, ETimeConditionType::GTD, today), true, EConditionOrderStatus::live},
      {Order("d_gtd_past", EConditionOrderStatus::live, prev, ETimeConditionType::GTD, prev), false, EConditionOrderStatus::discard},
      {Order("e_gtc", EConditionOrderStatus::live, prev, ETimeConditionType::GTC), true, EConditionOrderStatus::live},
      {Order("f_touched", EConditionOrderStatus::touched, prev, ETimeConditionType::GTC), false, EConditionOrderStatus::touched},
      {Order("g_suspend_gfd", EConditionOrderStatus::suspend, prev, ETimeConditionType::GFD), false, EConditionOrderStatus::discard},
      {Order("h_gtc_gone", EConditionOrderStatus::live, prev, ETimeConditionType::GTC, 0, "rb9999"), false, EConditionOrderStatus::discard},
      {Order("i_suspend_gtc", EConditionOrderStatus::suspend, prev, ETimeConditionType::GTC), true, EConditionOrderStatus::suspend},
  };
  for (auto& c : cases) data.condition_orders[c.order.order_id] = c.order;
  WriteCo(data);
  auto book = LoadBook("20240401");
  const auto& cur = book->Current();
  EXPECT_EQ(cur.trading_day, "20240401");
  const auto& his = book->History().his_condition_orders;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order.order_id);
    auto it = cur.condition_orders.find(c.order.order_id);
    auto h = std::find_if(his.begin(), his.end(), [&](const ConditionOrder& o) { return o.order_id == c.order.order_id; });
    EXPECT_EQ(it != cur.condition_orders.end(), c.stays);
    EXPECT_EQ(h != his.end(), !c.stays);
    EXPECT_EQ(c.stays ? it->second.status : h->status, c.after);
  }
  // Only b_gfd_today carries the new trading day. The valid ones are b, c, e and i, so a suspended
  // order counts as valid.
  EXPECT_EQ(book->TodayCount(), 1);
  EXPECT_EQ(book->ValidCount(), 4);
  // Both files now hold the rolled book; a second load the same day moves nothing.
  EXPECT_EQ(ReadCo().condition_orders.size(), 4u);
  EXPECT_EQ(ReadCoh().his_condition_orders.size(), 5u);
  // Rolling must not repeat: a second pass that moved orders again would make the history longer
  // than 5.
  auto again = LoadBook("20240401");
  EXPECT_EQ(again->Current().condition_orders.size(), 4u);
  EXPECT_EQ(again->History().his_condition_orders.size(), 5u);
}

// The history file already carries the new day while the book file is still on the old one. The
// roll-over must go by the book's own day and add to the history.
TEST_F(BookFiles, MovedOrdersJoinAHistoryThatIsAlreadyCurrent) {
  ConditionOrderData data;
  data.trading_day = "20240329";
  data.condition_orders["x"] = Order("x", EConditionOrderStatus::live, 20240329, ETimeConditionType::GFD);
  WriteCo(data);
  std::ofstream(root_ + "/b1/_b1_u1.coh") << R"({"trading_day":"20240401","his_condition_orders":[]})";
  auto book = LoadBook("20240401");
  ASSERT_EQ(book->History().his_condition_orders.size(), 1u);
  EXPECT_EQ(book->History().his_condition_orders[0].order_id, "x");
}

// The limit is 30 days of 86400 seconds, which is 2592000. An order exactly that old is kept and
// one a single second older is dropped.
TEST_F(BookFiles, HistoryPrunedAfterThirtyDaysOnANewDayOnly) {
  const int32_t now = static_cast<int32_t>(LocalSeconds(2024, 4, 1, 10, 0));
  ConditionOrderHisData his;
  his.trading_day = "20240329";
  ConditionOrder keep = Order("keep", EConditionOrderStatus::touched, 20240301, ETimeConditionType::GFD);
  keep.insert_date_time = now - 2592000;
  ConditionOrder drop = keep;
  drop.order_id = "drop";
  drop.insert_date_time = now - 2592001;
  his.his_condition_orders = {keep, drop};
  fs::create_directories(root_ + "/b1");
  std::ofstream(root_ + "/b1/_b1_u1.coh") << ToJsonText(his);
  WriteCo(ConditionOrderData());
  // The history is dated 20240329 as well, so this load is not a new day and leaves even the older
  // record in place. It has to come before the load for the next day, which prunes.
  auto same_day = LoadBook("20240329");
  EXPECT_EQ(same_day->History().his_condition_orders.size(), 2u);
  auto next_day = LoadBook("20240401");
  ASSERT_EQ(next_day->History().his_condition_orders.size(), 1u);
  EXPECT_EQ(next_day->History().his_condition_orders[0].order_id, "keep");
}

TEST_F(BookFiles, PasswordFormsAndEmptyPasswordKeepsTheStoredOne) {
  // The second form on disk loads, and is written back in the first form.
  ConditionOrderData data;
  data.trading_day = "20240401";
  // The encrypted bytes are not text, so they go through base64url before they are stored in the
  // JSON file. The encrypt2 flag marks this form.
  const std::string second = DES_2("secret", 6, true);
  data.user_password = hwlib::base64url_encode(second.data(), second.size());
  data.encrypt2 = true;
  data.condition_orders["c1"] = Order("c1", EConditionOrderStatus::live, 20240401, ETimeConditionType::GFD);
  WriteCo(data);
  // The empty password argument means that none was given, so the one in the file is decoded and
  // used.
  auto book = LoadBook("20240401", "u1", "");
  EXPECT_EQ(book->Current().user_password, "secret");
  auto stored = ReadCo();
  // The two flags tell the forms apart; after the rewrite only the first is set.
  EXPECT_TRUE(stored.encrypt);
  EXPECT_FALSE(stored.encrypt2);
  EXPECT_EQ(stored.user_password, EncodePassword("secret"));
  // The plain text must not appear anywhere in the file, whichever field it might have landed in.
  EXPECT_EQ(ReadFile(root_ + "/b1/_b1_u1.co").find("secret"), std::string::npos);
  EXPECT_EQ(DecodePassword(stored.user_password, true, false), "secret");
  // A login with a password replaces it; memory keeps the plain text after a save.
  auto relogged = LoadBook("20240401", "u1", "newpass");
  // The explicit save checks that encoding works on what goes to disk and leaves the password in
  // memory as it was.
  EXPECT_TRUE(relogged->SaveCurrent());
  EXPECT_EQ(relogged->Current().user_password, "newpass");
  EXPECT_EQ(DecodePassword(ReadCo().user_password, true, false), "newpass");
}

TEST_F(BookFiles, UnreadableFileIsKeptAsideBeforeTheRewrite) {
  fs::create_directories(root_ + "/b1");
  // The text ends one closing brace short, so it does not parse as JSON, quite apart from the
  // unknown status.
  std::ofstream(root_ + "/b1/_b1_u1.co") << R"({"trading_day":"20240401","condition_orders":{"c1":{"status":"Bogus"}})";
  auto book = LoadBook("20240401");
  int kept = 0;
  for (const auto& e : fs::directory_iterator(root_ + "/b1")) {
    // rfind with position 0 matches only at the start of the name, whatever follows the "bad-"
    // part.
    if (e.path().filename().string().rfind("_b1_u1.co.bad-", 0) == 0) {
      ++kept;
      // The file put aside must hold the old content, not the rewritten one.
      EXPECT_NE(ReadFile(e.path().string()).find("Bogus"), std::string::npos);
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_TRUE(fs::exists(root_ + "/b1/_b1_u1.co"));
  // The second text is not JSON from its first member on. The load still gives a usable book, with
  // no orders in it.
  std::ofstream(root_ + "/b1/_b1_u1.co") << "{not json";
  auto again = LoadBook("20240401");
  EXPECT_TRUE(again->Current().condition_orders.empty());
}

// A book file holding orders with codes outside their tables (written by an older server,
// or by hand): the file is kept aside and only the orders that read back whole are taken;
// the others would fire with defaults in place of what could not be read.
TEST_F(BookFiles, OrdersThatDoNotReadBackWholeAreLeftOut) {
  fs::create_directories(root_ + "/b1");
  const std::string good = R"({"order_id":"c1","status":"live","condition_list":[{"contingent_type":"price",)"
                           R"("exchange_id":"SHFE","instrument_id":"rb2405","contingent_price":4000,"price_relation":"GE"}],)"
                           R"("order_list":[{"exchange_id":"SHFE","instrument_id":"rb2405","direction":"SELL","volume":1}]})";
  // The lengths 6 and 7 include the quotes. Searching for the closing quote as well keeps the
  // second search from stopping at "price_relation", so just the condition type is changed.
  std::string bad_direction = good;
  bad_direction.replace(bad_direction.find("\"SELL\""), 6, "\"2\"");
  std::string bad_kind = good;
  bad_kind.replace(bad_kind.find("\"price\""), 7, "\"9\"");
  std::ofstream(root_ + "/b1/_b1_u1.co") << R"({"user_id":"u1","trading_day":"20240401","condition_orders":{"c1":)" + good +
                                              R"(,"c2":)" + bad_direction + R"(,"c3":)" + bad_kind + "}}";
  // c1 is whole, c2 has a direction and c3 a condition type outside the tables.
  auto book = LoadBook("20240401");
  const auto& orders = book->Current().condition_orders;
  // begin() is read below, so the test stops here if nothing was taken.
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders.begin()->first, "c1");
  // The direction read back is the one written, not a default.
  EXPECT_EQ(orders.at("c1").order_list.at(0).direction, EOrderDirection::SELL);
  EXPECT_EQ(book->ValidCount(), 1);
  int kept = 0;
  for (const auto& e : fs::directory_iterator(root_ + "/b1")) {
    kept += e.path().filename().string().rfind("_b1_u1.co.bad-", 0) == 0 ? 1 : 0;
  }
  // One copy is kept for the file, not one for each order left out.
  EXPECT_EQ(kept, 1);
  // The rewritten file holds only what was taken.
  EXPECT_EQ(ReadCo().condition_orders.size(), 1u);
}

// A save that cannot create its new file must report failure and leave the stored text byte for
// byte as it was.
TEST_F(BookFiles, AFailingWriteLeavesTheOldFileWhole) {
  auto book = LoadBook();
  book->InsertConditionOrder(R"({"user_id":"u1","order_id":"c1","condition_list":[{"contingent_type":"market_open","exchange_id":"SHFE","instrument_id":"rb2405"}],
      "order_list":[{"exchange_id":"SHFE","instrument_id":"rb2405","volume":1,"limit_price":3600}]})",
                             session_);
  const std::string before = ReadFile(book->CurrentPath());
  ASSERT_FALSE(before.empty());
  ::chmod((root_ + "/b1").c_str(), 0500);  // no new file can be made beside it
  // Root may write to the directory in spite of the mode, so the save can succeed there and the
  // checks below are skipped for it.
  const bool root_user = ::geteuid() == 0;
  // The status is changed in memory only, so a save that did get through would make the file
  // differ from the text read before.
  book->MutableCurrent().condition_orders["c1"].status = EConditionOrderStatus::cancel;
  // The result is held in a variable so that the directory's mode is restored before it is
  // checked.
  const bool saved = book->SaveCurrent();
  ::chmod((root_ + "/b1").c_str(), 0700);
  if (!root_user) {
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(book->CurrentPath()), before);
  }
  // ReplaceFile on a path whose directory is missing fails and creates nothing.
  std::string error;
  // The directory is absent here, so this failure does not depend on permissions and is checked
  // for root as well.
  EXPECT_FALSE(ReplaceFile(root_ + "/missing/x.co", "{}", &error));
  EXPECT_FALSE(error.empty());
}

// A broker id becomes one directory name under the root, so it may not be empty, hold a separator
// or a NUL, contain two dots in a row, or name a symbolic link that leads out of the root.
TEST(ConditionOrderFiles, BrokerIdsThatLeaveTheDirectoryAreRefused) {
  // mkdtemp writes the final name into its argument, so this must be an array that can be changed
  // and not a pointer to a literal.
  char tmpl[] = "/tmp/lm_co_bid_XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  fs::create_directories(root + "/real");
  // By its characters "link" is a harmless name; it is refused only because of where it points.
  fs::create_symlink("/etc", root + "/link");
  struct Case {
    std::string bid;
    bool ok;
  };
  // The length 3 keeps the NUL and the letter after it; built from the literal alone, the string
  // would end at "a". The non-ASCII name shows that ids are not limited to ASCII.
  for (const Case& c : {Case{"b1", true}, Case{"模拟", true}, Case{"real", true}, Case{"", false}, Case{".", false},
                        Case{"..", false}, Case{"../x", false}, Case{"a/b", false}, Case{"a\\b", false},
                        Case{std::string("a\0b", 3), false}, Case{"link", false}, Case{"x..y", false}}) {
    EXPECT_EQ(IsSafeBrokerDir(root, c.bid), c.ok) << c.bid;
    EXPECT_EQ(IsSafeBrokerDir(ConditionOrderRoot(root), c.bid), c.ok) << c.bid;
    // Under a root not made yet, "link" is just a name.
    EXPECT_EQ(IsSafeBrokerDir(ConditionOrderRoot(root + "/not_made_yet"), c.bid), c.ok || c.bid == "link") << c.bid;
  }
  // remove_all deletes the symbolic link itself and does not follow it.
  fs::remove_all(root);
}

// ---- requests ----------------------------------------------------------------------------

class BookRequests : public BookFixture {
 protected:
  // The base SetUp runs first because LoadBook builds on what the fixture prepares. Each test then
  // starts with a loaded book.
  void SetUp() override {
    BookFixture::SetUp();
    book = LoadBook();
  }
  // extra is pasted in after order_list, so it has to start with its own comma. An empty
  // conditions string gives an empty condition list.
  static std::string Insert(const std::string& id, const std::string& conditions, const std::string& extra = "",
                            const std::string& user = "u1") {
    return R"({"aid":"insert_condition_order","user_id":")" + user + R"(","order_id":")" + id +
           R"(","condition_list":[)" + conditions +
           R"(],"order_list":[{"exchange_id":"SHFE","instrument_id":"rb2405","volume":1,"limit_price":3600}])" + extra +
           "}";
  }
  // to_string writes six decimals, so 3500 goes out as 3500.000000, which is still a valid JSON
  // number.
  static std::string Price(double p, const char* relation) {
    return R"({"contingent_type":"price","exchange_id":"SHFE","instrument_id":"rb2405","contingent_price":)" +
           std::to_string(p) + R"(,"price_relation":")" + relation + R"("})";
  }
  // Without a notice this returns an empty text, which equals none of the expected notices.
  std::string Last() const { return session_->notices.empty() ? "" : session_->notices.back().content; }
  std::unique_ptr<ConditionOrderUserTask> book;
};

// The cases run in order on one book, and some need the earlier ones: the second p1 is refused
// because the first was accepted. The users u1x and u are both refused, so a name must match in
// full and not just as a prefix.
TEST_F(BookRequests, InsertChecks) {
  const std::string open = R"({"contingent_type":"market_open","exchange_id":"SHFE","instrument_id":"rb2405"})";
  struct Case {
    std::string text;
    std::string notice;  // empty: accepted
  };
  // The current price is 3500, so "at least 3500" is met at once and refused, unless an AND with
  // an unmet condition holds the order back. An empty condition list passes by default, but under
  // AND it counts as all met. A price range may have equal ends, but not left above right. A GTD
  // date may be today, 20240401, but not the day before, and GTC ignores the date.
  const std::vector<Case> cases = {
      {Insert("p1", Price(3500, "G")), ""},  // strict: 3500 > 3500 is false
      {Insert("p2", Price(3500, "GE")), "条件单已被服务器拒绝,当前价格已满足设定条件,请重新设置"},
      {Insert("p3", Price(3500, "GE") + "," + Price(3600, "GE"), R"(,"conditions_logic_operator":"AND")"), ""},
      {Insert("t1", R"({"contingent_type":"time","exchange_id":"SHFE","instrument_id":"rb2405","contingent_time":)" +
                        std::to_string(LocalSeconds(2024, 4, 1, 10, 0)) + "}"),
       "条件单已被服务器拒绝,时间触发条件指定的触发时间小于当前时间"},
      {Insert("e1", ""), ""},
      {Insert("e2", "", R"(,"conditions_logic_operator":"AND")"), "条件单已被服务器拒绝,当前所有条件都已满足,请重新设置"},
      {Insert("r1", R"({"contingent_type":"price_range","exchange_id":"SHFE","instrument_id":"rb2405","contingent_price_range_left":3600,"contingent_price_range_right":3600})"), ""},
      {Insert("r2", R"({"contingent_type":"price_range","exchange_id":"SHFE","instrument_id":"rb2405","contingent_price_range_left":3601,"contingent_price_range_right":3600})"),
       "条件单已被服务器拒绝,价格区间触发条件指定的价格区间不合法"},
      {Insert("u1", R"({"contingent_type":"price","exchange_id":"SHFE","instrument_id":"zz0000","contingent_price":1})"),
       "条件单已被服务器拒绝,条件单触发条件中的合约ID不存在:SHFE.zz0000"},
      {Insert("g1", open, R"(,"time_condition_type":"GTD","GTD_date":20240401)"), ""},
      {Insert("g2", open, R"(,"time_condition_type":"GTD","GTD_date":20240331)"), "条件单已被服务器拒绝,条件单有效日期设置不合法"},
      {Insert("g3", open, R"(,"time_condition_type":"GTC","GTD_date":1)"), ""},
      // Codes outside their tables: refused, not stored with a default in their place.
      {Insert("b1", R"({"contingent_type":"9","exchange_id":"SHFE","instrument_id":"rb2405"})"),
       "条件单已被服务器拒绝,原因:下单指令中有不合法的字段值"},
      {R"({"aid":"insert_condition_order","user_id":"u1","order_id":"b2","condition_list":[)" + open +
           R"(],"order_list":[{"exchange_id":"SHFE","instrument_id":"rb2405","direction":"2","volume":1,"limit_price":3600}]})",
       "条件单已被服务器拒绝,原因:下单指令中有不合法的字段值"},
      {Insert("b3", open, R"(,"time_condition_type":"3")"), "条件单已被服务器拒绝,原因:下单指令中有不合法的字段值"},
      {Insert("b4", open, R"(,"conditions_logic_operator":"XOR")"), "条件单已被服务器拒绝,原因:下单指令中有不合法的字段值"},
      {Insert("p1", open), "条件单已被服务器拒绝,原因:单号重复"},
      {Insert("x1", open, "", "u1x"), "条件单已被服务器拒绝,原因:下单指令中的用户名错误"},
      {Insert("x2", open, "", "u"), "条件单已被服务器拒绝,原因:下单指令中的用户名错误"},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    book->InsertConditionOrder(c.text, session_);
    // A success notice is expected too, so an accepted order cannot pass on the notice of the case
    // before it unnoticed when that one was refused.
    EXPECT_EQ(Last(), c.notice.empty() ? "条件单下单成功" : c.notice);
    accepted += c.notice.empty() ? 1 : 0;
  }
  // Six cases are accepted: p1, p3, e1, r1, g1 and g3. An equal count shows that a refused request
  // leaves no order behind.
  EXPECT_EQ(static_cast<int>(book->Current().condition_orders.size()), accepted);
  // Under AND the condition already met is stored touched.
  const auto& p3 = book->Current().condition_orders.at("p3");
  // The price of 3500 meets the first condition but not the second, which asks for 3600.
  EXPECT_TRUE(p3.condition_list[0].is_touched);
  EXPECT_FALSE(p3.condition_list[1].is_touched);
  // Text that is not JSON is only logged.
  const size_t before = session_->notices.size();
  book->InsertConditionOrder("{oops", session_);
  // Text that does not parse gives the client no notice, so the count stays the same.
  EXPECT_EQ(session_->notices.size(), before);
}

TEST_F(BookRequests, LimitsCountTodayAndCancelsGiveRoomBack) {
  // The limit is set after SetUp has loaded the book and still applies, because it is looked up
  // when an order is inserted.
  g_condition_order_config.max_new_cos_per_day = 2;
  const std::string open = R"({"contingent_type":"market_open","exchange_id":"SHFE","instrument_id":"rb2405"})";
  book->InsertConditionOrder(Insert("a", open), session_);
  book->InsertConditionOrder(Insert("b", open), session_);
  book->InsertConditionOrder(Insert("c", open), session_);
  EXPECT_EQ(Last(), "条件单已被服务器拒绝,当前交易日新增条件单数量超过最大数量限制:2");
  // The cancel brings the day's count from 2 down to 1, which makes room for one more.
  book->CancelConditionOrder(R"({"user_id":"u1","order_id":"a"})", session_);
  // A refused cancel uses code 5011 as well, so the level is checked to tell that this one went
  // through.
  EXPECT_EQ(session_->notices.back().code, 5011);
  EXPECT_EQ(session_->notices.back().level, "INFO");
  // The same id c was refused above; a refusal does not use up the id, so this is no duplicate.
  book->InsertConditionOrder(Insert("c", open), session_);
  EXPECT_EQ(Last(), "条件单下单成功");
}

TEST_F(BookRequests, StatusRules) {
  const std::string open = R"({"contingent_type":"market_open","exchange_id":"SHFE","instrument_id":"rb2405"})";
  book->InsertConditionOrder(Insert("a", open), session_);
  // Sends one request and returns the code and text of the newest notice. It relies on each
  // request producing one, since otherwise it would return the notice of the request before.
  auto req = [&](const char* op, const char* id, const char* user = "u1") {
    const std::string text = std::string(R"({"user_id":")") + user + R"(","order_id":")" + id + "\"}";
    if (std::string(op) == "cancel") book->CancelConditionOrder(text, session_);
    if (std::string(op) == "pause") book->PauseConditionOrder(text, session_);
    if (std::string(op) == "resume") book->ResumeConditionOrder(text, session_);
    return std::make_pair(session_->notices.back().code, session_->notices.back().content);
  };
  using P = std::pair<int32_t, std::string>;
  // A live order cannot be resumed. The steps below depend on each other, because each one starts
  // from the status the last one left.
  EXPECT_EQ(req("resume", "a"), P(5031, "条件单恢复请求已被服务器拒绝,原因:条件单不是处于暂停状态"));
  EXPECT_EQ(req("pause", "a"), P(5020, "条件单暂停成功"));
  EXPECT_EQ(req("pause", "a"), P(5021, "条件单暂停请求已被服务器拒绝,原因:条件单已经暂停"));
  EXPECT_EQ(req("resume", "a"), P(5030, "条件单恢复成功"));
  EXPECT_EQ(req("pause", "zz"), P(5021, "条件单暂停请求已被服务器拒绝,原因:单号不存在"));
  // The wrong user name must not touch the order: the pause that follows still finds it live.
  EXPECT_EQ(req("cancel", "a", "u1x"), P(5011, "条件单撤单请求已被服务器拒绝,原因:撤单请求中的用户名错误"));
  EXPECT_EQ(req("pause", "a"), P(5020, "条件单暂停成功"));
  // A paused order can be cancelled directly, without being resumed first.
  EXPECT_EQ(req("cancel", "a"), P(5011, "条件单撤单成功"));
  // A cancelled order stays known under its id, so the reason is that it is cancelled and not that
  // the id does not exist.
  EXPECT_EQ(req("cancel", "a"), P(5011, "条件单撤单请求已被服务器拒绝,原因:条件单已撤"));
  EXPECT_EQ(req("pause", "a"), P(5021, "条件单暂停请求已被服务器拒绝,原因:条件单已撤"));
  // The cancelled order no longer counts for the day but remains in the file with its status.
  EXPECT_EQ(book->TodayCount(), 0);
  EXPECT_EQ(ReadFile(book->CurrentPath()).find("\"status\":\"cancel\"") != std::string::npos, true);
  // The switch stops the book: requests are refused until it is started again.
  book->ChangeCOSStatus(R"({"aid":"req_ccos_status"})", session_);
  EXPECT_FALSE(book->RunServer());
  book->InsertConditionOrder(Insert("b", open), session_);
  EXPECT_EQ(Last(), "条件单已被服务器拒绝,原因:条件单服务器已经暂时停止运行");
  book->ChangeCOSStatus(R"({"run_server":true})", session_);
  EXPECT_TRUE(book->RunServer());
}

TEST_F(BookRequests, HistoryQueryGoesToTheAskingSessionOnly) {
  auto other = std::make_shared<co_testing::RecordingSession>();
  // The same user has a second session under id 8, so the user name alone does not decide where a
  // reply goes.
  trade_->sessions["u1"][8] = other;
  ConditionOrder old = Order("h1", EConditionOrderStatus::touched, 20240329, ETimeConditionType::GFD);
  // Half an hour after local midnight. In a zone eight hours ahead of UTC this moment is still 28
  // March in UTC, yet the order must be found under 29 March below.
  old.insert_date_time = static_cast<int32_t>(LocalSeconds(2024, 3, 29, 0, 30));
  fs::create_directories(root_ + "/b1");
  ConditionOrderHisData his;
  his.trading_day = "20240401";
  his.his_condition_orders = {old};
  std::ofstream(root_ + "/b1/_b1_u1.coh") << ToJsonText(his);
  // The current book carries the same day as the history, so the load rolls nothing over.
  std::ofstream(root_ + "/b1/_b1_u1.co") << R"({"trading_day":"20240401"})";
  // SetUp loaded its book before these files were written, so it has to be loaded again to see
  // them.
  book = LoadBook();
  book->QryHisConditionOrder(8, R"({"user_id":"u1","action_day":20240329})");
  ASSERT_EQ(other->raw.size(), 1u);
  EXPECT_EQ(other->raw[0].rfind(R"({"aid":"rtn_his_condition_orders","user_id":"u1","action_day":20240329,"his_condition_orders":[{"order_id":"h1")", 0), 0u);
  auto found = ReplyList(other->raw[0],
                         R"({"aid":"rtn_his_condition_orders","user_id":"u1","action_day":20240329,"his_condition_orders":)");
  ASSERT_TRUE(found.IsArray() && found.Size() == 1u);
  EXPECT_STREQ(found[0]["order_id"].GetString(), "h1");
  // The user's other session gets no copy of the reply.
  EXPECT_TRUE(session_->raw.empty());
  book->QryHisConditionOrder(8, R"({"user_id":"u1","action_day":20240328})");
  // A day without orders is still answered, with an empty array, so the client is not left
  // waiting.
  EXPECT_EQ(other->raw.back(), R"({"aid":"rtn_his_condition_orders","user_id":"u1","action_day":20240328,"his_condition_orders":[]})");
  book->QryHisConditionOrder(8, R"({"user_id":"u1","action_day":0})");
  // Day 0 is not a date: the answer is a notice to the asking session and not an empty list.
  EXPECT_EQ(other->notices.back().content, "历史条件单查询请求已被服务器拒绝,原因:查询请求中的日期输入有误");
}

TEST_F(BookRequests, ChangesWaitForASessionAndAreAllPushedThen) {
  // With no session registered there is nobody to push to. The inserts are still carried out, and
  // the session passed along with them gets no order list.
  trade_->sessions.clear();
  const std::string open = R"({"contingent_type":"market_open","exchange_id":"SHFE","instrument_id":"rb2405"})";
  book->InsertConditionOrder(Insert("a", open), session_);
  book->InsertConditionOrder(Insert("b", open), session_);
  EXPECT_TRUE(session_->raw.empty());
  trade_->sessions["u1"][7] = session_;
  book->OnUserDataChange();
  // Both changes arrive in one message, not one message for each order.
  ASSERT_EQ(session_->raw.size(), 1u);
  EXPECT_NE(session_->raw[0].find("\"order_id\":\"a\""), std::string::npos);
  EXPECT_NE(session_->raw[0].find("\"order_id\":\"b\""), std::string::npos);
  // The first push cleared what was waiting, so a second call with nothing new sends nothing.
  book->OnUserDataChange();
  EXPECT_EQ(session_->raw.size(), 1u);
}

}  // namespace
}  // namespace lm
