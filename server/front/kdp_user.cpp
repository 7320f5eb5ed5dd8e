/*
 * Turns user trees and single records into the client's JSON text, and reads such a tree back.
 * User and UserRecords share one WriteTree template, and the Record overloads hide whether a map
 * entry is a node or a bare record. The outer JSON is streamed into a TextWriter, while each
 * record is first serialized to a scratch string and then pasted in as raw text. Reading takes
 * another path: the text is parsed into a document, which KdpSerializer::DefineStruct walks. A new
 * map therefore has to be added to the writer, the reader's declaration, HasChanges, ClearChanges
 * and TakeChanges alike.
 */
#include "front/kdp_user.h"

#include <exception>
#include <string_view>

#include "front/kdp_protocol_json.h"

namespace hwlib::future::kdp {

namespace {

// Writing only reads the record; the mapping takes it non-const because one key list serves
// both directions.
// Written straight from the declarations, without a document: a notice and a data diff go
// out for every order.
template <typename T>
void WriteRecordTo(KdpSerializer& s, const T& record, std::string* out) {
  // Callers reuse one string for many records without clearing it, so this has to replace the old
  // text, not append to it.
  s.WriteString(const_cast<T&>(record), out);
}

template <typename T>
std::string WriteRecord(const T& record) {
  KdpSerializer s;
  std::string out;
  WriteRecordTo(s, record, &out);
  return out;
}

using TextWriter = brisk_serialize::detail::Writer;

// The length is passed explicitly, so a key need not be null-terminated.
void Key(TextWriter& w, std::string_view key) { w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())); }

// The record an entry stands for, or null (written as null).
template <typename T>
const T* Record(const std::shared_ptr<hwlib::ContentNode<T>>& node) {
  // The raw pointer is borrowed from the node's current content and owns nothing, so it is used at
  // once and not stored.
  return node ? node->content.get() : nullptr;
}
// For UserRecords the map entry is the record itself. A node pointer cannot match this overload
// because its element type is not const.
template <typename T>
const T* Record(const std::shared_ptr<const T>& record) {
  return record.get();
}

// Writes one map as an object member. The caller passes in the serializer and scratch string so
// that their memory is reused from record to record.
template <typename Map>
void WriteNodeMap(TextWriter& w, KdpSerializer& s, std::string* scratch, const char* key, const Map& map) {
  Key(w, key);
  w.StartObject();
  for (const auto& [name, entry] : map) {
    Key(w, name);
    if (const auto* record = Record(entry)) {
      WriteRecordTo(s, *record, scratch);
      // RawValue copies the bytes without checking them, so scratch must hold exactly one complete
      // JSON object.
      w.RawValue(scratch->data(), scratch->size(), rapidjson::kObjectType);
    } else {
      // The key is still written: a removed order "A1" becomes "A1":null, which ReadUserTree takes
      // as a removal.
      w.Null();
    }
  }
  w.EndObject();
}

// The tree as KdpSerializer::DefineStruct(User) declares it (the tests hold the two to the same
// text), streamed into w record by record.
template <typename Tree>
void WriteTree(TextWriter& w, const Tree& user) {
  KdpSerializer s;
  std::string scratch;
  w.StartObject();
  Key(w, "user_id");
  w.String(user.user_id.data(), static_cast<rapidjson::SizeType>(user.user_id.size()));
  Key(w, "trading_day");
  w.String(user.trading_day.data(), static_cast<rapidjson::SizeType>(user.trading_day.size()));
  Key(w, "trade_more_data");
  w.Bool(user.trade_more_data);
  WriteNodeMap(w, s, &scratch, "accounts", user.accounts);
  WriteNodeMap(w, s, &scratch, "positions", user.positions);
  WriteNodeMap(w, s, &scratch, "orders", user.orders);
  WriteNodeMap(w, s, &scratch, "trades", user.trades);
  WriteNodeMap(w, s, &scratch, "banks", user.banks);
  WriteNodeMap(w, s, &scratch, "transfers", user.transfers);
  WriteNodeMap(w, s, &scratch, "exec_orders", user.exec_orders);
  // These entries are held by value, not by pointer, so there is no null form and this map cannot
  // announce a removal.
  Key(w, "pre_insert_orders");
  w.StartObject();
  for (const auto& [name, pre] : user.pre_insert_orders) {
    Key(w, name);
    WriteRecordTo(s, pre, &scratch);
    w.RawValue(scratch.data(), scratch.size(), rapidjson::kObjectType);
  }
  w.EndObject();
  w.EndObject();
}

}  // namespace

// A change to trading_day or trade_more_data alone does not count here; those fields travel only
// with the entries of some map.
bool User::HasChanges() const {
  return !accounts.empty() || !positions.empty() || !orders.empty() || !trades.empty() || !banks.empty() ||
         !transfers.empty() || !exec_orders.empty() || !pre_insert_orders.empty();
}

void User::ClearChanges() {
  accounts.clear();
  positions.clear();
  orders.clear();
  trades.clear();
  banks.clear();
  transfers.clear();
  exec_orders.clear();
  pre_insert_orders.clear();
}

std::string WriteUserTree(const User& user) {
  rapidjson::StringBuffer buffer;
  TextWriter w(buffer);
  WriteTree(w, user);
  return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// The user id appears twice: for "u1" the tree sits under the key "u1" and carries "user_id":"u1"
// inside as well.
template <typename Tree>
std::string WriteRtnData(const Tree& user) {
  rapidjson::StringBuffer buffer;
  TextWriter w(buffer);
  w.StartObject();
  Key(w, "aid");
  w.String("rtn_data");
  Key(w, "data");
  w.StartArray();
  w.StartObject();
  Key(w, "trade");
  w.StartObject();
  Key(w, user.user_id);
  WriteTree(w, user);
  w.EndObject();
  w.EndObject();
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

template <typename T>
RecordMap<T> TakeRecords(NodeMap<T>* nodes) {
  RecordMap<T> records;
  // Both maps sort by the same key, so each name belongs at the end and the hint spares a search.
  // An empty node stays in as a null record, which keeps the removal mark.
  for (auto& [name, node] : *nodes) records.emplace_hint(records.end(), name, node ? node->content : nullptr);
  nodes->clear();
  return records;
}

}  // namespace

UserRecords TakeChanges(User* user) {
  UserRecords records;
  records.user_id = user->user_id;
  records.trading_day = user->trading_day;
  records.trade_more_data = user->trade_more_data;
  records.accounts = TakeRecords(&user->accounts);
  records.positions = TakeRecords(&user->positions);
  records.orders = TakeRecords(&user->orders);
  records.trades = TakeRecords(&user->trades);
  records.banks = TakeRecords(&user->banks);
  records.transfers = TakeRecords(&user->transfers);
  records.exec_orders = TakeRecords(&user->exec_orders);
  records.pre_insert_orders = std::move(user->pre_insert_orders);
  // The node maps are empty by now, but a moved-from map has no guaranteed content, so this makes
  // sure pre_insert_orders is empty too.
  user->ClearChanges();
  return records;
}

std::string MakeRtnData(const User& user) { return WriteRtnData(user); }

std::string MakeRtnData(const UserRecords& user) { return WriteRtnData(user); }

bool ReadUserTree(std::string_view text, User* user, std::string* err) {
  KdpSerializer s;
  if (!ParseKdpDocument(text, s.doc, err)) return false;
  // A bare number or an array is valid JSON and parses, so the root's kind is checked separately.
  if (!s.doc->IsObject()) {
    if (err != nullptr) *err = "user tree is not a JSON object";
    return false;
  }
  // Switches DefineStruct from writing to reading; current has to point at the root before the
  // walk starts.
  s.is_save = false;
  s.current = s.doc;
  // A failure inside DefineStruct arrives as an exception and is turned into the false result
  // here, without undoing fields already read.
  try {
    s.DefineStruct(*user);
  } catch (const std::exception& e) {
    if (err != nullptr) *err = e.what();
    return false;
  }
  return true;
}

// These overloads and the tree both end in WriteRecordTo, so a record has the same text in a
// notice as in a diff.
std::string ToKdpJson(const lm::LmAccount& record) { return WriteRecord(record); }
std::string ToKdpJson(const lm::LmPosition& record) { return WriteRecord(record); }
std::string ToKdpJson(const lm::LmOrder& record) { return WriteRecord(record); }
std::string ToKdpJson(const lm::LmTrade& record) { return WriteRecord(record); }
std::string ToKdpJson(const lm::LmExecOrder& record) { return WriteRecord(record); }
std::string ToKdpJson(const lm::LmBank& record) { return WriteRecord(record); }
std::string ToKdpJson(const hwlib::future::TransferLog& record) { return WriteRecord(record); }
std::string ToKdpJson(const PreInsertOrder& record) { return WriteRecord(record); }

}  // namespace hwlib::future::kdp
