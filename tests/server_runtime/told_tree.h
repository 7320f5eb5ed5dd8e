// What a client of the trading protocol was told: the data messages ("rtn_data") merged in
// order into one tree (objects merge, other values replace, null members delete), and the
// notices' contents. Header only (RapidJSON); for the end-to-end tests.
#pragma once

#include <rapidjson/document.h>

#include <cmath>
#include <string>
#include <vector>

namespace lm::server_test {

class Told {
 public:
  Told() { state_.SetObject(); }

  // Takes in one message of the server; anything but "rtn_data" is passed over.
  void Add(const std::string& message) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNanAndInfFlag>(message.c_str());
    if (doc.HasParseError() || !doc.IsObject()) return;
    auto aid = doc.FindMember("aid");
    if (aid == doc.MemberEnd() || !aid->value.IsString() || std::string(aid->value.GetString()) != "rtn_data") return;
    auto data = doc.FindMember("data");
    if (data == doc.MemberEnd() || !data->value.IsArray()) return;
    for (auto& patch : data->value.GetArray()) {
      if (auto notify = patch.IsObject() ? patch.FindMember("notify") : patch.MemberEnd();
          patch.IsObject() && notify != patch.MemberEnd() && notify->value.IsObject()) {
        for (auto& n : notify->value.GetObject()) {
          auto content = n.value.IsObject() ? n.value.FindMember("content") : n.value.MemberEnd();
          if (n.value.IsObject() && content != n.value.MemberEnd() && content->value.IsString()) {
            notices_.push_back(content->value.GetString());
          }
        }
      }
      Merge(state_, patch);
    }
  }
  // The user's object under "trade" (an empty object when none).
  const rapidjson::Value& Of(const std::string& user) const {
    static const rapidjson::Value empty(rapidjson::kObjectType);
    auto trade = state_.FindMember("trade");
    if (trade == state_.MemberEnd() || !trade->value.IsObject()) return empty;
    auto it = trade->value.FindMember(user.c_str());
    return it != trade->value.MemberEnd() && it->value.IsObject() ? it->value : empty;
  }
  // Every notice's content, in the order told.
  const std::vector<std::string>& Notices() const { return notices_; }

 private:
  void Merge(rapidjson::Value& into, const rapidjson::Value& patch) {
    auto& a = state_.GetAllocator();
    if (!patch.IsObject() || !into.IsObject()) return;
    for (auto& m : patch.GetObject()) {
      auto it = into.FindMember(m.name);
      if (m.value.IsNull()) {
        if (it != into.MemberEnd()) into.RemoveMember(it);
      } else if (m.value.IsObject() && it != into.MemberEnd() && it->value.IsObject()) {
        Merge(it->value, m.value);
      } else if (it != into.MemberEnd()) {
        it->value.CopyFrom(m.value, a);
      } else {
        into.AddMember(rapidjson::Value(m.name, a), rapidjson::Value(m.value, a), a);
      }
    }
  }
  rapidjson::Document state_;
  std::vector<std::string> notices_;
};

inline const rapidjson::Value* Member(const rapidjson::Value& v, const char* key) {
  if (!v.IsObject()) return nullptr;
  auto it = v.FindMember(key);
  return it == v.MemberEnd() ? nullptr : &it->value;
}
inline std::string Text(const rapidjson::Value& v, const char* key) {
  auto m = Member(v, key);
  return m && m->IsString() ? m->GetString() : "";
}
inline double Number(const rapidjson::Value& v, const char* key) {
  auto m = Member(v, key);
  return m && m->IsNumber() ? m->GetDouble() : std::nan("");
}

}  // namespace lm::server_test
