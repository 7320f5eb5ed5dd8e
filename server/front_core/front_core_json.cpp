/*
 * Turns the front core's records into JSON text and back, and enum values into quoted journal
 * words and back. Each DefineStruct overload is one field list for both directions: the
 * serializer's mode decides whether a listed member is written or filled. The templates in
 * namespace lm borrow a reusable serializer by reference, so a call must not count on the mode an
 * earlier one left behind. Loads from text parse into that serializer's document and then share
 * one final step that fills the record. The explicit instantiations fix which record types the
 * rest of the program can use.
 */
#include "front_core/front_core_json.h"
#include "front_core/front_core_json_value.h"

#include "front_core/reusable_serializer.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>

#include <cstring>
#include <stdexcept>

namespace brisk_serialize {

using lm::CoreStatus;
using lm::FrontCoreSerializer;
using lm::LmTransfer;
namespace {

using hwlib::future::Direction;
using hwlib::future::Offset;
using hwlib::future::PositionHedgeType;

// The first 33 keys, shared by the framework order and LmOrder.
void DefineOrderBase(FrontCoreSerializer* s, hwlib::future::OrderBase& r) {
  // Each key is a literal of its own, separate from the member name. Writer and reader take it
  // from this same line, so a changed key still round-trips for new text, but text stored under
  // the old key no longer fills the member. That is why spellings such as volume_orign have to
  // stay as they are.
  s->AddItem(r.user_key, "user_key");
  s->AddItem(r.investor_id, "investor_id");
  s->AddItem(r.user_id, "user_id");
  s->AddItem(r.exchange_id, "exchange_id");
  s->AddItem(r.instrument_id, "instrument_id");
  s->AddItem(r.order_id, "order_id");
  // Enum members go through AddItemEnum, which puts a word in the text instead of the number.
  // Using AddItem for one of them would change the stored format.
  s->AddItemEnum(r.hedge_flag, "hedge_flag");
  s->AddItemEnum(r.direction, "direction");
  s->AddItemEnum(r.offset, "offset");
  s->AddItemEnum(r.price_type, "price_type");
  s->AddItem(r.limit_price, "limit_price");
  s->AddItem(r.volume_orign, "volume_orign");
  s->AddItem(r.volume_left, "volume_left");
  s->AddItemEnum(r.volume_condition, "volume_condition");
  s->AddItem(r.min_volume, "min_volume");
  s->AddItemEnum(r.time_condition, "time_condition");
  s->AddItemEnum(r.status, "status");
  s->AddItem(r.exchange_order_id, "exchange_order_id");
  s->AddItem(r.insert_date_time, "insert_date_time");
  s->AddItem(r.last_trade_date_time, "last_trade_date_time");
  s->AddItem(r.status_msg, "status_msg");
  s->AddItemEnum(r.force_close_reason, "force_close_reason");
  s->AddItem(r.user_product_info, "user_product_info");
  s->AddItem(r.ctp_order_local_id, "ctp_order_local_id");
  s->AddItem(r.ctp_trader_id, "ctp_trader_id");
  s->AddItem(r.ctp_order_ref, "ctp_order_ref");
  s->AddItem(r.ctp_front_id, "ctp_front_id");
  s->AddItem(r.session_id, "session_id");
  s->AddItem(r.unit_id, "unit_id");
  s->AddItem(r.seq_no, "seq_no");
  s->AddItem(r.trade_price, "trade_price");
  s->AddItem(r.dead_date_time, "dead_date_time");
  s->AddItem(r.is_swap_order, "is_swap_order");
}

// The 16 keys of an exercise order, taken by base reference so that the framework type and
// LmExecOrder give the same text. A member that LmExecOrder adds to its base is neither written
// nor restored unless it gets a line of its own.
void DefineExecOrderBase(FrontCoreSerializer* s, hwlib::future::ExecOrder& r) {
  s->AddItem(r.user_key, "user_key");
  s->AddItem(r.investor_id, "investor_id");
  s->AddItem(r.exchange_id, "exchange_id");
  s->AddItem(r.instrument_id, "instrument_id");
  s->AddItem(r.exchange_exec_order_sysid, "exchange_exec_order_sysid");
  s->AddItem(r.exec_order_id, "exec_order_id");
  s->AddItem(r.volume, "volume");
  s->AddItemEnum(r.direction, "direction");
  s->AddItemEnum(r.offsetflag, "offsetflag");
  s->AddItemEnum(r.hedge_flag, "hedge_flag");
  s->AddItemEnum(r.exec_action_type, "exec_action_type");
  s->AddItemEnum(r.exec_close_flag, "exec_close_flag");
  s->AddItemEnum(r.exec_result, "exec_result");
  s->AddItem(r.insert_date_time, "insert_date_time");
  s->AddItem(r.cancel_time, "cancel_time");
  s->AddItem(r.status_msg, "status_msg");
}

}  // namespace

// The figures go out as they stand in the record. Nothing is recomputed in either direction, so
// after a load balance, available and risk_ratio are the stored ones, even if the members they
// depend on were edited in the text.
void DefineStruct(FrontCoreSerializer* s, lm::LmAccount& r) {
  s->AddItem(r.user_key, "user_key");
  s->AddItem(r.investor_id, "investor_id");
  s->AddItem(r.currency, "currency");
  s->AddItem(r.pre_balance, "pre_balance");
  s->AddItem(r.deposit, "deposit");
  s->AddItem(r.withdraw, "withdraw");
  s->AddItem(r.close_profit, "close_profit");
  s->AddItem(r.commission, "commission");
  s->AddItem(r.premium, "premium");
  s->AddItem(r.position_profit, "position_profit");
  s->AddItem(r.float_profit, "float_profit");
  s->AddItem(r.client_equity, "client_equity");
  s->AddItem(r.balance, "balance");
  s->AddItem(r.margin, "margin");
  s->AddItem(r.frozen_margin, "frozen_margin");
  s->AddItem(r.frozen_commission, "frozen_commission");
  s->AddItem(r.frozen_premium, "frozen_premium");
  s->AddItem(r.available, "available");
  s->AddItem(r.risk_ratio, "risk_ratio");
  s->AddItem(r.ref_risk_ratio, "ref_risk_ratio");
  s->AddItem(r.option_market_value, "option_market_value");
  s->AddItem(r.option_buy_market_value, "option_buy_market_value");
  s->AddItem(r.option_sell_market_value, "option_sell_market_value");
  s->AddItem(r.withdraw_quota, "withdraw_quota");
  s->AddItem(r.reserve, "reserve");
  s->AddItem(r.pre_mortgage, "pre_mortgage");
  s->AddItem(r.pre_credit, "pre_credit");
  s->AddItem(r.credit, "credit");
  s->AddItem(r.delivery_margin, "delivery_margin");
  s->AddItem(r.mortgage, "mortgage");
  s->AddItem(r.pre_fund_mortgagein, "pre_fund_mortgagein");
  s->AddItem(r.pre_fund_mortgageout, "pre_fund_mortgageout");
  s->AddItem(r.fund_mortgagein, "fund_mortgagein");
  s->AddItem(r.fund_mortgageout, "fund_mortgageout");
  s->AddItem(r.fund_mortgageavailable, "fund_mortgageavailable");
  s->AddItem(r.mortgageablefund, "mortgageablefund");
  s->AddItem(r.spec_product_margin, "spec_product_margin");
  s->AddItem(r.spec_product_frozenmargin, "spec_product_frozenmargin");
  s->AddItem(r.spec_product_commission, "spec_product_commission");
  s->AddItem(r.spec_product_frozen_commission, "spec_product_frozen_commission");
  s->AddItem(r.spec_product_position_profit, "spec_product_position_profit");
  s->AddItem(r.spec_product_close_profit, "spec_product_close_profit");
  s->AddItem(r.unit_id, "unit_id");
  s->AddItem(r.lm_account_id, "lm_account_id");
  s->AddItem(r.delivery_payment, "delivery_payment");
}

// One leg of a position. LmPosition nests four of these, so each key added here appears four times
// in a position's text.
void DefineStruct(FrontCoreSerializer* s, hwlib::future::SubPosition& r) {
  s->AddItemEnum(r.direction, "direction");
  s->AddItemEnum(r.hedge_type, "hedge_type");
  s->AddItem(r.volume_yesterday, "volume_yesterday");
  s->AddItem(r.volume_today, "volume_today");
  s->AddItem(r.volume_his, "volume_his");
  s->AddItem(r.volume_today_frozen, "volume_today_frozen");
  s->AddItem(r.volume_his_frozen, "volume_his_frozen");
  s->AddItem(r.open_price, "open_price");
  s->AddItem(r.float_profit, "float_profit");
  s->AddItem(r.position_price, "position_price");
  s->AddItem(r.position_profit, "position_profit");
  s->AddItem(r.close_profit, "close_profit");
  s->AddItem(r.margin, "margin");
  s->AddItem(r.market_value, "market_value");
  // The members with a leading underscore are stored beside the plain ones. They have to be kept
  // in the list: a leg restored without them would hold its plain figures but not these.
  s->AddItem(r._open_cost, "_open_cost");
  s->AddItem(r._open_cost_his, "_open_cost_his");
  s->AddItem(r._position_cost, "_position_cost");
  s->AddItem(r._position_cost_his, "_position_cost_his");
  s->AddItem(r._margin, "_margin");
  s->AddItem(r._margin_his, "_margin_his");
  s->AddItem(r._position_profit, "_position_profit");
  s->AddItem(r._position_profit_his, "_position_profit_his");
  s->AddItem(r._close_profit, "_close_profit");
  s->AddItem(r._close_profit_his, "_close_profit_his");
  s->AddItem(r.his_position_details, "his_position_details");
  s->AddItem(r.today_position_details, "today_position_details");
}

// The four subpos members are structs, so each becomes a nested object described by the
// SubPosition overload. The same leg keys can therefore repeat without clashing, because each set
// sits under its own subpos key.
void DefineStruct(FrontCoreSerializer* s, lm::LmPosition& r) {
  s->AddItem(r.user_key, "user_key");
  s->AddItem(r.investor_id, "investor_id");
  s->AddItem(r.exchange_id, "exchange_id");
  s->AddItem(r.instrument_id, "instrument_id");
  s->AddItem(r.last_price, "last_price");
  s->AddItem(r.subpos_long_spec, "subpos_long_spec");
  s->AddItem(r.subpos_long_other, "subpos_long_other");
  s->AddItem(r.subpos_short_spec, "subpos_short_spec");
  s->AddItem(r.subpos_short_other, "subpos_short_other");
  s->AddItem(r.unit_id, "unit_id");
  s->AddItem(r.lm_account_id, "lm_account_id");
  s->AddItem(r.price_decs, "price_decs");
  s->AddItem(r.doing_delivery, "doing_delivery");
}

// One matched opening of a closing trade. It is written as an element of a trade's close_logs and
// can also be converted on its own.
void DefineStruct(FrontCoreSerializer* s, hwlib::future::CloseLog& r) {
  s->AddItem(r.open_trading_day, "open_trading_day");
  s->AddItem(r.open_datetime, "open_datetime");
  s->AddItem(r.open_price, "open_price");
  s->AddItem(r.open_exchange_order_id, "open_exchange_order_id");
  s->AddItem(r.open_exchange_trade_id, "open_exchange_trade_id");
  s->AddItem(r.volume, "volume");
  s->AddItemEnum(r.hedge_flag, "hedge_flag");
  s->AddItem(r.close_profit_by_open, "close_profit_by_open");
  s->AddItem(r.close_profit, "close_profit");
}

// The framework's order has the shared keys and nothing more, so text made from it lacks the
// core's additions.
void DefineStruct(FrontCoreSerializer* s, hwlib::future::Order& r) { DefineOrderBase(s, r); }

// The shared 33 keys come first, then six of the core's own, 39 in all. A field common to both
// order types belongs in DefineOrderBase; a field added here is unknown to the framework order.
void DefineStruct(FrontCoreSerializer* s, lm::LmOrder& r) {
  DefineOrderBase(s, r);
  s->AddItem(r.request_id, "request_id");
  s->AddItem(r.backend_order_id, "backend_order_id");
  s->AddItem(r.backend_investor_id, "backend_investor_id");
  s->AddItem(r.lm_account_id, "lm_account_id");
  s->AddItem(r.price_decs, "price_decs");
  // The trade keys travel with the order, so a reloaded order still names the trades it had when
  // it was written.
  s->AddItem(r.trade_key_set, "trade_key_set");
}

// Of the instrument fields that FrontCoreImpl fills in on input, only price_decs is in this list.
// product_id, volume_multiple and ins_class do not come back from a trade's text, so code that
// loads a trade and needs them has to get them from elsewhere.
void DefineStruct(FrontCoreSerializer* s, lm::LmTrade& r) {
  s->AddItem(r.user_key, "user_key");
  s->AddItem(r.investor_id, "investor_id");
  s->AddItem(r.user_id, "user_id");
  s->AddItem(r.exchange_trade_id, "exchange_trade_id");
  s->AddItem(r.exchange_id, "exchange_id");
  s->AddItem(r.instrument_id, "instrument_id");
  s->AddItem(r.exchange_order_id, "exchange_order_id");
  s->AddItem(r.order_id, "order_id");
  s->AddItemEnum(r.direction, "direction");
  s->AddItemEnum(r.offset, "offset");
  s->AddItemEnum(r.hedge_flag, "hedge_flag");
  s->AddItem(r.volume, "volume");
  s->AddItem(r.price, "price");
  s->AddItem(r.trade_date_time, "trade_date_time");
  s->AddItem(r.commission, "commission");
  s->AddItem(r.ctp_order_local_id, "ctp_order_local_id");
  s->AddItem(r.ctp_trader_id, "ctp_trader_id");
  s->AddItem(r.seq_no, "seq_no");
  s->AddItem(r.unit_id, "unit_id");
  s->AddItem(r.volume_close_today, "volume_close_today");
  s->AddItem(r.volume_close_yesterday, "volume_close_yesterday");
  // A nested list: each element is written and read through the CloseLog overload, so a change to
  // those keys also changes the text of trades.
  s->AddItem(r.close_logs, "close_logs");
  s->AddItem(r.backend_order_id, "backend_order_id");
  s->AddItem(r.backend_investor_id, "backend_investor_id");
  s->AddItem(r.lm_account_id, "lm_account_id");
  s->AddItem(r.price_decs, "price_decs");
}

void DefineStruct(FrontCoreSerializer* s, hwlib::future::ExecOrder& r) { DefineExecOrderBase(s, r); }
void DefineStruct(FrontCoreSerializer* s, lm::LmExecOrder& r) { DefineExecOrderBase(s, r); }

// The three enums of a notice get their words from maps passed at the call rather than from a
// DefineEnum overload. These words have no leading k, unlike those of the journal enums, so the
// two styles must not be mixed up. The maps are static and thus built once, on first use.
void DefineStruct(FrontCoreSerializer* s, lm::LmNotice& r) {
  static const std::map<hwlib::future::SourceType, const char*> kSource = {
      {hwlib::future::SourceType::BROKER, "BROKER"},
      {hwlib::future::SourceType::KDP, "KDP"},
      {hwlib::future::SourceType::HWLIB, "HWLIB"}};
  static const std::map<hwlib::future::NoticeType, const char*> kContent = {
      {hwlib::future::NoticeType::HTML, "HTML"}, {hwlib::future::NoticeType::TEXT, "TEXT"}};
  static const std::map<hwlib::future::NoticeLevel, const char*> kLevel = {
      {hwlib::future::NoticeLevel::INFO, "INFO"},
      {hwlib::future::NoticeLevel::ORDINARY, "ORDINARY"},
      {hwlib::future::NoticeLevel::WARNING, "WARNING"},
      {hwlib::future::NoticeLevel::ERROR, "ERROR"}};
  // The map has to match the member's enum type. A new enumerator needs an entry in its map before
  // a notice carrying it has a word to be written as.
  s->AddItemEnum(r.source_type, "source_type", kSource);
  s->AddItemEnum(r.content_type, "content_type", kContent);
  s->AddItemEnum(r.level, "level", kLevel);
  s->AddItem(r.kdp_error_code, "kdp_error_code");
  s->AddItem(r.content, "content");
  s->AddItem(r.notice_time, "notice_time");
  s->AddItem(r.user_key, "user_key");
  s->AddItem(r.notice_id, "notice_id");
}

// Holds both sides of a close, the open_ keys for the opening trade and the close_ keys for the
// closing one. Unlike a trade, it stores product_id and volume_multiple too, so a reloaded record
// has them without an instrument lookup.
void DefineStruct(FrontCoreSerializer* s, lm::LmClose& r) {
  s->AddItem(r.user_key, "user_key");
  s->AddItem(r.investor_id, "investor_id");
  s->AddItem(r.user_id, "user_id");
  s->AddItem(r.lm_account_id, "lm_account_id");
  s->AddItem(r.exchange_id, "exchange_id");
  s->AddItem(r.instrument_id, "instrument_id");
  s->AddItem(r.product_id, "product_id");
  s->AddItemEnum(r.offset, "offset");
  s->AddItemEnum(r.direction, "direction");
  s->AddItemEnum(r.hedge_type, "hedge_type");
  s->AddItem(r.price_decs, "price_decs");
  s->AddItem(r.volume, "volume");
  s->AddItem(r.volume_multiple, "volume_multiple");
  s->AddItem(r.weight, "weight");
  s->AddItem(r.open_trading_day, "open_trading_day");
  s->AddItem(r.open_timestamp, "open_timestamp");
  s->AddItem(r.open_exchange_order_id, "open_exchange_order_id");
  s->AddItem(r.open_exchange_trade_id, "open_exchange_trade_id");
  s->AddItem(r.open_price, "open_price");
  s->AddItem(r.close_trading_day, "close_trading_day");
  s->AddItem(r.close_timestamp, "close_timestamp");
  s->AddItem(r.close_exchange_order_id, "close_exchange_order_id");
  s->AddItem(r.close_exchange_trade_id, "close_exchange_trade_id");
  s->AddItem(r.close_price, "close_price");
  s->AddItem(r.close_profit, "close_profit");
  s->AddItem(r.close_profit_by_open, "close_profit_by_open");
  s->AddItem(r.is_real_account, "is_real_account");
}

void DefineStruct(FrontCoreSerializer* s, lm::LmDelivery& r) {
  s->AddItem(r.user_key, "user_key");
  s->AddItem(r.delivery_day, "delivery_day");
  s->AddItem(r.trading_day, "trading_day");
  s->AddItem(r.timestamp, "timestamp");
  s->AddItem(r.exchange_id, "exchange_id");
  s->AddItem(r.instrument_id, "instrument_id");
  s->AddItemEnum(r.direction, "direction");
  s->AddItem(r.volume, "volume");
  s->AddItem(r.price, "price");
  s->AddItem(r.amount, "amount");
  s->AddItem(r.commission, "commission");
  s->AddItem(r.margin, "margin");
  s->AddItem(r.profit, "profit");
  s->AddItem(r.group_id, "group_id");
}

void DefineStruct(FrontCoreSerializer* s, LmTransfer& r) {
  s->AddItem(r.id, "id");
  s->AddItem(r.date_time, "date_time");
  s->AddItem(r.trading_day, "trading_day");
  s->AddItem(r.trader_id, "trader_id");
  s->AddItem(r.operator_id, "operator_id");
  s->AddItemEnum(r.transaction_type, "transaction_type");
  s->AddItem(r.amount, "amount");
  s->AddItem(r.description, "description");
}

// Only these four fields: the command's account, bank and password fields never reach the journal.
void DefineStruct(FrontCoreSerializer* s, hwlib::future::TransferMoney& r) {
  // When such a text is loaded, the members that are not listed keep whatever the target record
  // already held.
  s->AddItem(r.user_key, "user_key");
  s->AddItem(r.amount, "amount");
  s->AddItem(r.currency, "currency");
  s->AddItem(r.is_deposit, "is_deposit");
}

// Both parameters are there only to select the overload, which is why they are unnamed and why
// ParseWord may pass a null serializer. The map is static, so the returned reference stays valid.
// Codes are given as numbers: Direction(1) is kBuy whatever the enumerator is called.
const std::map<Direction, const char*>& DefineEnum(FrontCoreSerializer*, const Direction&) {
  static const std::map<Direction, const char*> words = {
      {Direction(0), "kInvalid"}, {Direction(1), "kBuy"}, {Direction(2), "kSell"}};
  return words;
}

// Keyed by numeric value, so renumbering the enum would silently attach the words to other
// offsets. For example, 3 is written as kCloseToday and 4 as kCloseYesterday.
const std::map<Offset, const char*>& DefineEnum(FrontCoreSerializer*, const Offset&) {
  static const std::map<Offset, const char*> words = {
      {Offset(0), "kInvalid"},        {Offset(1), "kOpen"},          {Offset(2), "kClose"},
      {Offset(3), "kCloseToday"},     {Offset(4), "kCloseYesterday"}, {Offset(5), "kOpenAndClose"},
      {Offset(6), "kCloseAndOpen"}};
  return words;
}

const std::map<PositionHedgeType, const char*>& DefineEnum(FrontCoreSerializer*, const PositionHedgeType&) {
  static const std::map<PositionHedgeType, const char*> words = {{PositionHedgeType(0), "kInvalid"},
                                                                 {PositionHedgeType(1), "kSpeculation"},
                                                                 {PositionHedgeType(2), "kArbitrage"},
                                                                 {PositionHedgeType(3), "kHedge"}};
  return words;
}

// Keyed by enumerator, not by number, so this table survives a renumbering of CoreStatus. The
// words still differ from the enumerator names: NOT_INITED is written as kNotInited.
const std::map<CoreStatus, const char*>& DefineEnum(FrontCoreSerializer*, const CoreStatus&) {
  static const std::map<CoreStatus, const char*> words = {
      {CoreStatus::NOT_INITED, "kNotInited"}, {CoreStatus::TRADING, "kTrading"}, {CoreStatus::SETTLED, "kSettled"}};
  return words;
}

}  // namespace brisk_serialize

namespace lm {

// The cast is needed because DefineStruct takes a non-const reference, as the same function also
// fills records.
template <typename T>
void AppendFrontCoreJson(const T& record, std::string* out) {
  // Writing only reads the record.
  ReusableSerializer<FrontCoreSerializer>().AppendString(const_cast<T&>(record), out);
}

template <typename T>
void AppendCompactFrontCoreJson(const T& record, std::string* out) {
  // Writing only reads the record.
  ReusableSerializer<FrontCoreSerializer>().AppendCompactString(const_cast<T&>(record), out);
}

template <typename T>
std::string ToFrontCoreJson(const T& record) {
  std::string out;
  AppendFrontCoreJson(record, &out);
  return out;
}

namespace {

// Last step of both text loads. err may be null, in which case only the return value tells of a
// failure. Fields are written straight into the record, so after an exception midway it can be
// partly filled; callers should not use it when the result is false.
template <typename T>
bool LoadParsed(FrontCoreSerializer& s, bool parsed, T* record, std::string* err) {
  if (!parsed) {
    if (err) *err = "json parse failed";
    return false;
  }
  try {
    s.Process(*record, *s.doc);
  } catch (const std::exception& e) {
    if (err) *err = e.what();
    return false;
  }
  return true;
}

}  // namespace

// Record texts come from journal lines and stored columns: read without recursion, so that a
// deeply nested text is a parse error rather than a stack overflow (as the serializer's own
// FromString and FromStringInsitu otherwise).
constexpr unsigned kRecordParseFlags = rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag;

template <typename T>
bool FromFrontCoreJson(const std::string& text, T* record, std::string* err) {
  auto& s = ReusableSerializer<FrontCoreSerializer>();
  // The serializer may still be in save mode, for instance after WordOf. In that mode the field
  // walk would write from the record instead of filling it.
  s.is_save = false;
  // The length is taken up to the first NUL, not from text.size(): a string of ten bytes with a
  // NUL at index 6 is read as six bytes.
  rapidjson::MemoryStream ms(text.c_str(), std::strlen(text.c_str()));
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);  // skips a BOM
  // The flags also accept NaN and Inf as numbers, which standard JSON does not allow, so records
  // holding such doubles can be read back. The caller's text is left unchanged.
  s.doc->ParseStream<kRecordParseFlags, rapidjson::UTF8<>>(is);
  return LoadParsed(s, !s.doc->HasParseError(), record, err);
}

// Parses inside the caller's buffer, which must be writable and end with a NUL. The text is
// overwritten while strings are decoded, so it cannot be parsed a second time. Unlike
// FromFrontCoreJson, this path does not skip a BOM.
template <typename T>
bool FromFrontCoreJsonInsitu(char* text, T* record, std::string* err) {
  auto& s = ReusableSerializer<FrontCoreSerializer>();
  s.is_save = false;
  // Strings in the document now point into text rather than to copies. The buffer must therefore
  // outlive the record load on the next line, and the document must not be read once the buffer is
  // gone.
  s.doc->ParseInsitu<kRecordParseFlags>(text);
  return LoadParsed(s, !s.doc->HasParseError(), record, err);
}

// For a value that has already been parsed, such as one part of a larger document. The
// serializer's own document is not parsed into here, and the caller gets only success or failure,
// with no error text.
template <typename T>
bool FromFrontCoreJsonValue(const rapidjson::Value& value, T* record) {
  auto& s = ReusableSerializer<FrontCoreSerializer>();
  // Loading only reads the value.
  return s.ToVar(*record, const_cast<rapidjson::Value*>(&value));
}

// Reads through the caller's cursor instead of parsing a rapidjson document first. The cursor is
// passed by reference, so its position is shared with the caller.
template <typename T>
bool FromFrontCoreJsonText(brisk_serialize::JsonCursor& cursor, T* record) {
  return ReusableSerializer<FrontCoreSerializer>().ReadText(cursor, *record);
}

// The template bodies live in this source file, so other sources can link only against types
// instantiated here. A new record type needs its DefineStruct and a line in the list below. The
// compact writer is not part of the macro.
#define LM_FRONT_CORE_JSON(T)                            \
  template std::string ToFrontCoreJson<T>(const T&); \
  template bool FromFrontCoreJsonText<T>(brisk_serialize::JsonCursor&, T*); \
  template void AppendFrontCoreJson<T>(const T&, std::string*); \
  template bool FromFrontCoreJsonValue<T>(const rapidjson::Value&, T*); \
  template bool FromFrontCoreJson<T>(const std::string&, T*, std::string*); \
  template bool FromFrontCoreJsonInsitu<T>(char*, T*, std::string*);

// Besides the core's own records, the list covers framework types and a plain string set, which
// needs no DefineStruct because it has no named fields.
LM_FRONT_CORE_JSON(LmAccount)
LM_FRONT_CORE_JSON(LmPosition)
LM_FRONT_CORE_JSON(LmOrder)
LM_FRONT_CORE_JSON(LmTrade)
LM_FRONT_CORE_JSON(LmExecOrder)
LM_FRONT_CORE_JSON(LmNotice)
LM_FRONT_CORE_JSON(LmClose)
LM_FRONT_CORE_JSON(LmDelivery)
LM_FRONT_CORE_JSON(LmTransfer)
LM_FRONT_CORE_JSON(hwlib::future::Order)
LM_FRONT_CORE_JSON(hwlib::future::SubPosition)
LM_FRONT_CORE_JSON(hwlib::future::PositionDetail)
LM_FRONT_CORE_JSON(hwlib::future::CloseLog)
LM_FRONT_CORE_JSON(hwlib::future::TransferMoney)
LM_FRONT_CORE_JSON(hwlib::future::MemoBase)
LM_FRONT_CORE_JSON(std::set<std::string>)

#undef LM_FRONT_CORE_JSON

template void AppendCompactFrontCoreJson<LmAccount>(const LmAccount&, std::string*);
// The compact writer exists for LmAccount and the five types from here on. Using it with another
// record, say LmClose, needs one more line here.
template void AppendCompactFrontCoreJson<LmPosition>(const LmPosition&, std::string*);
template void AppendCompactFrontCoreJson<LmOrder>(const LmOrder&, std::string*);
template void AppendCompactFrontCoreJson<LmTrade>(const LmTrade&, std::string*);
template void AppendCompactFrontCoreJson<LmExecOrder>(const LmExecOrder&, std::string*);
template void AppendCompactFrontCoreJson<LmNotice>(const LmNotice&, std::string*);

namespace {

// Gives the word with its quotes, so the result is a complete JSON string: Direction(2) becomes
// "kSell", quote marks included. Nothing is escaped, so the words in the DefineEnum tables must
// stay free of quotes and backslashes.
template <typename E>
std::string WordOf(E value) {
  auto& s = ReusableSerializer<FrontCoreSerializer>();
  // An earlier load leaves the serializer in load mode, in which Process would try to read from
  // the empty value v instead of writing the word into it.
  s.is_save = true;
  rapidjson::Value v;
  s.Process(value, v);
  return std::string("\"") + v.GetString() + "\"";
}

// Inverse of WordOf. The text must include the quotes: "kSell" in quotes gives Direction(2), while
// a bare kSell is a parse error and the number 2 is refused as not being a string. On false, out
// is left as it was.
template <typename E>
bool ParseWord(const std::string& text, E* out) {
  // A local document, so parsing a word does not disturb the one held by the reusable serializer.
  rapidjson::Document doc;
  // The word comes from a journal line: a nested text there must not recurse.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsString()) return false;
  const auto& words = brisk_serialize::DefineEnum(static_cast<FrontCoreSerializer*>(nullptr), E{});
  for (const auto& [code, name] : words) {
    // The string_view makes this a comparison of characters; two plain char pointers would be
    // compared by address. Case counts, so kbuy does not match kBuy.
    if (doc.GetString() == std::string_view(name)) {
      *out = code;
      return true;
    }
  }
  // The text was a valid string, but no entry of this enum's table has that word.
  return false;
}

}  // namespace

// Plain overloads over the private template, one for each of the four enums that have a DefineEnum
// table above. A further enum needs such a table and a pair of functions here.
std::string JournalWord(hwlib::future::Direction value) { return WordOf(value); }
std::string JournalWord(hwlib::future::Offset value) { return WordOf(value); }
std::string JournalWord(hwlib::future::PositionHedgeType value) { return WordOf(value); }
std::string JournalWord(CoreStatus value) { return WordOf(value); }
// The type of out selects the table. This matters because words are not unique across enums:
// kInvalid is a valid Direction, Offset and PositionHedgeType, but not a CoreStatus.
bool ParseJournalWord(const std::string& text, hwlib::future::Direction* out) { return ParseWord(text, out); }
bool ParseJournalWord(const std::string& text, hwlib::future::Offset* out) { return ParseWord(text, out); }
bool ParseJournalWord(const std::string& text, hwlib::future::PositionHedgeType* out) { return ParseWord(text, out); }
bool ParseJournalWord(const std::string& text, CoreStatus* out) { return ParseWord(text, out); }

}  // namespace lm
