/*
 * Pins the protocol tables row by row and checks that lookups refuse what a table does not hold.
 * The first test flattens each table into code and word pairs and compares it with a literal list,
 * so a changed word, an extra row or a renumbered enum value shows up. The second runs FindValue
 * and FindWord on hits and misses and checks that a miss leaves the output untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kdp/kdp_words.h"

namespace hwlib::future::kdp {
namespace {

// Turns a table into plain pairs so that tables of different enums fit one Case type. The word
// becomes a std::string because comparing const char* would compare addresses instead of text.
template <typename E>
std::vector<std::pair<int, std::string>> Flatten(const EnumWords<E>& words) {
  std::vector<std::pair<int, std::string>> out;
  // A std::map is walked in ascending key order, so the expected lists must be written in
  // ascending code order, whatever the order of rows in the table's source.
  for (const auto& [code, word] : words) out.emplace_back(static_cast<int>(code), word);
  return out;
}

TEST(KdpEnumWordsTest, EveryTableHasExactlyTheProtocolWords) {
  using W = std::vector<std::pair<int, std::string>>;
  // The two peers spell the last exercise result differently.
  const W client_results = {{0, "INVALID"},
                             {1, "UNKNOWN"},
                             {2, "NOEXEC"},
                             {3, "CANCELED"},
                             {4, "SUCCESS"},
                             {5, "NOPOSITION"},
                             {6, "NODEPOSIT"},
                             {7, "NOPARTICIPANT"},
                             {8, "NOCLIENT"},
                             {9, "NOINSTRUMENT"},
                             {10, "NORIGHT"},
                             {11, "INVALIDVOLUME"},
                             {12, "NOENOUGHISTORYTRADE"}};
  // Copies the client list and replaces its last row, code 12, so the test also proves that the
  // two result tables agree in the other twelve rows.
  W trade_server_results = client_results;
  trade_server_results.back().second = "NOENOUGHHISTORYTRADE";
  // One entry per accessor. Nothing links this list to the header, so a new table is checked only
  // after an entry is added here. The numbers are the enum's underlying values; NoticeLevel, for
  // one, goes 0, 2, 3.
  struct Case {
    const char* name;
    W actual;
    W expected;
  } cases[] = {
      {"Direction", Flatten(DirectionWords()), {{0, "INVALID"}, {1, "BUY"}, {2, "SELL"}}},
      {"Offset order",
       Flatten(OrderOffsetWords()),
       {{0, "INVALID"}, {1, "OPEN"}, {2, "CLOSE"}, {3, "CLOSETODAY"}, {4, "CLOSEYESTERDAY"}}},
      {"Offset exercise",
       Flatten(ExecOffsetWords()),
       {{0, "INVALID"},
        {1, "OPEN"},
        {2, "CLOSE"},
        {3, "CLOSETODAY"},
        {4, "CLOSEYESTERDAY"},
        {5, "OPENANDCLOSE"},
        {6, "CLOSEANDOPEN"}}},
      {"PriceType",
       Flatten(PriceTypeWords()),
       {{0, "INVALID"}, {1, "LIMIT"}, {2, "BEST"}, {3, "FIVELEVEL"}, {4, "ANY"}}},
      {"OrderVolumeCondition",
       Flatten(VolumeConditionWords()),
       {{0, "INVALID"}, {1, "ANY"}, {2, "MIN"}, {3, "ALL"}}},
      {"OrderTimeCondition",
       Flatten(TimeConditionWords()),
       {{0, "INVALID"}, {1, "IOC"}, {2, "GFS"}, {3, "GFD"}, {4, "GTD"}, {5, "GTC"}, {6, "GFA"}}},
      {"OrderStatus", Flatten(OrderStatusWords()), {{0, "INVALID"}, {1, "ALIVE"}, {2, "FINISHED"}}},
      {"OrderHedgeFlag order",
       Flatten(OrderHedgeFlagWords()),
       {{0, "INVALID"}, {1, "SPECULATION"}, {2, "ARBITRAGE"}, {3, "HEDGE"}, {4, "MARKETMAKER"}}},
      {"OrderHedgeFlag exercise",
       Flatten(ExecHedgeFlagWords()),
       {{0, "INVALID"},
        {1, "SPECULATION"},
        {2, "ARBITRAGE"},
        {3, "HEDGE"},
        {4, "MARKETMAKER"},
        {5, "COVERED"},
        {6, "SPECANDHEDGE"},
        {7, "HEDGEANDSPEC"}}},
      {"PosiDirection", Flatten(PosiDirectionWords()), {{0, "INVALID"}, {1, "NET"}, {2, "LONG"}, {3, "SHORT"}}},
      {"ExecActionType",
       Flatten(ExecActionTypeWords()),
       {{0, "INVALID"}, {1, "EXEC"}, {2, "ABANDON"}, {3, "CLOSE"}}},
      {"ExecOrderCloseFlag",
       Flatten(ExecCloseFlagWords()),
       {{0, "INVALID"}, {1, "AUTOCLOSE"}, {2, "NOTTOCLOSE"}}},
      {"ExecOrderResultType", Flatten(ExecResultWords()), client_results},
      {"ExecOrderResultType trade server", Flatten(TradeServerExecResultWords()), trade_server_results},
      {"PasswordType", Flatten(PasswordTypeWords()), {{1, "TRADE"}, {2, "TRANSFER"}}},
      {"NoticeLevel", Flatten(NoticeLevelWords()), {{0, "INFO"}, {2, "WARNING"}, {3, "ERROR"}}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every table that differs,
  // by its name.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(KdpEnumWordsTest, LookupsTakeOnlyTheTablesWords) {
  // A word of another table, another case or a code is refused and leaves the value as it was.
  for (const char* text : {"buy", "BUY ", "", "1", "OPENANDCLOSE"}) {
    // Set anew for each text, and to CLOSE rather than INVALID, so that a lookup which reset its
    // output on a miss would be caught.
    Offset offset = Offset::CLOSE;
    EXPECT_FALSE(FindValue(OrderOffsetWords(), std::string_view(text), &offset)) << text;
    EXPECT_EQ(offset, Offset::CLOSE) << text;
  }
  Offset offset = Offset::INVALID;
  // The same text that the order table refused above is accepted by the exercise table.
  EXPECT_TRUE(FindValue(ExecOffsetWords(), "OPENANDCLOSE", &offset));
  EXPECT_EQ(offset, Offset::OPEN_AND_CLOSE);

  const char* word = "unchanged";
  // Two misses come before the hit, with the pointer checked in between: once a lookup succeeds,
  // "unchanged" is gone and could prove nothing.
  EXPECT_FALSE(FindWord(OrderOffsetWords(), Offset::OPEN_AND_CLOSE, &word));
  EXPECT_STREQ(word, "unchanged");
  EXPECT_FALSE(FindWord(PasswordTypeWords(), PasswordType::INVALID, &word));
  EXPECT_TRUE(FindWord(OrderStatusWords(), OrderStatus::DEAD, &word));
  // EXPECT_STREQ compares the characters, so the check does not depend on where the literal is
  // stored.
  EXPECT_STREQ(word, "FINISHED");
}

}  // namespace
}  // namespace hwlib::future::kdp
