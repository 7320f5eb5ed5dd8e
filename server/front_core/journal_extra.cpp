/*
 * Turns selected members of the six record types into JSON text and sets them on a record again.
 * One member list per type serves both directions, so the key a writer emits is the key a reader
 * looks for. The readers differ in what they start from: a string, a buffer that may be
 * overwritten, a value already parsed, or a cursor within a larger text. All paths, compact
 * writing included, borrow the serializer that ReusableSerializer hands out, and the exported
 * overloads just pick the record type.
 */
#include "front_core/journal_extra.h"

#include "db_tables/serializers.h"
#include "front_core/front_core_json_value.h"
#include "front_core/reusable_serializer.h"

namespace lm {
namespace {

// A serializer of its own: these keys are the journal's, not part of any record's form.
class ExtraSerializer : public brisk_serialize::Serializer<ExtraSerializer> {
 public:
  static constexpr bool kReadsTextInOnePass = true;
  // Members left off this list, such as delivery_payment and delivery_margin, are absent from the
  // text, and applying it does not restore them. A new account field that a replay needs has to be
  // listed either here or in the record's own form.
  void DefineStruct(LmAccount& r) {
    AddItem(r.is_real_account, "is_real_account");
    AddItem(r.adjust_commission, "adjust_commission");
    AddItem(r.delivery_settle_trading_day, "delivery_settle_trading_day");
    AddItem(r.delivery_commission, "delivery_commission");
    AddItem(r.delivery_profit, "delivery_profit");
    AddItem(r.option_exec_profit, "option_exec_profit");
    AddItem(r.option_exec_commission, "option_exec_commission");
    AddItem(r.withdraw_quota, "withdraw_quota");
    AddItem(r.reserve, "reserve");
    AddItem(r.tags, "tags");
  }
  // Reached through the four subpos_ items of LmPosition, so these keys sit one level down, for
  // example commission inside the object under subpos_long_spec. Volumes such as volume_his are
  // not listed and have to come from the record's form.
  void DefineStruct(hwlib::future::SubPosition& r) {
    AddItem(r.volume_comb, "volume_comb");
    AddItem(r.volume_strike_frozen_today, "volume_strike_frozen_today");
    AddItem(r.volume_strike_frozen_his, "volume_strike_frozen_his");
    AddItem(r.close_profit_by_open, "close_profit_by_open");
    AddItem(r.market_value_yesterday, "market_value_yesterday");
    AddItem(r.commission, "commission");
    AddItem(r.untrade_profit, "untrade_profit");
    AddItem(r.premium, "premium");
  }
  // Each sub-position is written as a nested object by the SubPosition list above. The combination
  // slots (comb_long_spec and the rest) are not listed, so this text says nothing about them.
  void DefineStruct(LmPosition& r) {
    AddItem(r.is_real_account, "is_real_account");
    AddItem(r.close_price, "close_price");
    AddItem(r.snap_price, "snap_price");
    AddItem(r.subpos_long_spec, "subpos_long_spec");
    AddItem(r.subpos_long_other, "subpos_long_other");
    AddItem(r.subpos_short_spec, "subpos_short_spec");
    AddItem(r.subpos_short_other, "subpos_short_other");
    AddItem(r.tags, "tags");
  }
  void DefineStruct(LmOrder& r) {
    AddItem(r.is_real_account, "is_real_account");
    AddItem(r.local_order_seq, "local_order_seq");
    AddItem(r.frozen_margin, "frozen_margin");
    AddItem(r.frozen_premium, "frozen_premium");
    AddItem(r.frozen_commission, "frozen_commission");
    AddItem(r.trade_volume, "trade_volume");
    AddItem(r.trade_price_leg1, "trade_price_leg1");
    AddItem(r.trade_price_leg2, "trade_price_leg2");
    AddItem(r.trade_volume_leg1, "trade_volume_leg1");
    AddItem(r.trade_volume_leg2, "trade_volume_leg2");
    AddItem(r.tags, "tags");
    // The key differs from the member's name: an order whose order_int is 2 is written with
    // "index" as 2. Journals already on disk use this key, so renaming it would stop a replay from
    // finding the number.
    AddItem(r.order_int, "index");
  }
  // The day and history splits of volume and commission are written next to the spec and other
  // volumes and profits, so a replayed trade gets the stored parts back. The total commission is
  // not listed here.
  void DefineStruct(LmTrade& r) {
    AddItem(r.is_real_account, "is_real_account");
    AddItem(r.volume_close_spec, "volume_close_spec");
    AddItem(r.volume_close_other, "volume_close_other");
    AddItem(r.close_profit_spec, "close_profit_spec");
    AddItem(r.close_profit_other, "close_profit_other");
    AddItem(r.close_profit_by_open_spec, "close_profit_by_open_spec");
    AddItem(r.close_profit_by_open_other, "close_profit_by_open_other");
    AddItem(r.input_datetime, "input_datetime");
    AddItem(r.premium, "premium");
    AddItem(r.volume_close_today_spec, "volume_close_today_spec");
    AddItem(r.volume_close_his_spec, "volume_close_his_spec");
    AddItem(r.volume_close_today_other, "volume_close_today_other");
    AddItem(r.volume_close_his_other, "volume_close_his_other");
    AddItem(r.commission_close_today_spec, "commission_close_today_spec");
    AddItem(r.commission_close_his_spec, "commission_close_his_spec");
    AddItem(r.commission_close_today_other, "commission_close_today_other");
    AddItem(r.commission_close_his_other, "commission_close_his_other");
    // Same key as an order's order_int; the two cannot clash because each record's extra is an
    // object of its own.
    AddItem(r.trade_int, "index");
  }
  // Unlike the other lists, this one carries lm_account_id, and it has no is_real_account because
  // LmExecOrder declares no such member.
  void DefineStruct(LmExecOrder& r) {
    AddItem(r.backend_exec_order_id, "backend_exec_order_id");
    AddItem(r.lm_account_id, "lm_account_id");
    AddItem(r.ctp_exec_order_ref, "ctp_exec_order_ref");
    AddItem(r.session_id, "session_id");
  }
  // A notice's form carries all of it.
  void DefineStruct(LmNotice&) {}
};

template <typename T>
void Append(const T& record, std::string* out) {
  // Writing only reads the record.
  ReusableSerializer<ExtraSerializer>().AppendString(const_cast<T&>(record), out);
}

// Starts from an empty string, so the result is exactly what Append adds for this record.
template <typename T>
std::string Write(const T& record) {
  std::string out;
  Append(record, &out);
  return out;
}

// Parsing comes first and loading happens only if it succeeds, which is why text that does not
// parse leaves the record untouched. Both steps must use the same serializer, since ToVar loads
// from the document that FromString filled. The caller is not told which case occurred.
template <typename T>
void Read(const std::string& text, T* record) {
  auto& s = ReusableSerializer<ExtraSerializer>();
  if (s.FromString(text.c_str())) s.ToVar(*record);
}

// RapidJSON decodes strings inside the caller's buffer and its values point into it, so text must
// be writable, zero-terminated and alive until ToVar has finished; afterwards it no longer holds
// the original JSON. The NaN flag is needed because RapidJSON otherwise rejects NaN and Inf as
// numbers.
template <typename T>
void ReadInsitu(char* text, T* record) {
  auto& s = ReusableSerializer<ExtraSerializer>();
  // From a journal line: a nested text there must be a parse error, not a deep recursion.
  s.doc->template ParseInsitu<rapidjson::kParseNanAndInfFlag | rapidjson::kParseIterativeFlag>(text);
  if (!s.doc->HasParseError()) s.ToVar(*record);
}

// There is no parse step and no error check here: the caller has already parsed the line, and
// ToVar is pointed at that value instead of the serializer's own document. The document owning the
// value must outlive the call.
template <typename T>
void ReadValue(const rapidjson::Value& value, T* record) {
  auto& s = ReusableSerializer<ExtraSerializer>();
  // Loading only reads the value.
  s.ToVar(*record, const_cast<rapidjson::Value*>(&value));
}

// The one reader that reports its outcome: the bool from the serializer goes back to the caller,
// who holds the cursor and has to decide how to go on.
template <typename T>
bool ReadText(brisk_serialize::JsonCursor& cursor, T* record) {
  return ReusableSerializer<ExtraSerializer>().ReadText(cursor, *record);
}

}  // namespace

bool ApplyJournalExtraText(brisk_serialize::JsonCursor& c, LmAccount* record) { return ReadText(c, record); }
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& c, LmPosition* record) { return ReadText(c, record); }
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& c, LmOrder* record) { return ReadText(c, record); }
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& c, LmTrade* record) { return ReadText(c, record); }
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& c, LmExecOrder* record) { return ReadText(c, record); }
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& c, LmNotice* record) { return ReadText(c, record); }
void ApplyJournalExtraValue(const rapidjson::Value& value, LmAccount* record) { ReadValue(value, record); }
void ApplyJournalExtraValue(const rapidjson::Value& value, LmPosition* record) { ReadValue(value, record); }
void ApplyJournalExtraValue(const rapidjson::Value& value, LmOrder* record) { ReadValue(value, record); }
void ApplyJournalExtraValue(const rapidjson::Value& value, LmTrade* record) { ReadValue(value, record); }
void ApplyJournalExtraValue(const rapidjson::Value& value, LmExecOrder* record) { ReadValue(value, record); }
void ApplyJournalExtraValue(const rapidjson::Value& value, LmNotice* record) { ReadValue(value, record); }

std::string JournalExtra(const LmAccount& record) { return Write(record); }
std::string JournalExtra(const LmPosition& record) { return Write(record); }
std::string JournalExtra(const LmOrder& record) { return Write(record); }
std::string JournalExtra(const LmTrade& record) { return Write(record); }
std::string JournalExtra(const LmExecOrder& record) { return Write(record); }
std::string JournalExtra(const LmNotice& record) { return Write(record); }
void AppendJournalExtra(const LmAccount& record, std::string* out) { Append(record, out); }
void AppendJournalExtra(const LmPosition& record, std::string* out) { Append(record, out); }
void AppendJournalExtra(const LmOrder& record, std::string* out) { Append(record, out); }
void AppendJournalExtra(const LmTrade& record, std::string* out) { Append(record, out); }
void AppendJournalExtra(const LmExecOrder& record, std::string* out) { Append(record, out); }
void AppendJournalExtra(const LmNotice& record, std::string* out) { Append(record, out); }
// Because default-valued members are left out, the text is complete only against a default-made
// record. An order whose extra differs from the defaults just in local_order_seq "7" gives
// {"local_order_seq":"7"}; applied to a record that already had an index of 2, it would leave that
// 2 standing.
template <typename T>
void AppendCompactJournalExtra(const T& record, std::string* out) {
  // Writing only reads the record.
  ReusableSerializer<ExtraSerializer>().AppendCompactString(const_cast<T&>(record), out);
}
// The template's body is visible only in this source file, so callers elsewhere link against these
// instantiations. Another record type needs its own line here as well as a DefineStruct, or the
// link fails.
template void AppendCompactJournalExtra<LmAccount>(const LmAccount&, std::string*);
template void AppendCompactJournalExtra<LmPosition>(const LmPosition&, std::string*);
template void AppendCompactJournalExtra<LmOrder>(const LmOrder&, std::string*);
template void AppendCompactJournalExtra<LmTrade>(const LmTrade&, std::string*);
template void AppendCompactJournalExtra<LmExecOrder>(const LmExecOrder&, std::string*);
template void AppendCompactJournalExtra<LmNotice>(const LmNotice&, std::string*);
// There is no LmNotice overload in this group, although the in-place, value and cursor readers
// have one; passing a notice here does not compile.
void ApplyJournalExtra(const std::string& text, LmAccount* record) { Read(text, record); }
void ApplyJournalExtra(const std::string& text, LmPosition* record) { Read(text, record); }
void ApplyJournalExtra(const std::string& text, LmOrder* record) { Read(text, record); }
void ApplyJournalExtra(const std::string& text, LmTrade* record) { Read(text, record); }
void ApplyJournalExtra(const std::string& text, LmExecOrder* record) { Read(text, record); }
void ApplyJournalExtraInsitu(char* text, LmAccount* record) { ReadInsitu(text, record); }
void ApplyJournalExtraInsitu(char* text, LmPosition* record) { ReadInsitu(text, record); }
void ApplyJournalExtraInsitu(char* text, LmOrder* record) { ReadInsitu(text, record); }
void ApplyJournalExtraInsitu(char* text, LmTrade* record) { ReadInsitu(text, record); }
void ApplyJournalExtraInsitu(char* text, LmExecOrder* record) { ReadInsitu(text, record); }
void ApplyJournalExtraInsitu(char* text, LmNotice* record) { ReadInsitu(text, record); }

}  // namespace lm
