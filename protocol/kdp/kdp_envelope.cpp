/*
 * Builds JSON message texts in two ways: AidReply grows a flat object by appending to one string,
 * while the Make functions return a whole nested rtn_data packet in one call. Plain strings pass
 * through RapidJSON for escaping; ready-made JSON is inserted as it stands.
 */
#include "kdp/kdp_envelope.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace hwlib::future::kdp {

namespace {

// text as a JSON string literal, quotes included.
std::string Quoted(std::string_view text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // The length is passed because a string_view need not end in a NUL.
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

// The object stays open so that fields can follow: aid "x" plus Int("n", 5) holds {"aid":"x","n":5
// until Text() adds the brace.
AidReply::AidReply(std::string_view aid) : text_("{\"aid\":" + Quoted(aid)) {}

void AidReply::Key(std::string_view key) {
  text_ += ',';
  text_ += Quoted(key);
  text_ += ':';
}

// json must be one complete value; an empty one would leave the key without a value and break the
// object.
AidReply& AidReply::Raw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

AidReply& AidReply::Int(std::string_view key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

AidReply& AidReply::String(std::string_view key, std::string_view value) {
  Key(key);
  text_ += Quoted(value);
  return *this;
}

// Closes a copy, so text_ can still take more fields afterwards.
std::string AidReply::Text() const { return text_ + "}"; }

std::string MakeNotice(const NoticeFields& n) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  auto key = [&w](std::string_view k) { w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); };
  auto str = [&w](std::string_view v) { w.String(v.data(), static_cast<rapidjson::SizeType>(v.size())); };
  w.StartObject();
  key("aid");
  str("rtn_data");
  key("data");
  w.StartArray();
  w.StartObject();
  key("notify");
  w.StartObject();
  key(n.id);
  w.StartObject();
  key("type");
  str(n.type);
  key("level");
  str(n.level);
  key("broker_id");
  str(n.broker_id);
  key("account_id");
  str(n.account_id);
  key("session_id");
  w.Int64(n.session_id);
  key("error_code");
  w.Int(n.error_code);
  key("code");
  w.Int(n.code);
  key("content");
  str(n.content);
  if (!n.named_key.empty() && !n.named_id.empty()) {
    key(n.named_key);
    str(n.named_id);
  }
  if (!n.record_key.empty() && !n.record_json.empty()) {
    key(n.record_key);
    // RawValue copies without checking, so record_json must already be a valid object.
    w.RawValue(n.record_json.data(), n.record_json.size(), rapidjson::kObjectType);
  }
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string MakeSessionPack(std::string_view user_key, std::string_view trading_day) {
  // Already carries its quotes, so it serves below as both member name and user_id value.
  std::string user = Quoted(user_key);
  return R"({"aid": "rtn_data","data" : [{"trade":{)" + user + R"(:{"session":{"user_id" : )" + user +
         R"(,"trading_day" : )" + Quoted(trading_day) + R"(,"backend" : "LM"}}}}]})";
}

}  // namespace hwlib::future::kdp
