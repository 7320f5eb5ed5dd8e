/*
 * Each function turns an enum value into its Chinese display text through its own constant table,
 * and they all share one lookup. The tables are built on first use and only read afterwards. A
 * missing key is the normal way to say that a value has no text.
 */
#include "data_view/enum_texts.h"

#include <cstdint>
#include <map>
#include <type_traits>

namespace lm {

namespace {

using TextTable = std::map<int8_t, const char*>;

template <typename Enum>
std::string Lookup(const TextTable& table, Enum value) {
  // find leaves the table unchanged on a miss, where operator[] would insert an entry. Table texts
  // must not be null, since a std::string is built from the pointer.
  auto it = table.find(static_cast<int8_t>(static_cast<std::underlying_type_t<Enum>>(value)));
  return it == table.end() ? std::string() : std::string(it->second);
}

}  // namespace

std::string OrderHedgeToString(const hwlib::future::OrderHedgeFlag& value) {
  // 5 has no entry and so gives an empty string.
  static const TextTable kTexts = {{0, "无效"}, {1, "投机"}, {2, "套利"}, {3, "保值"}, {4, "做市"},
                                   {6, "前腿投机, 后腿保值"}, {7, "前腿保值, 后腿投机"}};
  return Lookup(kTexts, value);
}

std::string PositionHedgeToString(const hwlib::future::PositionHedgeType& value) {
  // These texts also end the position row keys, as in "u1|0|SHFE.rb2301|多头|投机", so changing one
  // changes the keys. Unlike the order table, 0 has no text here.
  static const TextTable kTexts = {{1, "投机"}, {2, "套利"}, {3, "保值"}};
  return Lookup(kTexts, value);
}

std::string ForceCloseReasonToString(const hwlib::future::ForceCloseReason& value) {
  static const TextTable kTexts = {{1, "非强平"},         {2, "资金不足"}, {3, "客户超仓"},
                                   {4, "会员超仓"},       {5, "持仓非整数倍"}, {6, "违规"},
                                   {7, "其它"},           {8, "自然人临近交割"}, {9, "客户套保超仓"}};
  return Lookup(kTexts, value);
}

std::string OrderStatusToString(const hwlib::future::OrderStatus& value) {
  static const TextTable kTexts = {{0, "无效"}, {1, "未完成"}, {2, "已完成"}};
  return Lookup(kTexts, value);
}

std::string OrderTimeConditionToString(const hwlib::future::OrderTimeCondition& value) {
  // The text for 1 contains a full-width comma, while the two-leg texts of hedge and offset use an
  // ASCII comma and a space. Comparisons are exact, so keep each as it is.
  static const TextTable kTexts = {{0, "无效"},     {1, "立即完成，否则撤销"}, {2, "本节有效"}, {3, "当日有效"},
                                   {4, "指定日期前有效"}, {5, "撤销前有效"},         {6, "集合竞价有效"}};
  return Lookup(kTexts, value);
}

std::string OrderVolumeConditionToString(const hwlib::future::OrderVolumeCondition& value) {
  static const TextTable kTexts = {{0, "无效"}, {1, "任意数量成交"}, {2, "指定最小数量成交"}, {3, "全部数量成交"}};
  return Lookup(kTexts, value);
}

std::string PriceTypeToString(const hwlib::future::PriceType& value) {
  static const TextTable kTexts = {{0, "无效"}, {1, "限价"}, {2, "最优价"}, {3, "五档价"}, {4, "任意价"}};
  return Lookup(kTexts, value);
}

std::string OffsetToString(const hwlib::future::Offset& value) {
  static const TextTable kTexts = {{0, "无效"}, {1, "开仓"}, {2, "平仓"}, {3, "平今"}, {4, "平昨"},
                                   {5, "前腿开仓, 后腿平仓"}, {6, "前腿平仓, 后腿开仓"}};
  return Lookup(kTexts, value);
}

std::string PositionDirectionToString(const hwlib::future::Direction& value) {
  // Same enum as the order side but different words: 1 is 多头 here and 买 there. This text is part
  // of the position row key too.
  static const TextTable kTexts = {{0, "无效"}, {1, "多头"}, {2, "空头"}};
  return Lookup(kTexts, value);
}

std::string OrderDirectionToString(const hwlib::future::Direction& value) {
  static const TextTable kTexts = {{0, "无效"}, {1, "买"}, {2, "卖"}};
  return Lookup(kTexts, value);
}

}  // namespace lm
