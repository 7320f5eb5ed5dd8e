#include "front/kdp_user.h"

#include <exception>

#include "front/kdp_protocol_json.h"

namespace hwlib::future::kdp {

namespace {

// Writing only reads the record; the mapping takes it non-const because one key list serves
// both directions.
template <typename T>
std::string WriteRecord(const T& record) {
  KdpSerializer s;
  s.FromVar(const_cast<T&>(record));
  std::string out;
  s.ToString(&out);
  return out;
}

}  // namespace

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

std::string WriteUserTree(const User& user) { return WriteRecord(user); }

std::string MakeRtnData(const User& user) {
  KdpSerializer s;
  rapidjson::Document& doc = *s.doc;
  auto& alloc = doc.GetAllocator();
  rapidjson::Value tree(rapidjson::kObjectType);
  s.is_save = true;
  s.current = &tree;
  s.DefineStruct(const_cast<User&>(user));
  rapidjson::Value trade(rapidjson::kObjectType);
  trade.AddMember(rapidjson::Value(user.user_id.data(), static_cast<rapidjson::SizeType>(user.user_id.size()), alloc),
                  tree, alloc);
  rapidjson::Value entry(rapidjson::kObjectType);
  entry.AddMember("trade", trade, alloc);
  rapidjson::Value data(rapidjson::kArrayType);
  data.PushBack(entry, alloc);
  doc.SetObject();
  doc.AddMember("aid", "rtn_data", alloc);
  doc.AddMember("data", data, alloc);
  std::string out;
  s.ToString(&out);
  return out;
}

bool ReadUserTree(std::string_view text, User* user, std::string* err) {
  KdpSerializer s;
  if (!ParseKdpDocument(text, s.doc, err)) return false;
  if (!s.doc->IsObject()) {
    if (err != nullptr) *err = "user tree is not a JSON object";
    return false;
  }
  s.is_save = false;
  s.current = s.doc;
  try {
    s.DefineStruct(*user);
  } catch (const std::exception& e) {
    if (err != nullptr) *err = e.what();
    return false;
  }
  return true;
}

std::string ToKdpJson(const lm::LmAccount& record) { return WriteRecord(record); }
std::string ToKdpJson(const lm::LmPosition& record) { return WriteRecord(record); }
std::string ToKdpJson(const lm::LmOrder& record) { return WriteRecord(record); }
std::string ToKdpJson(const lm::LmTrade& record) { return WriteRecord(record); }
std::string ToKdpJson(const lm::LmExecOrder& record) { return WriteRecord(record); }
std::string ToKdpJson(const lm::LmBank& record) { return WriteRecord(record); }
std::string ToKdpJson(const hwlib::future::TransferLog& record) { return WriteRecord(record); }
std::string ToKdpJson(const PreInsertOrder& record) { return WriteRecord(record); }

}  // namespace hwlib::future::kdp
