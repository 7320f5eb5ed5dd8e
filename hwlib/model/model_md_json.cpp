#include "model/model_md_json.h"

namespace hwlib {

template <typename T>
std::string MdCommandToJson(T& command) {
  CommandSerializer serializer;
  serializer.FromVar(command);
  std::string text;
  serializer.ToString(&text);
  return text;
}

template std::string MdCommandToJson<md::GenerateInsTable>(md::GenerateInsTable&);
template std::string MdCommandToJson<md::SubscribeObjectInfo>(md::SubscribeObjectInfo&);
template std::string MdCommandToJson<md::MockQuote>(md::MockQuote&);
template std::string MdCommandToJson<md::SubscribeOptionsByUnderlyingSymbol>(
    md::SubscribeOptionsByUnderlyingSymbol&);
template std::string MdCommandToJson<md::SubscribeChartLatest>(md::SubscribeChartLatest&);
template std::string MdCommandToJson<md::SubscribeChartLeft>(md::SubscribeChartLeft&);
template std::string MdCommandToJson<md::SubscribeChartFocus>(md::SubscribeChartFocus&);
template std::string MdCommandToJson<md::SubscribeChartDay>(md::SubscribeChartDay&);
template std::string MdCommandToJson<md::SubscribeComboChart>(md::SubscribeComboChart&);
template std::string MdCommandToJson<md::SubscribeComboChartLeft>(md::SubscribeComboChartLeft&);
template std::string MdCommandToJson<md::SubscribeComboChartFocus>(md::SubscribeComboChartFocus&);
template std::string MdCommandToJson<md::SubscribeComboInstrument>(md::SubscribeComboInstrument&);

}  // namespace hwlib

namespace brisk_serialize {

using hwlib::CommandSerializer;
using namespace hwlib::md;

#define ITEM(member) s->AddItem(c.member, #member)

void DefineStruct(CommandSerializer* s, GenerateInsTable& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(start_year);
}

void DefineStruct(CommandSerializer* s, SubscribeObjectInfo& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(subscribe_id);
  ITEM(product_class_filter);
  ITEM(instrument_id);
  ITEM(exchange_id);
  ITEM(product_id);
  ITEM(expired_type);
  ITEM(has_night);
  ITEM(local_ins_generator);
}

void DefineStruct(CommandSerializer* s, MockQuote& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(subscribe_id);
  ITEM(last_price);
  ITEM(ask_price);
  ITEM(bid_price);
  ITEM(price_adjust);
  ITEM(ask_volume);
  ITEM(bid_volume);
}

void DefineStruct(CommandSerializer* s, SubscribeOptionsByUnderlyingSymbol& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(subscribe_id);
  ITEM(underlying_symbol);
}

void DefineStruct(CommandSerializer* s, SubscribeChartLatest& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(symbol_list);
  ITEM(chart_id);
  ITEM(dur_nano);
  ITEM(view_width);
}

void DefineStruct(CommandSerializer* s, SubscribeChartLeft& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(symbol_list);
  ITEM(chart_id);
  ITEM(dur_nano);
  ITEM(view_width);
  ITEM(left_kline_id);
}

void DefineStruct(CommandSerializer* s, SubscribeChartFocus& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(symbol_list);
  ITEM(chart_id);
  ITEM(dur_nano);
  ITEM(view_width);
  ITEM(focus_datetime);
  ITEM(focus_position);
}

void DefineStruct(CommandSerializer* s, SubscribeChartDay& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(symbol_list);
  ITEM(chart_id);
  ITEM(dur_nano);
  ITEM(trading_day_start);
  ITEM(trading_day_count);
}

void DefineStruct(CommandSerializer* s, SubscribeComboChart& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(chart_id);
  ITEM(comb_key);
  ITEM(weight);
  ITEM(dur_nano);
  // The width held before reading decides which form applies.
  if (c.view_width > 0) {
    ITEM(view_width);
  } else {
    ITEM(trading_day_start);
    ITEM(trading_day_count);
  }
}

void DefineStruct(CommandSerializer* s, SubscribeComboChartLeft& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(chart_id);
  ITEM(comb_key);
  ITEM(weight);
  ITEM(dur_nano);
  ITEM(view_width);
  ITEM(left_kline_id);
}

void DefineStruct(CommandSerializer* s, SubscribeComboChartFocus& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(chart_id);
  ITEM(comb_key);
  ITEM(weight);
  ITEM(dur_nano);
  ITEM(view_width);
  ITEM(focus_datetime);
  ITEM(focus_position);
}

void DefineStruct(CommandSerializer* s, SubscribeComboInstrument& c) {
  DefineStruct(s, static_cast<hwlib::UserCommand&>(c));
  ITEM(combo_infos);
  ITEM(combo_params);
}

void DefineStruct(CommandSerializer* s, CusCombineParam& c) {
  ITEM(ratio);
  ITEM(hedge_type);
}

void DefineStruct(CommandSerializer* s, Instrument& c) { ITEM(symbol); }

#undef ITEM

}  // namespace brisk_serialize
