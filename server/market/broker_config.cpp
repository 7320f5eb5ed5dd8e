#include "market/broker_config.h"

#include <rapidjson/document.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "foundation/aes.h"
#include "foundation/http.h"
#include "identity/torvane_id.h"

namespace lm {
namespace {

std::string SkipBom(const std::string& text) {
  return text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
}

// Reads one string field; a missing key or null keeps the default, another type fails.
bool ReadString(const rapidjson::Value& object, const char* key, std::string* out) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || it->value.IsNull()) return true;
  if (!it->value.IsString()) return false;
  *out = it->value.GetString();
  return true;
}

bool ReadBool(const rapidjson::Value& object, const char* key, bool* out) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || it->value.IsNull()) return true;
  if (!it->value.IsBool()) return false;
  *out = it->value.GetBool();
  return true;
}

template <class T, class F>
bool ReadArray(const rapidjson::Value& object, const char* key, std::vector<T>* out, F read) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || it->value.IsNull()) return true;
  if (!it->value.IsArray()) return false;
  for (const auto& item : it->value.GetArray()) {
    T value{};
    if (!read(item, &value)) return false;
    out->push_back(std::move(value));
  }
  return true;
}

bool ReadEndpoint(const rapidjson::Value& v, SeatEndpoint* e) {
  return v.IsObject() && ReadString(v, "id", &e->id) && ReadString(v, "name", &e->name) &&
         ReadArray(v, "trading_fronts", &e->trading_fronts, [](const rapidjson::Value& f, std::string* s) {
           if (!f.IsString()) return false;
           *s = f.GetString();
           return true;
         });
}

bool ReadSeat(const rapidjson::Value& v, BrokerSeat* s) {
  return v.IsObject() && ReadString(v, "id", &s->id) && ReadString(v, "name", &s->name) &&
         ReadBool(v, "sim", &s->sim) && ReadString(v, "backend", &s->backend) &&
         ReadString(v, "ctp_broker_id", &s->ctp_broker_id) && ReadString(v, "ctp_app_id", &s->ctp_app_id) &&
         ReadString(v, "ctp_auth_code", &s->ctp_auth_code) && ReadArray(v, "endpoints", &s->endpoints, ReadEndpoint);
}

}  // namespace

std::shared_ptr<BrokerConfig> BrokerConfig::Build(const CConfig& config) {
  std::shared_ptr<BrokerConfig> list(new BrokerConfig(config));
  list->Init();
  return list;
}

bool BrokerConfig::IsAllowedUrl(const std::string& url) {
  return url.rfind("file://", 0) == 0 || hwlib::IsSecureOrLoopbackUrl(url);
}

bool BrokerConfig::ParseBrokerList(const std::string& text, std::vector<Broker>* out, bool* hide_public) {
  rapidjson::Document doc;
  const std::string plain = SkipBom(text);
  doc.Parse<rapidjson::kParseIterativeFlag>(plain.c_str(), plain.size());
  if (doc.HasParseError() || !doc.IsArray()) return false;
  for (const auto& item : doc.GetArray()) {
    Broker broker;
    broker.kdp_id = -1;
    bool hide = false;
    if (!item.IsObject()) return false;
    auto kdp = item.FindMember("kdp_id");
    if (kdp != item.MemberEnd() && kdp->value.IsInt()) broker.kdp_id = kdp->value.GetInt();
    if (!ReadString(item, "id", &broker.id) || !ReadString(item, "name", &broker.name) ||
        !ReadString(item, "pinyin_index", &broker.pinyin_index) || !ReadArray(item, "seats", &broker.seats, ReadSeat) ||
        !ReadBool(item, "hide_public_seats", &hide)) {
      return false;
    }
    if (hide && hide_public != nullptr) *hide_public = true;
    out->push_back(std::move(broker));
  }
  return true;
}

void BrokerConfig::Init() {
  bool hide_public = false;
  if (!config_.user_id.empty()) LoadPrivateBrokerList(config_.user_id, &hide_public);
  if (!config_.individual_mode && !hide_public) LoadPublicBrokerList();
  LoadKdpBrokerList();
  SetOwners();
}

bool BrokerConfig::LoadPrivateBrokerList(const std::string& user_id, bool* hide_public) {
  std::vector<Broker> list;
  // The operator's own file is only read: nothing here writes to it.
  std::ifstream file(config_.broker_file, std::ios::binary);
  if (!config_.broker_file.empty() && file) {
    std::ostringstream text;
    text << file.rdbuf();
    ParseBrokerList(text.str(), &list, hide_public);
  } else {
    // The user id becomes part of a download path: only plain names.
    if (user_id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") !=
        std::string::npos) {
      return false;
    }
    LoadRemoteBroker((config_.test_brokers ? "test-lm-private/" : "lm-private/") + user_id + ".bin", &list,
                     hide_public);
  }
  if (list.empty()) return false;
  private_count_ = list.size();
  for (auto& broker : list) brokers_.push_back(std::move(broker));
  return true;
}

void BrokerConfig::LoadPublicBrokerList() {
  LoadRemoteBroker(config_.test_brokers ? "test-broker-list-lm" : "broker-list-lm", &brokers_, nullptr);
}

bool BrokerConfig::Download(const std::string& name, std::string* body) const {
  const std::string url = config_.file_server_url + name;
  if (config_.file_server_url.empty() || !IsAllowedUrl(url)) return false;
  return HttpDownloadToString(url.c_str(), body) == 0;
}

void BrokerConfig::LoadRemoteBroker(const std::string& name, std::vector<Broker>* out, bool* hide_public) {
  std::string body;
  if (!Download(name, &body)) return;
  std::string plain;
  if (AesCbcDecrypt(&plain, body, config_.broker_list_key, config_.broker_list_iv) <= 0) return;
  ParseBrokerList(plain, out, hide_public);
}

void BrokerConfig::LoadKdpBrokerList() {
  std::string body;
  if (!Download("broker-list.json", &body)) return;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(body.c_str(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return;
  for (const auto& member : doc.GetObject()) {
    // A member without a "url" string names no front: skipped.
    if (!member.value.IsObject()) continue;
    auto url = member.value.FindMember("url");
    if (url == member.value.MemberEnd() || !url->value.IsString()) continue;
    Broker broker;
    broker.name = member.name.GetString();
    broker.kdp_id = -1;
    BrokerSeat seat;
    seat.name = broker.name;
    seat.backend = "KDP";
    SeatEndpoint endpoint;
    endpoint.name = "中继";
    endpoint.trading_fronts = {url->value.GetString()};
    seat.endpoints.push_back(std::move(endpoint));
    broker.seats.push_back(std::move(seat));
    brokers_.push_back(std::move(broker));
  }
}

void BrokerConfig::SetOwners() {
  for (auto& broker : brokers_) {
    for (auto& seat : broker.seats) {
      seat.broker = &broker;
      for (auto& endpoint : seat.endpoints) endpoint.seat = &seat;
    }
  }
}

}  // namespace lm
