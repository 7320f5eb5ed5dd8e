// Test helpers: statements written with the splitter's writer, from plain rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "extension/statement_splitter.h"

namespace lm::testing {

using Row = std::vector<std::string>;

// A statement of one backend account and day; sections are added in order and written by
// Text(). The funds section holds every value the parser needs (zeros unless set).
class StatementText {
 public:
  StatementText(const std::string& user_key, const std::string& day) {
    Pairs("交易结算单", {"客户号 Client ID", "客户名称", "日期 Date"}, {user_key, "测试", day});
  }

  StatementText& Pairs(const std::string& title, const Row& keys, const Row& values) {
    hwlib::extension::StatementSection s;
    s.title = title;
    s.as_pairs = true;
    s.content.titles = keys;
    s.content.rows = {values};
    sections_.push_back(std::move(s));
    return *this;
  }
  StatementText& Table(const std::string& title, const Row& titles, const std::vector<Row>& rows) {
    hwlib::extension::StatementSection s;
    s.title = title;
    s.content.titles = titles;
    s.content.rows = rows;
    sections_.push_back(std::move(s));
    return *this;
  }
  // The funds section with commission and balance set, the other values 0.
  StatementText& Funds(const std::string& commission = "0", const std::string& balance = "0") {
    return FundsWith({{"手续费", commission}, {"期末结存", balance}, {"客户权益", balance}, {"可用资金", balance}});
  }
  // The funds section with the values of the keys named (by their first word) set, the others 0.
  StatementText& FundsWith(const std::vector<std::pair<std::string, std::string>>& set) {
    const Row keys = {"期初结存 Balance b/f", "出入金", "平仓盈亏", "持仓盯市盈亏", "手续费", "期末结存", "客户权益",
                      "保证金", "可用资金", "风险度", "权利金收入", "权利金支出", "多头期权市值", "空头期权市值"};
    Row values(keys.size(), "0");
    for (const auto& [key, value] : set) {
      for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].compare(0, key.size(), key) == 0) values[i] = value;
      }
    }
    return Pairs("资金状况", keys, values);
  }
  // Positions: exchange, instrument, settlement price, hedge, side, open price, float profit,
  // marked profit, margin, volume.
  StatementText& Positions(const std::vector<Row>& rows) {
    return Table("持仓明细",
                 {"交易所", "合约", "结算价", "投/保", "买/卖", "开仓价", "浮动盈亏", "盯市盈亏", "保证金", "持仓量"},
                 rows);
  }
  // Trades: id, exchange, instrument, side, offset, volume, price, commission, close profit.
  StatementText& Trades(const std::vector<Row>& rows) {
    return Table("成交记录",
                 {"成交日期", "交易所", "品种", "合约", "买/卖", "投/保", "成交价", "手数", "成交额", "开平",
                  "手续费", "平仓盈亏", "权利金收支", "成交序号"},
                 Expand(rows));
  }
  // Exercises: delivery date, account, exchange, option, hedge, side, exercised or not,
  // lots, price, amount, profit, commission.
  StatementText& Exercises(const std::vector<Row>& rows) {
    return Table("行权明细",
                 {"交割日期", "资金账号", "交易所", "合约", "投/保", "买/卖", "是否行权", "行权数量", "行权价格",
                  "行权金额", "行权盈亏", "行权手续费"},
                 rows);
  }
  std::string Text() const { return hwlib::extension::SettlementParser::Write(sections_); }

 private:
  static std::vector<Row> Expand(const std::vector<Row>& rows) {
    std::vector<Row> out;
    for (const auto& r : rows) {
      // r: id, exchange, instrument, side, offset, volume, price, commission, close profit
      out.push_back({"20261217", r[1], "x", r[2], r[3], "投机", r[6], r[5], "0", r[4], r[7], r[8], "0", r[0]});
    }
    return out;
  }

  std::vector<hwlib::extension::StatementSection> sections_;
};

}  // namespace lm::testing
