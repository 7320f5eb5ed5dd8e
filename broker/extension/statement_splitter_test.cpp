#include "extension/statement_splitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace hwlib::extension {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr std::string_view kMark = "\xEF\xBB\xBF";

// Writing the sections of a parse and reading the text again gives the same titles, cells and
// rows, all sound; no title or key begins with a byte-order mark.
void ExpectReadsBack(const std::string& text, const std::string& name) {
  const auto parsed = SettlementParser::Parse(text);
  const auto back = SettlementParser::Parse(SettlementParser::Write(SettlementParser::Sections(parsed)));
  EXPECT_EQ(back.size(), parsed.size()) << name;
  for (const auto& [title, s] : parsed) {
    EXPECT_NE(title.substr(0, kMark.size()), kMark) << name;
    for (const auto& key : s.titles) EXPECT_TRUE(!s.pairs || key.substr(0, kMark.size()) != kMark) << name;
    auto it = back.find(title);
    ASSERT_NE(it, back.end()) << name << ": " << title;
    EXPECT_EQ(it->second.titles, s.titles) << name << ": " << title;
    EXPECT_EQ(it->second.rows, s.rows) << name << ": " << title;
    EXPECT_TRUE(it->second.problems.empty()) << name << ": " << title;
  }
}

TEST(SettlementSplitter, ReadsPairsTablesAndSkipsRulesAndTotals) {
  const std::string text =
      "\xEF\xBB\xBF"
      "  交易结算单  \r\n"
      "客户号 Client ID：0001234     日期 Date:20261217\r\n"
      "客户名称：张三\r\n"
      "\r\n"
      "成交记录\r\n"
      "+-------+------+\r\n"
      "| 成交序号 | 手数 |\r\n"
      "|-------|------|\r\n"
      "|  11 |  2 |\r\n"
      "| 12  | 3\r\n"
      "| 合计 | 5 |\r\n"
      "|共2条| |\r\n"
      "\r\n"
      "注意  这一行不是标题\r\n"
      "持仓明细\r\n"
      "\r\n"
      "| 合约 |\r\n"
      "| rb2605 |\r\n";
  auto sections = SettlementParser::Parse(text);
  ASSERT_EQ(sections.size(), 3u);
  const auto& head = sections.at("交易结算单");
  EXPECT_EQ(head.titles, (std::vector<std::string>{"客户号 Client ID", "日期 Date", "客户名称"}));
  EXPECT_EQ(head.rows, (Rows{{"0001234", "20261217", "张三"}}));
  EXPECT_TRUE(head.problems.empty());
  const auto& trades = sections.at("成交记录");
  EXPECT_EQ(trades.titles, (std::vector<std::string>{"成交序号", "手数"}));
  EXPECT_EQ(trades.rows, (Rows{{"11", "2"}, {"12", "3"}}));
  EXPECT_TRUE(trades.problems.empty());
  // A blank line between title and header does not end the section.
  EXPECT_EQ(sections.at("持仓明细").rows, (Rows{{"rb2605"}}));
}

// Each case: text, section, whether it is bad, its rows.
struct Case {
  const char* name;
  std::string text;
  std::string section;
  bool bad;
  Rows rows;
};

TEST(SettlementSplitter, MarksSectionsBad) {
  const std::vector<Case> cases = {
      {"short row", "成交记录\n|a|b|\n|1|\n|2|3|\n", "成交记录", true, {{"2", "3"}}},
      {"long row", "成交记录\n|a|b|\n|1|2|3|\n", "成交记录", true, {}},
      {"row after blank", "成交记录\n|a|\n|1|\n\n|2|\n", "成交记录", true, {{"1"}}},
      {"title twice", "成交记录\n|a|\n|1|\n成交记录\n|a|\n|2|\n", "成交记录", true, {{"1"}}},
      {"table in pairs", "资金状况\n保证金：1\n|a|\n|1|\n", "资金状况", true, {{"1"}}},
      {"empty cells keep count", "成交记录\n|a|b|\n| | |\n", "成交记录", false, {{"", ""}}},
      {"LF only, no final break", "出入金明细\n|入金|\n|5|", "出入金明细", false, {{"5"}}},
  };
  for (const auto& c : cases) {
    auto sections = SettlementParser::Parse(c.text);
    ASSERT_TRUE(sections.count(c.section)) << c.name;
    const auto& s = sections.at(c.section);
    EXPECT_EQ(!s.problems.empty(), c.bad) << c.name;
    EXPECT_EQ(s.rows, c.rows) << c.name;
  }
}

// Statements whose text the writer used to give back otherwise than it was read.
TEST(SettlementSplitter, HostileTextReadsBack) {
  struct Hostile {
    const char* name;
    std::string text;
    std::vector<std::string> sections;  // titles read, in byte order
  };
  const std::vector<Hostile> cases = {
      {"mark alone on a later line", "注意  事项\n\xEF\xBB\xBF\n", {}},
      {"two marks at the start", "\xEF\xBB\xBF\xEF\xBB\xBF \xEF\xBB\xBF成交记录\n|a|\n|1|\n", {"成交记录"}},
      {"mark before a later title", "注意  事项\n\xEF\xBB\xBF成交记录\n|a|\n|1|\n", {"成交记录"}},
      {"mark before a later key", "交易结算单\n客户号：1  \xEF\xBB\xBF 日期：2\n", {"交易结算单"}},
      {"keys all empty", "资金状况\n：1  :2\n", {"资金状况"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> titles;
    for (const auto& s : SettlementParser::Sections(SettlementParser::Parse(c.text))) titles.push_back(s.title);
    EXPECT_EQ(titles, c.sections) << c.name;
    ExpectReadsBack(c.text, c.name);
  }
  const auto head = SettlementParser::Parse(cases[3].text).at("交易结算单");
  EXPECT_EQ(head.titles, (std::vector<std::string>{"客户号", "日期"}));
  EXPECT_TRUE(SettlementParser::Parse(cases[4].text).at("资金状况").rows.empty());
}

TEST(SettlementSplitter, NoStatementGivesNoHeaderSection) {
  for (const std::string text : {"", "\n\n", "hello world", "| a | b |\n| 1 | 2 |", "key: value", "\xEF\xBB\xBF"}) {
    EXPECT_FALSE(SettlementParser::Parse(text).count("交易结算单")) << text;
  }
}

TEST(SettlementSplitter, WriterTextReadsBack) {
  std::vector<StatementSection> sections(3);
  sections[0].title = "交易结算单";
  sections[0].as_pairs = true;
  sections[0].content.titles = {"客户号", "日期", "备注"};
  sections[0].content.rows = {{"8001", "20261217", ""}};
  sections[1].title = "成交记录";
  sections[1].content.titles = {"成交序号", "合约", "手数"};
  sections[1].content.rows = {{"01", "rb2605", "1"}, {"02", "rb 2605", "3"}};
  sections[2].title = "持仓明细";
  sections[2].content.titles = {"合约"};
  const std::string text = SettlementParser::Write(sections);
  auto back = SettlementParser::Parse(text);
  ASSERT_EQ(back.size(), 3u);
  for (const auto& s : sections) {
    const auto& got = back.at(s.title);
    EXPECT_EQ(got.titles, s.content.titles) << s.title;
    EXPECT_EQ(got.rows, s.content.rows) << s.title;
    EXPECT_TRUE(got.problems.empty()) << s.title;
  }
}

// Random bytes and random splices of a statement never crash, keep every row's cell count
// equal to its header's, and read back from what the writer makes of them.
TEST(SettlementSplitter, RandomTextIsSafe) {
  std::mt19937 rng(20261217);
  const std::string pieces[] = {"|", "：", ":", "\n", "\r\n", "  ", " ", "合计", "共", "-", "=", "+",
                                "交易结算单", "成交记录", "客户号", "\xEF\xBB\xBF", "\xE3\x80\x80", "\xE3", "1",
                                "a", "\t", "\xFF"};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = static_cast<int>(rng() % 200);
    for (int j = 0; j < n; ++j) {
      if (rng() % 5 == 0) {
        text += static_cast<char>(rng() % 256);
      } else {
        text += pieces[rng() % std::size(pieces)];
      }
    }
    for (const auto& [title, s] : SettlementParser::Parse(text)) {
      bool pairs = s.rows.size() == 1 && s.rows[0].size() == s.titles.size();
      for (const auto& row : s.rows) EXPECT_TRUE(pairs || row.size() == s.titles.size()) << text;
    }
    ExpectReadsBack(text, text);
  }
}

}  // namespace
}  // namespace hwlib::extension
