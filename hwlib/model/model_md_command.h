// Market-data commands carried out by the trading client's market-data side.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/command.h"
#include "model/model_enum.h"

namespace hwlib {

// Compact JSON text of a market-data command; instantiated per command in model_md_json.cpp.
template <typename T>
std::string MdCommandToJson(T& command);

// Fixes a command's aid and writes it as JSON.
template <typename T, int32_t kAid>
class CommandT : public UserCommand {
 public:
  static constexpr int32_t kCommandAid = kAid;
  CommandT() {
    aid = kAid;
    time_out_interval = 10000;
  }
  std::string ToJson() override { return MdCommandToJson(static_cast<T&>(*this)); }
};

}  // namespace hwlib

namespace hwlib::md {

// Structures without an aid of their own in this system carry aid 0.
inline constexpr int32_t kNoAid = 0;

struct GenerateInsTable : CommandT<GenerateInsTable, 20008> {
  int32_t start_year = 2021;
};

struct SubscribeObjectInfo : CommandT<SubscribeObjectInfo, 20001> {
  std::string subscribe_id;
  std::vector<md::ProductClass> product_class_filter;
  std::vector<std::string> instrument_id;
  std::vector<std::string> exchange_id;
  std::vector<std::string> product_id;
  ExpiredType expired_type = ExpiredType::BOTH;
  HasNight has_night = HasNight::NOT_SET;
  std::shared_ptr<GenerateInsTable> local_ins_generator;
};

struct MockQuote : CommandT<MockQuote, 20009> {
  std::string subscribe_id;
  std::string symbol;  // "<exchange_id>.<instrument_id>"; not in JSON
  double last_price = 0.0;
  double ask_price = 0.0;
  double bid_price = 0.0;
  int32_t ask_volume = 1;
  int32_t bid_volume = 1;
  double price_adjust = 0.0;
};

struct SubscribeOptionsByUnderlyingSymbol : CommandT<SubscribeOptionsByUnderlyingSymbol, kNoAid> {
  std::string subscribe_id;
  std::vector<std::string> underlying_symbol;
};

struct SubscribeChartLatest : CommandT<SubscribeChartLatest, kNoAid> {
  std::string chart_id;
  std::vector<std::string> symbol_list;
  int64_t dur_nano = 0;
  int32_t view_width = 0;
};

struct SubscribeChartLeft : CommandT<SubscribeChartLeft, kNoAid> {
  std::string chart_id;
  std::vector<std::string> symbol_list;
  int64_t dur_nano = 0;
  int32_t view_width = 0;
  int32_t left_kline_id = 0;
};

struct SubscribeChartFocus : CommandT<SubscribeChartFocus, kNoAid> {
  std::string chart_id;
  std::vector<std::string> symbol_list;
  int64_t dur_nano = 0;
  int32_t view_width = 0;
  int64_t focus_datetime = 0;
  int32_t focus_position = 0;
};

struct SubscribeChartDay : CommandT<SubscribeChartDay, kNoAid> {
  std::string chart_id;
  std::vector<std::string> symbol_list;
  int64_t dur_nano = 0;
  int64_t trading_day_start = 0;
  int64_t trading_day_count = 0;
};

struct SubscribeComboChart : CommandT<SubscribeComboChart, kNoAid> {
  std::string chart_id;
  std::string comb_key;
  std::map<std::string, double> weight;
  int64_t dur_nano = 0;
  int32_t view_width = 0;  // > 0: a view width; otherwise the trading-day range applies
  int64_t trading_day_start = 0;
  int64_t trading_day_count = 0;
};

struct SubscribeComboChartLeft : CommandT<SubscribeComboChartLeft, kNoAid> {
  std::string chart_id;
  std::string comb_key;
  std::map<std::string, double> weight;
  int64_t dur_nano = 0;
  int32_t view_width = 0;
  int32_t left_kline_id = 0;
};

struct SubscribeComboChartFocus : CommandT<SubscribeComboChartFocus, kNoAid> {
  std::string chart_id;
  std::string comb_key;
  std::map<std::string, double> weight;
  int64_t dur_nano = 0;
  int32_t view_width = 0;
  int64_t focus_datetime = 0;
  int32_t focus_position = 0;
};

struct CusCombineParam {
  int32_t ratio = 0;
  future::PositionHedgeType hedge_type = future::PositionHedgeType::INVALID;
};

struct SubscribeComboInstrument : CommandT<SubscribeComboInstrument, kNoAid> {
  std::map<std::string, std::map<std::string, double>> combo_infos;
  std::map<std::string, std::map<std::string, CusCombineParam>> combo_params;
};

// Same form as SubscribeComboInstrument.
struct SubscribeComboQuote : SubscribeComboInstrument {};

}  // namespace hwlib::md
