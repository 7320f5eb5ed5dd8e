#include "front/kdp_protocol.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "front/kdp_protocol_json.h"
#include "serialize/json_guard.h"
#include "serialize/json_text.h"

namespace hwlib::future::kdp {

namespace {

// Deeper documents are refused: writing and walking them would recurse without bound.
constexpr size_t kMaxDepth = 64;

constexpr std::array<std::string_view, 5> kPasswordKeys{"password", "old_password", "new_password",
                                                        "future_password", "bank_password"};

bool IsPasswordKey(const rapidjson::Value& name) {
  std::string_view text(name.GetString(), name.GetStringLength());
  return std::find(kPasswordKeys.begin(), kPasswordKeys.end(), text) != kPasswordKeys.end();
}

// Replaces the value of every password member at any depth (depth bounded by Parse).
void MaskPasswords(rapidjson::Value& value) {
  if (value.IsObject()) {
    for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) {
      if (IsPasswordKey(m->name)) {
        m->value.SetString(rapidjson::StringRef(kPasswordMask));
      } else {
        MaskPasswords(m->value);
      }
    }
  } else if (value.IsArray()) {
    for (auto& element : value.GetArray()) MaskPasswords(element);
  }
}

class KdpMessageImpl : public KdpMessage {
 public:
  KdpMessageImpl() = default;

  bool Init(std::string_view text, std::string* err) {
    if (!ParseKdpDocument(text, &doc_, err)) return false;
    if (!doc_.IsObject()) return Fail(err, "message is not a JSON object");
    auto aid = doc_.FindMember("aid");
    if (aid == doc_.MemberEnd()) return Fail(err, "message has no \"aid\"");
    if (!aid->value.IsString()) return Fail(err, "\"aid\" is not a string");
    aid_.assign(aid->value.GetString(), aid->value.GetStringLength());
    return true;
  }

  const std::string& aid() const override { return aid_; }

  std::string MaskedText() const override {
    rapidjson::Document copy;
    copy.CopyFrom(doc_, copy.GetAllocator());
    MaskPasswords(copy);
    return brisk_serialize::JsonText(copy, brisk_serialize::NonFinite::kWrite);
  }

  bool Read(KdpReqLogin* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(ChangePassword* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(InsertOrder* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(PreInsertOrder* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(CancelOrder* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(ReqSetMemo* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(TransferMoney* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(QueryTransferLog* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(hwlib::future::ChangePassword* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(ConfirmSettlementInfo* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(QuerySettlementInfo* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(InsertExecOrder* r, std::string* err) const override { return ReadRecord(r, err); }
  bool Read(CancelExecOrder* r, std::string* err) const override { return ReadRecord(r, err); }

 private:
  static bool Fail(std::string* err, std::string message) {
    if (err != nullptr) *err = std::move(message);
    return false;
  }

  template <typename T>
  bool ReadRecord(T* record, std::string* err) const {
    KdpSerializer s(&doc_);
    s.is_save = false;
    s.current = &doc_;
    try {
      s.DefineStruct(*record);
    } catch (const std::exception& e) {
      return Fail(err, e.what());
    }
    return true;
  }

  // Reading never changes the document; the serialiser only takes it non-const.
  mutable rapidjson::Document doc_;
  std::string aid_;
};

}  // namespace

bool ParseKdpDocument(std::string_view text, rapidjson::Document* doc, std::string* err) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
  // Strings are checked after unescaping: an escaped lone surrogate would otherwise become
  // bytes that are not UTF-8, echoed to clients and written to the tree and the journal.
  return brisk_serialize::ParseGuarded<rapidjson::kParseNanAndInfFlag>(text, doc, err, kMaxDepth);
}

std::unique_ptr<KdpMessage> KdpMessage::Parse(std::string_view text, std::string* err) {
  auto message = std::make_unique<KdpMessageImpl>();
  if (!message->Init(text, err)) return nullptr;
  return message;
}

}  // namespace hwlib::future::kdp
