/*
 * Pins down how enum values turn into text and back in two vocabularies: the framework's words
 * (EnumWord and EnumFromWord) and the server's name tables (GetEnumStringMap). The two disagree on
 * some values, so each is checked against literal strings and not against the other. The
 * serializer tests send a ServerRow through WriteRow and ReadRow, which share one item list in
 * DefineRow, so the names tested are those that reach the JSON text. OwnFileSerializer uses the
 * same list and differs only in also accepting numeric codes. The last test covers the display
 * names of back ends.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/enum_name_maps.h"
#include "model/model_enum.h"
#include "serialize/serializer.h"

namespace {

using namespace hwlib;

// One row of the value-to-word table. Keeping the conversion as a function that returns a string
// lets rows for many enum types sit in one vector. The vocabulary text only labels a failure; it
// does not choose the conversion.
struct WordCase {
  std::string vocabulary;  // "framework" or "server"
  std::function<std::string()> write;
  std::string expected;
};

// E is deduced from the argument, so a row names just the enumerator. The value is captured by
// copy, since the parameter is gone by the time the loop runs the row.
template <typename E>
std::function<std::string()> Framework(E value) {
  return [value] { return std::string(EnumWord(value)); };
}

// The server map's name of a value, or "(none)".
template <typename E>
std::function<std::string()> Server(int value) {
  // The parameter is an int, so E must be spelled out at the call and a row can ask for a number
  // without an entry. Server<OrderStatus>(0) finds nothing and gives "(none)", which keeps a
  // missing entry apart from an empty name.
  return [value] {
    const auto& table = GetEnumStringMap<E>();
    auto it = table.find(static_cast<E>(value));
    return it == table.end() ? std::string("(none)") : std::string(it->second);
  };
}

// Server rows are given as numbers, so they also fix the numeric codes: renumbering an enum breaks
// them even when its names stay the same.
TEST(EnumWords, ValueToWordInBothVocabularies) {
  using namespace hwlib::future;
  namespace md = hwlib::md;
  namespace sec = hwlib::security;
  // The vocabularies part in several rows: OPTION is "OPION" for the framework and "OPTION" for
  // the server, CUS_COMBINE is written with and without the underscore, and an order's COVERED
  // hedge flag has a server name but no framework word. A value without a framework word gives an
  // empty string, as BackEnd 18 does.
  const std::vector<WordCase> cases = {
      {"framework", Framework(Direction::INVALID), "INVALID"},
      {"framework", Framework(Direction::SELL), "SELL"},
      {"framework", Framework(md::ProductClass::OPTION), "OPION"},
      {"framework", Framework(md::ProductClass::CUS_COMBINE), "CUS_COMBINE"},
      {"framework", Framework(md::ExpiredType::BOTH), "BOTH"},
      {"framework", Framework(md::HasNight::NOT_SET), "NOT_SET"},
      {"framework", Framework(OrderHedgeFlag::COVERED), ""},
      {"framework", Framework(OrderHedgeFlag::HEDGE_AND_SPEC), "HEDGE_AND_SPEC"},
      {"framework", Framework(PositionHedgeType::COVERED), "COVERED"},
      {"framework", Framework(ForceCloseReason::PERSON_DELIV), "PERSION_DELIV"},
      {"framework", Framework(ForceCloseReason::OVERSEAS_GROUP_OVER_POSITION_LIMIT),
       "OVERSEAS_GROUP_OVER_POSITION_LIMIT"},
      {"framework", Framework(ExecOrderResultType::UNKNOWN), "UNKNOWN"},
      {"framework", Framework(ExecOrderResultType::INVALID), "INVALID"},
      {"framework", Framework(PriceType::ANY), "ANY"},
      {"framework", Framework(OrderVolumeCondition::ANY), "ANY"},
      {"framework", Framework(OrderTimeCondition::GFA), "GFA"},
      {"framework", Framework(Offset::CLOSE_AND_OPEN), "CLOSE_AND_OPEN"},
      {"framework", Framework(OrderStatus::INVALID), "INVALID"},
      {"framework", Framework(CombDirection::DEL_COMB), "DEL_COMB"},
      {"framework", Framework(PosiDirection::SHORT), "SHORT"},
      {"framework", Framework(ExecActionType::ABANDON), "ABANDON"},
      {"framework", Framework(ExecOrderCloseFlag::NOT_TO_CLOSE), "NOT_TO_CLOSE"},
      {"framework", Framework(SelfCloseType::RESERVE_FUTURE_POSITION), "RESERVE_FUTURE_POSITION"},
      {"framework", Framework(PasswordType::TRANSFER), "TRANSFER"},
      {"framework", Framework(ConfirmStatus::WAITING_CONFIRM), "WAITING_CONFIRM"},
      {"framework", Framework(SessionStatus::LOGINED), "LOGINED"},
      {"framework", Framework(NoticeType::HTML), "HTML"},
      {"framework", Framework(NoticeLevel::ORDINARY), "ORDINARY"},
      {"framework", Framework(PositionLockType::LOCK), "LOCK"},
      {"framework", Framework(BackEnd::LOCAL_SIM), "LOCAL_SIM"},
      {"framework", Framework(BackEnd::FEMAS2), "FEMAS2"},
      {"framework", Framework(static_cast<BackEnd>(18)), ""},
      {"framework", Framework(sec::Direction::BUY), "BUY"},
      {"framework", Framework(sec::Direction::INVALID), "INVALID"},
      {"framework", Framework(sec::PriceType::ANY), "ANY"},
      {"framework", Framework(sec::OrderStatus::ALIVE), "ALIVE"},
      {"framework", Framework(sec::BackEnd::KDP), "KDP"},
      {"framework", Framework(sec::NoticeType::MESSAGE), "MESSAGE"},
      {"framework", Framework(sec::NoticeLevel::ERROR), "ERROR"},
      {"framework", Framework(sec::SessionStatus::DISCONNECTED), "DISCONNECTED"},
      {"server", Server<Direction>(0), "ANY"},
      {"server", Server<Direction>(2), "SELL"},
      {"server", Server<Offset>(0), "ANY"},
      {"server", Server<Offset>(4), "CLOSE_YESTERDAY"},
      {"server", Server<PositionHedgeType>(0), "ANY"},
      {"server", Server<PositionHedgeType>(4), "(none)"},
      {"server", Server<PriceType>(4), "ANY"},
      {"server", Server<OrderStatus>(0), "(none)"},
      {"server", Server<OrderStatus>(2), "DEAD"},
      {"server", Server<OrderHedgeFlag>(5), "COVERED"},
      {"server", Server<OrderTimeCondition>(3), "GFD"},
      {"server", Server<OrderVolumeCondition>(2), "MIN"},
      {"server", Server<ForceCloseReason>(8), "PERSON_DELIV"},
      {"server", Server<ForceCloseReason>(10), "(none)"},
      {"server", Server<md::ProductClass>(2), "OPTION"},
      {"server", Server<md::ProductClass>(9), "CUSCOMBINE"},
      {"server", Server<PosiDirection>(1), "NET"},
      {"server", Server<ExecActionType>(3), "CLOSE"},
      {"server", Server<ExecOrderCloseFlag>(1), "AUTO_CLOSE"},
      {"server", Server<ExecOrderResultType>(1), "UN_KNOWN"},
      {"server", Server<ExecOrderResultType>(0), "(none)"},
      {"server", Server<ExecOrderResultType>(12), "NO_ENOUGH_HISTORY_TRADE"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The index runs from 0 over both vocabularies together. EXPECT, unlike ASSERT, lets one run
    // list every wrong row.
    EXPECT_EQ(cases[i].write(), cases[i].expected) << cases[i].vocabulary << " case " << i;
  }
}

// A read tells success by its return value and leaves the target alone on failure. Targets start
// at a value other than the one the tried word suggests, so an unwanted write would show.
TEST(EnumWords, FrameworkReadIsExactAndLenient) {
  using namespace hwlib::future;
  md::ProductClass pc = md::ProductClass::FUTURE;
  EXPECT_FALSE(EnumFromWord("OPTION", &pc));
  EXPECT_EQ(pc, md::ProductClass::FUTURE);
  // The reader takes the spelling the writer gives, so a value written as "OPION" comes back.
  // Changing the word on one side alone would break that round trip.
  EXPECT_TRUE(EnumFromWord("OPION", &pc));
  EXPECT_EQ(pc, md::ProductClass::OPTION);

  ForceCloseReason reason = ForceCloseReason::OTHER;
  EXPECT_FALSE(EnumFromWord("PERSON_DELIV", &reason));
  EXPECT_TRUE(EnumFromWord("PERSION_DELIV", &reason));
  // 8 is also the code under which the server table holds "PERSON_DELIV"; the value is the same
  // and just the word differs.
  EXPECT_EQ(static_cast<int>(reason), 8);

  OrderHedgeFlag flag = OrderHedgeFlag::HEDGE;
  // EnumWord gives an empty string for this flag, and reading agrees: the word is unknown here
  // too.
  EXPECT_FALSE(EnumFromWord("COVERED", &flag));
  EXPECT_EQ(flag, OrderHedgeFlag::HEDGE);

  Direction dir = Direction::SELL;
  EXPECT_FALSE(EnumFromWord("buy", &dir));
  EXPECT_EQ(dir, Direction::SELL);
  hwlib::security::Direction sdir = hwlib::security::Direction::INVALID;
  EXPECT_FALSE(EnumFromWord("buy", &sdir));
  EXPECT_TRUE(EnumFromWord("SELL", &sdir));
  // SELL is 1 in the securities enum but 2 in the futures one, as the Server<Direction>(2) row
  // shows, so a value must not be carried between them by a cast of its number.
  EXPECT_EQ(static_cast<int>(sdir), 1);
}

// Each default has a server name, so an untouched row is written wholly in names and a test
// changes just the fields it is about.
struct ServerRow {
  hwlib::future::OrderStatus status = hwlib::future::OrderStatus::ALIVE;
  hwlib::future::ExecOrderResultType result = hwlib::future::ExecOrderResultType::SUCCESS;
  hwlib::future::Direction direction = hwlib::future::Direction::SELL;
  hwlib::md::ProductClass product_class = hwlib::md::ProductClass::FUTURE;
};

// The rows' items, enum items with GetEnumStringMap tables, for either serializer below.
template <typename S>
void DefineRow(S& s, ServerRow& row) {
  // The order of these calls is the order of the keys in the expected JSON; moving one changes the
  // text WriteRow gives.
  s.AddItemEnum(row.status, "status");
  s.AddItemEnum(row.result, "result");
  s.AddItemEnum(row.direction, "direction");
  s.AddItemEnum(row.product_class, "product_class");
}

// A serializer of the server's kind.
class ServerSerializer : public brisk_serialize::Serializer<ServerSerializer> {
 public:
  // The tests call FromVar and ToVar, and this is where those get the items of a ServerRow, for
  // writing and reading alike.
  void DefineStruct(ServerRow& row) { DefineRow(*this, row); }
};

// The same rows as the server's own files read them: the codes of values the data model
// defines read back.
class OwnFileSerializer : public brisk_serialize::Serializer<OwnFileSerializer> {
 public:
  void DefineStruct(ServerRow& row) { DefineRow(*this, row); }
  // The one difference from ServerSerializer. With it a code may stand for an enum value, provided
  // IsModelEnumValue accepts it for that type; without it the same text is refused.
  template <typename T>
  static bool ReadsEnumCode(const T& code) {
    return hwlib::IsModelEnumValue(code);
  }
};

// Takes a copy, because DefineStruct binds a non-const reference and the caller's row should stay
// as it was.
std::string WriteRow(ServerRow row) {
  ServerSerializer s;
  s.FromVar(row);
  std::string text;
  s.ToString(&text);
  return text;
}

// False when the text does not parse or an item cannot be converted; ToVar is not tried after a
// failed parse.
bool ReadRow(const std::string& text, ServerRow* row) {
  ServerSerializer s;
  return s.FromString(text.c_str()) && s.ToVar(*row);
}

TEST(EnumNameMaps, ServerNamesAreStrict) {
  ServerRow row;
  EXPECT_EQ(WriteRow(row),
            R"({"status":"ALIVE","result":"SUCCESS","direction":"SELL","product_class":"FUTURE"})");
  // For a direction, INVALID has the server name "ANY", so it is written as a name and not as a
  // code.
  row.direction = hwlib::future::Direction::INVALID;
  row.product_class = hwlib::md::ProductClass::OPTION;
  EXPECT_EQ(WriteRow(row),
            R"({"status":"ALIVE","result":"SUCCESS","direction":"ANY","product_class":"OPTION"})");
  ServerRow read;
  // Status and result are absent from this text and the read still succeeds, so a missing item is
  // no error.
  EXPECT_TRUE(ReadRow(R"({"direction":"BUY","product_class":"CUSCOMBINE"})", &read));
  EXPECT_EQ(read.direction, hwlib::future::Direction::BUY);
  EXPECT_EQ(read.product_class, hwlib::md::ProductClass::CUS_COMBINE);
  EXPECT_FALSE(ReadRow(R"({"direction":"buy"})", &read));
  EXPECT_FALSE(ReadRow(R"({"product_class":"OPION"})", &read));
  // "INVALID" is the enumerator's name but not its server name, so it is refused.
  EXPECT_FALSE(ReadRow(R"({"direction":"INVALID"})", &read));
  // Equal addresses show that there is one shared table per enum type, not a new one for each
  // call.
  EXPECT_EQ(&GetEnumStringMap<hwlib::future::Direction>(),
            &GetEnumStringMap<hwlib::future::Direction>());
}

// Values the server's tables cannot name are written as their codes; the server's own files
// read back those the data model defines, text from outside none of them.
TEST(EnumNameMaps, UnnamedValuesSurviveWriteAndReadInOwnFilesOnly) {
  ServerRow row;
  // Unlike the Direction table, those for OrderStatus and ExecOrderResultType have no entry for
  // INVALID, so both fields go out as codes.
  row.status = hwlib::future::OrderStatus::INVALID;
  row.result = hwlib::future::ExecOrderResultType::INVALID;
  std::string text = WriteRow(row);
  ServerRow read;
  EXPECT_FALSE(ReadRow(text, &read)) << text;
  OwnFileSerializer own;
  ASSERT_TRUE(own.FromString(text.c_str()));
  ASSERT_TRUE(own.ToVar(read)) << text;
  // A new ServerRow holds ALIVE and SUCCESS, so finding INVALID in both fields proves that the
  // codes were read.
  EXPECT_EQ(read.status, hwlib::future::OrderStatus::INVALID);
  EXPECT_EQ(read.result, hwlib::future::ExecOrderResultType::INVALID);
  // A code the data model does not define stays refused there too.
  ASSERT_TRUE(own.FromString(R"({"status":"3"})"));
  // The text parses; the refusal comes in ToVar, where the code is checked against the enum.
  EXPECT_FALSE(own.ToVar(read));
}

TEST(BackendNames, DisplayNames) {
  using hwlib::future::BackEnd;
  using hwlib::future::GetBackendChineseName;
  EXPECT_EQ(GetBackendChineseName(BackEnd::KDP), "中继");
  EXPECT_EQ(GetBackendChineseName(BackEnd::TAP), "易盛 v9");
  EXPECT_EQ(GetBackendChineseName(BackEnd::INVALID), "无效");
  EXPECT_EQ(GetBackendChineseName(BackEnd::CTP_SOPT), "CTP 股指期权");
  // A number without a display name gives an empty text, whereas INVALID has a name of its own.
  EXPECT_EQ(GetBackendChineseName(static_cast<BackEnd>(18)), "");
}

}  // namespace
