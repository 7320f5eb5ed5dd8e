/*
 * Maps the client-protocol records to and from RapidJSON, with one DefineStruct key list per
 * record serving both directions. While is_save is set, items are added to the object that current
 * points at; otherwise keys are looked up there. The map helpers move current to a nested object
 * and put it back afterwards. The order of calls in a DefineStruct fixes the key order of the
 * written text, and on reading it decides which fields are already filled when a wrong kind
 * throws. A null inside a record travels through has_null to the map helpers, which then drop that
 * entry.
 */
#include "front/kdp_protocol_json.h"

#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

namespace hwlib::future::kdp {

namespace {

// Callers see this wording as the error text, and the tests compare it literally, so changing it
// changes visible behaviour.
constexpr const char kExpectObject[] = "type dismatch, expected: object";

// The first member of `object` named key, or null.
rapidjson::Value* FindKey(rapidjson::Value* object, const char* key) {
  // A missing or non-object parent looks the same as a missing key, so the caller leaves its field
  // alone instead of failing.
  if (object == nullptr || !object->IsObject()) return nullptr;
  size_t len = std::strlen(key);
  for (auto m = object->MemberBegin(); m != object->MemberEnd(); ++m) {
    // Comparing lengths first keeps memcmp inside both buffers. It also means a name that
    // continues after an embedded zero byte cannot match a shorter key.
    if (m->name.GetStringLength() == len && std::memcmp(m->name.GetString(), key, len) == 0) {
      // The value stays owned by the document. Stopping at the first hit makes a later duplicate
      // irrelevant: with "direction":"SELL" followed by "direction":"x", the second word is not
      // even checked.
      return &m->value;
    }
  }
  return nullptr;
}

// Position money fields that a snapshot may carry as NaN and that count as 0 once read.
void ZeroNaNMoney(SubPosition& p) {
  // close_profit, close_profit_by_open and _position_cost are not in this list, so a NaN read into
  // one of them stays NaN.
  for (double* v : {&p.open_price, &p._open_cost, &p.float_profit, &p.position_price, &p.position_profit,
                    &p.margin, &p.market_value}) {
    // NaN compares unequal to itself, so a plain == could not find it. Infinities pass through
    // unchanged.
    if (std::isnan(*v)) *v = 0;
  }
}

}  // namespace

// ---- Items --------------------------------------------------------------------------------

KdpSerializer::~KdpSerializer() = default;

// On reading, an absent key leaves the field alone, and so does a null, which also raises
// has_null. A value that is no string and a string outside the table throw with different
// messages. The throw ends the whole key list: "direction":"buy" in an insert order stops before
// offset and volume are read.
template <typename E>
void KdpSerializer::AddKdpEnum(E& field, const char* key, const EnumWords<E>& words) {
  if (is_save) {
    AddItemEnum(field, key, words);
    return;
  }
  rapidjson::Value* value = FindKey(current, key);
  if (value == nullptr) return;
  if (value->IsNull()) {
    // The null is reported through the flag instead of an exception. A map helper reading this
    // record then erases its entry, while a plain request simply keeps the field's default.
    has_null = true;
    return;
  }
  if (!value->IsString()) throw std::invalid_argument(brisk_serialize::kExpectString);
  // The view carries the length from the document, so a word followed by a zero byte and more text
  // is compared in full and does not match.
  if (!FindValue(words, std::string_view(value->GetString(), value->GetStringLength()), &field)) {
    throw std::invalid_argument(brisk_serialize::kEnumMatchFailed);
  }
}

// The by-value parameter gives AddItem a named object to work on, so sums and other temporaries
// can be passed and a value read from the text cannot reach the record. The kind check still
// applies: a trade with "trade_id":5 is refused because a string is expected.
template <typename T>
void KdpSerializer::AddComputed(T value, const char* key) {
  // On reading, the value lands in this scratch copy: a wrong kind still stops the record.
  AddItem(value, key);
}

// A map of front-core nodes. Reading merges member by member: null removes the entry; any
// other member is read into a fresh record, which replaces the node's record unless a null
// inside it drops the entry.
template <typename T>
void KdpSerializer::AddNodeMap(NodeMap<T>& map, const char* key) {
  if (is_save) {
    rapidjson::Value object(rapidjson::kObjectType);
    // DefineStruct writes into whatever current points at, so the parent object is remembered here
    // and current is aimed at one member at a time.
    rapidjson::Value* saved = current;
    for (auto& [name, node] : map) {
      rapidjson::Value member;
      // A null node and a node without a record both leave member as JSON null, which a reader of
      // the tree takes as removal of that name.
      if (node && node->content) {
        member.SetObject();
        current = &member;
        // Saving only reads the record; the node's record is shared and stays untouched.
        DefineStruct(const_cast<T&>(*node->content));
      }
      // This Value constructor takes no allocator and stores a pointer to the name. The map's keys
      // must therefore stay alive and unchanged until the document has been written out. The
      // member is moved into object once it is complete.
      object.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), Allocator()),
                       member, Allocator());
    }
    // Must come before the AddMember below, otherwise the finished map would be attached to the
    // last local member and not to the parent.
    current = saved;
    current->AddMember(rapidjson::Value(key, Allocator()), object, Allocator());
    return;
  }
  rapidjson::Value* value = FindKey(current, key);
  if (value == nullptr) return;
  // A null for the whole map does not clear it: the entries stay and the enclosing object is
  // flagged.
  if (value->IsNull()) {
    has_null = true;
    return;
  }
  if (!value->IsObject()) throw std::invalid_argument(kExpectObject);
  rapidjson::Value* saved = current;
  // The loop reuses has_null for each member, so a null seen earlier in the enclosing object is
  // kept aside and put back at the end.
  bool saved_null = has_null;
  for (auto m = value->MemberBegin(); m != value->MemberEnd(); ++m) {
    std::string name(m->name.GetString(), m->name.GetStringLength());
    if (m->value.IsNull()) {
      // Erasing a name the map does not hold does nothing, so a null for an unknown entry is
      // harmless.
      map.erase(name);
      continue;
    }
    if (!m->value.IsObject()) throw std::invalid_argument(kExpectObject);
    // Starting from defaults is what makes a member replace and not patch: an order stored with
    // volume_orign 5 and then sent as {"order_id":"replaced"} ends with volume_orign 0.
    T record;
    has_null = false;
    current = &m->value;
    try {
      DefineStruct(record);
    } catch (...) {
      // Without this, current would still point into the member after the exception leaves.
      // Members handled before the bad one remain merged in the map.
      current = saved;
      throw;
    }
    current = saved;
    // One null field is enough to drop the entry: {"order_id":null,"volume_orign":3} removes the
    // order although its volume was readable.
    if (has_null) {
      map.erase(name);
      continue;
    }
    auto& node = map[name];
    // An existing node with a key is kept, so holders of the shared pointer see the new record
    // through it. A new or keyless node takes its key from the record, which has to happen before
    // the record is moved from on the next line.
    if (!node || node->key.empty()) node = std::make_shared<hwlib::ContentNode<T>>(record.GetKey());
    // The const record is swapped as a whole, not edited, so code still holding the previous
    // content pointer keeps a consistent old record.
    node->content = std::make_shared<const T>(std::move(record));
  }
  // Nulls inside members were settled by erasing those members, so they must not make the
  // enclosing object look null as well.
  has_null = saved_null;
}

// The pre-insert answers are copies: a member updates its entry in place.
void KdpSerializer::AddPreInsertMap(std::map<std::string, PreInsertOrder>& map, const char* key) {
  // The values are plain structs without nodes, so the general map item of the base class can
  // write them.
  if (is_save) {
    AddItem(map, key);
    return;
  }
  rapidjson::Value* value = FindKey(current, key);
  if (value == nullptr) return;
  if (value->IsNull()) {
    has_null = true;
    return;
  }
  if (!value->IsObject()) throw std::invalid_argument(kExpectObject);
  rapidjson::Value* saved = current;
  bool saved_null = has_null;
  for (auto m = value->MemberBegin(); m != value->MemberEnd(); ++m) {
    std::string name(m->name.GetString(), m->name.GetStringLength());
    if (m->value.IsNull()) {
      map.erase(name);
      continue;
    }
    if (!m->value.IsObject()) throw std::invalid_argument(kExpectObject);
    has_null = false;
    current = &m->value;
    try {
      // Indexing creates a default entry for a new name and otherwise hands over the existing one.
      // An entry with volume 5 that receives {"max_order_volume":7} keeps volume 5 and gains the
      // new limit.
      DefineStruct(map[name]);
    } catch (...) {
      // The entry is read in place, so fields taken before the exception keep their new values;
      // what is restored here is the position in the document.
      current = saved;
      throw;
    }
    current = saved;
    // The null is known after the whole member was read, so an entry that existed before the
    // message is removed too.
    if (has_null) map.erase(name);
  }
  has_null = saved_null;
}

// ---- Requests -----------------------------------------------------------------------------

void KdpSerializer::DefineStruct(KdpReqLogin& r) {
  AddItem(r.bid, "bid");
  AddItem(r.user_name, "user_name");
  AddItem(r.password, "password");
  AddItem(r.client_app_id, "client_app_id");
  AddItem(r.client_system_info, "client_system_info");
  AddItem(r.client_mac_address, "client_mac_address");
  AddItem(r.broker_id, "broker_id");
  AddItem(r.device_brand, "device_brand");
  AddItem(r.device_id, "device_id");
  AddItem(r.channel_id, "channel_id");
  AddItem(r.front, "front");
  AddItem(r.client_real_ip, "client_real_ip");
  // A set on the wire: equal tags collapse and are kept in ascending order.
  std::set<std::string> tags(r.tags.begin(), r.tags.end());
  AddItem(tags, "tags");
  // Writing must leave the record alone, so its vector keeps its own order and duplicates. On
  // reading, ["z","a","z"] ends as a, z. If an element has the wrong kind, AddItem throws and this
  // assignment is not reached.
  if (!is_save) r.tags.assign(tags.begin(), tags.end());
  AddItem(r.app_sys_info_integrity, "app_sys_info_integrity");
  AddItem(r.app_abnormal_type, "app_abnormal_type");
  AddItem(r.app_login_time, "app_login_time");
}

// Inside this namespace the short name means the kdp record, which has no password type. The
// overload for the record with a password_type has to spell out hwlib::future::ChangePassword.
void KdpSerializer::DefineStruct(ChangePassword& r) {
  AddItem(r.old_password, "old_password");
  AddItem(r.new_password, "new_password");
}

void KdpSerializer::DefineStruct(InsertOrder& r) {
  AddItem(r.user_key, "user_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.is_swap_order, "is_swap_order");
  AddKdpEnum(r.direction, "direction", DirectionWords());
  AddKdpEnum(r.offset, "offset", OrderOffsetWords());
  AddItem(r.volume, "volume");
  AddKdpEnum(r.price_type, "price_type", PriceTypeWords());
  AddItem(r.limit_price, "limit_price");
  AddKdpEnum(r.volume_condition, "volume_condition", VolumeConditionWords());
  AddKdpEnum(r.time_condition, "time_condition", TimeConditionWords());
  // There is no fallback here: a request without this key keeps INVALID, whereas orders and trades
  // read from a tree turn it into SPECULATION.
  AddKdpEnum(r.hedge_flag, "hedge_flag", OrderHedgeFlagWords());
}

void KdpSerializer::DefineStruct(PreInsertOrder& r) {
  AddItem(r.user_id, "user_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddKdpEnum(r.direction, "direction", DirectionWords());
  AddKdpEnum(r.offset, "offset", OrderOffsetWords());
  AddItem(r.volume, "volume");
  AddKdpEnum(r.price_type, "price_type", PriceTypeWords());
  AddItem(r.limit_price, "limit_price");
  // Here the time condition comes before the volume condition, the reverse of InsertOrder. The
  // order shows in the written text, so the two lists cannot simply be shared.
  AddKdpEnum(r.time_condition, "time_condition", TimeConditionWords());
  AddKdpEnum(r.volume_condition, "volume_condition", VolumeConditionWords());
  AddItem(r.pre_margin, "pre_margin");
  AddItem(r.insert_date_time, "insert_date_time");
  AddItem(r.max_order_volume, "max_order_volume");
}

void KdpSerializer::DefineStruct(CancelOrder& r) {
  AddItem(r.user_key, "user_id");
  AddItem(r.order_id, "order_id");
}

void KdpSerializer::DefineStruct(ReqSetMemo& r) {
  AddItem(r.order_id, "order_id");
  AddItem(r.system_memo, "system_memo");
  AddItem(r.user_memo, "user_memo");
  AddItem(r.user_key, "user_id");
  // This item throws for anything but a signed 64-bit integer. As the last key, it leaves the
  // fields above already filled when that happens.
  AddItem(r._memo_id, "_memo_id");
}

// One signed amount on the wire: positive moves money from the bank to the futures account.
void KdpSerializer::DefineStruct(TransferMoney& r) {
  AddItem(r.account_id, "future_account");
  AddItem(r.future_password, "future_password");
  AddItem(r.bank_id, "bank_id");
  AddItem(r.bank_branch_id, "bank_branch_id");
  AddItem(r.bank_password, "bank_password");
  AddItem(r.currency, "currency");
  // Seeding with the record's own value means an absent or null key hands that value back. A
  // withdrawal of 500 becomes -500 here and is split into 500 and false again below.
  double signed_amount = r.is_deposit ? r.amount : -r.amount;
  AddItem(signed_amount, "amount");
  if (!is_save) {
    r.amount = std::fabs(signed_amount);
    // A comparison with NaN is false, so without this guard a missing amount would turn the
    // default deposit into a withdrawal. Zero fails the strict comparison and counts as no
    // deposit.
    if (!std::isnan(signed_amount)) r.is_deposit = signed_amount > 0;
  }
}

void KdpSerializer::DefineStruct(QueryTransferLog& r) {
  AddItem(r.account_id, "future_account");
  AddItem(r.bank_id, "bank_id");
  AddItem(r.currency, "currency");
}

void KdpSerializer::DefineStruct(hwlib::future::ChangePassword& r) {
  // The type is read before the passwords, so an unknown word stops the record with both passwords
  // still at their defaults.
  AddKdpEnum(r.password_type, "password_type", PasswordTypeWords());
  AddItem(r.old_password, "old_password");
  AddItem(r.new_password, "new_password");
}

// No keys are looked up, so a confirmation with extra members still reads successfully.
void KdpSerializer::DefineStruct(ConfirmSettlementInfo&) {}

// The trading day travels as a number and is kept as its digits. Without a whole number that
// fits an int the text is left empty, so the handler sees no trading day rather than a stale one.
void KdpSerializer::DefineStruct(QuerySettlementInfo& r) {
  // Nothing is written for this record; the mapping exists for the reading direction.
  if (is_save) return;
  r.trading_day.clear();
  rapidjson::Value* value = FindKey(current, "trading_day");
  if (value == nullptr) return;
  int day = 0;
  // A true result stands for null and also for values that give no int, such as "20261217" in
  // quotes, 1e20 or 20261217.5. Returning here keeps the initial 0 from being stored as the text
  // "0".
  if (Process(day, *value)) {
    has_null = true;
    return;
  }
  r.trading_day = std::to_string(day);
}

void KdpSerializer::DefineStruct(InsertExecOrder& r) {
  AddItem(r.user_key, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.exec_order_id, "exec_order_id");
  AddItem(r.volume, "volume");
  // The value is a position side such as LONG, not BUY or SELL, so it needs its own word table.
  AddKdpEnum(r.direction, "direction", PosiDirectionWords());
  // The exercise table accepts OPENANDCLOSE, a word that the offset of an ordinary order refuses.
  AddKdpEnum(r.offset, "offset", ExecOffsetWords());
  AddKdpEnum(r.hedge_flag, "hedge_flag", ExecHedgeFlagWords());
  AddKdpEnum(r.close_flag, "close_flag", ExecCloseFlagWords());
  AddKdpEnum(r.exec_action_type, "exec_action_type", ExecActionTypeWords());
}

void KdpSerializer::DefineStruct(CancelExecOrder& r) {
  AddItem(r.user_key, "user_id");
  AddItem(r.exec_order_id, "exec_order_id");
}

// ---- Data records -------------------------------------------------------------------------

void KdpSerializer::DefineStruct(lm::LmAccount& r) {
  AddItem(r.investor_id, "user_id");
  AddItem(r.currency, "currency");
  AddItem(r.pre_balance, "pre_balance");
  AddItem(r.deposit, "deposit");
  AddItem(r.withdraw, "withdraw");
  AddItem(r.close_profit, "close_profit");
  AddItem(r.commission, "commission");
  AddItem(r.premium, "premium");
  AddItem(r.position_profit, "position_profit");
  AddItem(r.float_profit, "float_profit");
  // Two balances are carried: the client reads client_equity as "balance", while the record's own
  // balance goes out as "ctp_balance" below.
  AddItem(r.client_equity, "balance");
  AddItem(r.margin, "margin");
  AddItem(r.frozen_margin, "frozen_margin");
  AddItem(r.frozen_commission, "frozen_commission");
  AddItem(r.frozen_premium, "frozen_premium");
  AddItem(r.available, "available");
  AddItem(r.risk_ratio, "risk_ratio");
  AddItem(r.option_market_value, "market_value");
  // With pre_balance 1000, pre_credit 10, pre_mortgage 20, mortgage 5, withdraw 50 and deposit 200
  // the client gets 1000 - 10 - 20 + 5 - 50 + 200 = 1125.
  AddComputed(r.pre_balance - r.pre_credit - r.pre_mortgage + r.mortgage - r.withdraw + r.deposit,
              "static_balance");
  AddItem(r.balance, "ctp_balance");
  // Both "available" and this key read into the same field, so this later one wins if the two
  // differ.
  AddItem(r.available, "ctp_available");
}

void KdpSerializer::DefineStruct(lm::LmPosition& r) {
  // These are references, not copies, because values read through them must land in the record.
  SubPosition& ls = r.subpos_long_spec;
  SubPosition& lo = r.subpos_long_other;
  SubPosition& ss = r.subpos_short_spec;
  SubPosition& so = r.subpos_short_other;
  AddItem(r.investor_id, "user_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(ls.volume_today, "volume_long_today");
  AddItem(lo.volume_today, "volume_long_today_other");
  AddItem(ls.volume_his, "volume_long_his");
  AddItem(lo.volume_his, "volume_long_his_other");
  AddComputed(ls.Volume(), "volume_long");
  AddComputed(lo.Volume(), "volume_long_other");
  AddItem(ls.volume_today_frozen, "volume_long_frozen_today");
  AddItem(ls.volume_his_frozen, "volume_long_frozen_his");
  AddItem(ls.volume_strike_frozen_today, "volume_strike_frozen_today");
  AddItem(ls.volume_strike_frozen_his, "volume_strike_frozen_his");
  // The frozen volume includes the part frozen for exercise: 1 frozen today plus 2 strike-frozen
  // from earlier days give 3.
  AddComputed(ls.VolumeFrozen(), "volume_long_frozen");
  AddItem(lo.volume_today_frozen, "volume_long_frozen_today_other");
  AddItem(lo.volume_his_frozen, "volume_long_frozen_his_other");
  AddItem(lo.volume_strike_frozen_today, "volume_strike_frozen_today_other");
  AddItem(lo.volume_strike_frozen_his, "volume_strike_frozen_his_other");
  AddComputed(lo.VolumeFrozen(), "volume_long_frozen_other");
  AddItem(ss.volume_today, "volume_short_today");
  AddItem(ss.volume_his, "volume_short_his");
  // This sum spans both short parts, while "volume_long" above covers ls alone. With 1 in ss and 6
  // in so the client sees 7.
  AddComputed(r.VolumeShort(), "volume_short");
  AddItem(so.volume_today, "volume_short_today_other");
  AddItem(so.volume_his, "volume_short_his_other");
  AddItem(ss.volume_today_frozen, "volume_short_frozen_today");
  AddItem(ss.volume_his_frozen, "volume_short_frozen_his");
  AddComputed(ss.VolumeFrozen(), "volume_short_frozen");
  AddItem(so.volume_today_frozen, "volume_short_frozen_today_other");
  AddItem(so.volume_his_frozen, "volume_short_frozen_his_other");
  AddComputed(so.VolumeFrozen(), "volume_short_frozen_other");
  AddItem(ls.volume_yesterday, "volume_long_yd");
  AddItem(ss.volume_yesterday, "volume_short_yd");
  AddItem(lo.volume_yesterday, "volume_long_yd_other");
  AddItem(so.volume_yesterday, "volume_short_yd_other");
  // The pos_ keys repeat volumes written above under other names. On reading they come later, so
  // they override the volume_ keys where both are present.
  AddItem(ls.volume_his, "pos_long_his");
  AddItem(ls.volume_today, "pos_long_today");
  AddItem(ss.volume_his, "pos_short_his");
  AddItem(ss.volume_today, "pos_short_today");
  AddItem(lo.volume_his, "pos_long_his_other");
  // The value is today's volume although the key does not say so; the key-order test fixes this
  // spelling.
  AddItem(lo.volume_today, "pos_long_other");
  AddItem(so.volume_his, "pos_short_his_other");
  AddItem(so.volume_today, "pos_short_today_other");
  AddItem(ls.open_price, "open_price_long");
  AddItem(ss.open_price, "open_price_short");
  AddItem(lo.open_price, "open_price_long_other");
  AddItem(so.open_price, "open_price_short_other");
  AddItem(ls._open_cost, "open_cost_long");
  AddItem(ss._open_cost, "open_cost_short");
  AddItem(lo._open_cost, "open_cost_long_other");
  AddItem(so._open_cost, "open_cost_short_other");
  AddItem(ls.position_price, "position_price_long");
  AddItem(ss.position_price, "position_price_short");
  AddItem(lo.position_price, "position_price_long_other");
  AddItem(so.position_price, "position_price_short_other");
  AddItem(ls._position_cost, "position_cost_long");
  AddItem(ss._position_cost, "position_cost_short");
  AddItem(lo._position_cost, "position_cost_long_other");
  AddItem(so._position_cost, "position_cost_short_other");
  AddItem(r.last_price, "last_price");
  AddItem(ls.float_profit, "float_profit_long");
  AddItem(ss.float_profit, "float_profit_short");
  AddItem(lo.float_profit, "float_profit_long_other");
  AddItem(so.float_profit, "float_profit_short_other");
  AddComputed(r.FloatProfit(), "float_profit");
  AddItem(ls.position_profit, "position_profit_long");
  AddItem(ss.position_profit, "position_profit_short");
  AddItem(lo.position_profit, "position_profit_long_other");
  AddItem(so.position_profit, "position_profit_short_other");
  AddComputed(r.PositionProfit(), "position_profit");
  AddItem(ls.close_profit, "close_profit_long");
  AddItem(ss.close_profit, "close_profit_short");
  AddItem(lo.close_profit, "close_profit_long_other");
  AddItem(so.close_profit, "close_profit_short_other");
  AddComputed(r.CloseProfit(), "close_profit");
  AddItem(ls.close_profit_by_open, "close_profit_by_open_long");
  AddItem(ss.close_profit_by_open, "close_profit_by_open_short");
  AddItem(lo.close_profit_by_open, "close_profit_by_open_long_other");
  AddItem(so.close_profit_by_open, "close_profit_by_open_short_other");
  AddComputed(r.CloseProfitByOpen(), "close_profit_by_open");
  AddItem(ls.margin, "margin_long");
  AddItem(ss.margin, "margin_short");
  AddItem(lo.margin, "margin_long_other");
  AddItem(so.margin, "margin_short_other");
  AddComputed(r.Margin(), "margin");
  AddItem(ls.market_value, "market_value_long");
  AddItem(ss.market_value, "market_value_short");
  AddItem(lo.market_value, "market_value_long_other");
  AddItem(so.market_value, "market_value_short_other");
  // The spec parts and the other parts are summed separately: 10 long and 1 short give 11 here,
  // while 100 in lo appears under the next key.
  AddComputed(ls.market_value + ss.market_value, "market_value");
  AddComputed(lo.market_value + so.market_value, "market_value_other");
  if (!is_save) {
    // Runs after the whole list so that it sees the final values. It is limited to reading because
    // a record being written is shared and must keep its NaN.
    for (SubPosition* p : {&ls, &lo, &ss, &so}) ZeroNaNMoney(*p);
  }
}

void KdpSerializer::DefineStruct(lm::LmOrder& r) {
  AddItem(r.seq_no, "seqno");
  AddItem(r.user_id, "user_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.is_swap_order, "is_swap_order");
  AddItem(r.local_order_seq, "local_order_seq");
  AddKdpEnum(r.direction, "direction", DirectionWords());
  AddKdpEnum(r.offset, "offset", OrderOffsetWords());
  AddItem(r.volume_orign, "volume_orign");
  AddKdpEnum(r.price_type, "price_type", PriceTypeWords());
  AddItem(r.limit_price, "limit_price");
  AddKdpEnum(r.time_condition, "time_condition", TimeConditionWords());
  AddKdpEnum(r.volume_condition, "volume_condition", VolumeConditionWords());
  AddItem(r.insert_date_time, "insert_date_time");
  AddItem(r.exchange_order_id, "exchange_order_id");
  AddKdpEnum(r.status, "status", OrderStatusWords());
  AddItem(r.volume_left, "volume_left");
  AddItem(r.status_msg, "last_msg");
  AddKdpEnum(r.hedge_flag, "hedge_flag", OrderHedgeFlagWords());
  // A missing key and the word INVALID both end as SPECULATION. Writing keeps INVALID as it is, so
  // an order with that flag does not read back to the same text.
  if (!is_save && r.hedge_flag == OrderHedgeFlag::INVALID) r.hedge_flag = OrderHedgeFlag::SPECULATION;
  AddItem(r.memo.user_info, "memo_user_info");
  AddItem(r.memo.memo_id, "_memo_id");
  AddItem(r.frozen_margin, "frozen_margin");
  AddItem(r.frozen_premium, "frozen_premium");
  AddItem(r.frozen_commission, "frozen_commission");
}

// The trade view splits a trade's close profit by hedge type; the client sees the sum.
void KdpSerializer::DefineStruct(lm::LmTrade& r) {
  AddItem(r.seq_no, "seqno");
  AddItem(r.user_id, "user_id");
  // The id is derived from the record, so reading does not restore it: a reader recomputes it from
  // the fields that are present.
  AddComputed(r.GetKey(), "trade_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.order_id, "order_id");
  AddItem(r.exchange_trade_id, "exchange_trade_id");
  AddItem(r.exchange_order_id, "exchange_order_id");
  AddKdpEnum(r.direction, "direction", DirectionWords());
  AddKdpEnum(r.offset, "offset", OrderOffsetWords());
  // The split cannot be recovered from a sum, so a trade read from a tree keeps the defaults in
  // its four close-profit fields.
  AddComputed(r.close_profit_by_open_spec + r.close_profit_by_open_other, "close_profit_by_open");
  AddComputed(r.close_profit_spec + r.close_profit_other, "close_profit");
  AddItem(r.volume, "volume");
  AddItem(r.price, "price");
  AddItem(r.trade_date_time, "trade_date_time");
  AddItem(r.commission, "commission");
  AddKdpEnum(r.hedge_flag, "hedge_flag", OrderHedgeFlagWords());
  // The same replacement as for orders, again after the enum item so that an absent key is covered
  // too.
  if (!is_save && r.hedge_flag == OrderHedgeFlag::INVALID) r.hedge_flag = OrderHedgeFlag::SPECULATION;
  AddItem(r.memo.user_info, "memo_user_info");
  AddItem(r.memo.memo_id, "_memo_id");
}

void KdpSerializer::DefineStruct(lm::LmExecOrder& r) {
  AddItem(r.user_key, "user_id");
  AddItem(r.investor_id, "investor_id");
  AddItem(r.exchange_id, "exchange_id");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.exchange_exec_order_sysid, "exchange_exec_order_sysid");
  AddItem(r.exec_order_id, "exec_order_id");
  AddItem(r.volume, "volume");
  AddKdpEnum(r.direction, "direction", PosiDirectionWords());
  // The record uses "offsetflag" and "exec_close_flag", while the request for the same action says
  // "offset" and "close_flag".
  AddKdpEnum(r.offsetflag, "offsetflag", ExecOffsetWords());
  AddKdpEnum(r.hedge_flag, "hedge_flag", ExecHedgeFlagWords());
  AddKdpEnum(r.exec_action_type, "exec_action_type", ExecActionTypeWords());
  AddKdpEnum(r.exec_close_flag, "exec_close_flag", ExecCloseFlagWords());
  AddKdpEnum(r.exec_result, "exec_result", ExecResultWords());
  AddItem(r.insert_date_time, "insert_date_time");
  AddItem(r.cancel_time, "cancel_time");
  AddItem(r.status_msg, "status_msg");
}

void KdpSerializer::DefineStruct(hwlib::future::Bank& r) {
  AddItem(r.id, "id");
  AddItem(r.brch_id, "brch_id");
  AddItem(r.name, "name");
  AddItem(r.account, "account");
}

void KdpSerializer::DefineStruct(hwlib::future::TransferLog& r) {
  AddItem(r.datetime, "datetime");
  AddItem(r.trade_type, "trade_type");
  AddItem(r.amount, "amount");
  AddItem(r.currency, "currency");
  AddItem(r.bank_account, "bank_account");
  AddItem(r.error_id, "error_id");
  AddItem(r.error_msg, "error_msg");
}

void KdpSerializer::DefineStruct(User& r) {
  AddItem(r.user_id, "user_id");
  AddItem(r.trading_day, "trading_day");
  AddItem(r.trade_more_data, "trade_more_data");
  // Each map merges into what the user already holds, so the target need not be empty. An
  // exception in one map leaves the maps listed before it updated.
  AddNodeMap(r.accounts, "accounts");
  AddNodeMap(r.positions, "positions");
  AddNodeMap(r.orders, "orders");
  AddNodeMap(r.trades, "trades");
  AddNodeMap(r.banks, "banks");
  AddNodeMap(r.transfers, "transfers");
  AddNodeMap(r.exec_orders, "exec_orders");
  AddPreInsertMap(r.pre_insert_orders, "pre_insert_orders");
}

}  // namespace hwlib::future::kdp
