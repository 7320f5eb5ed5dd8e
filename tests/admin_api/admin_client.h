// The admin API as the end-to-end tests speak it: HTTP over the server's admin unix socket,
// one connection per call, replies parsed as JSON.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_server/http_test_client.h"

namespace lm::server_test {

struct AdminReply {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  rapidjson::Document json;

  // "message" of an envelope, or "".
  std::string Message() const {
    if (!json.IsObject() || !json.HasMember("message") || !json["message"].IsString()) return "";
    return json["message"].GetString();
  }
  // An int64 member of "data", or -1.
  int64_t DataInt(const char* key) const {
    if (!json.IsObject() || !json.HasMember("data") || !json["data"].IsObject()) return -1;
    const auto& d = json["data"];
    return d.HasMember(key) && d[key].IsInt64() ? d[key].GetInt64() : -1;
  }
};

class AdminClient {
 public:
  explicit AdminClient(std::string socket_path) : path_(std::move(socket_path)) {}

  AdminReply Call(const std::string& method, const std::string& target, const std::string& body = "",
                  const std::string& token = "", std::vector<std::pair<std::string, std::string>> extra = {}) {
    return CallWithin(std::nullopt, method, target, body, token, std::move(extra));
  }

  // As Call; with a timeout, an answer the server holds past it gives status 0.
  AdminReply CallWithin(std::optional<std::chrono::milliseconds> timeout, const std::string& method,
                        const std::string& target, const std::string& body = "", const std::string& token = "",
                        std::vector<std::pair<std::string, std::string>> extra = {}) {
    hwlib::http_test::Client client(path_);
    if (!token.empty()) extra.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty()) extra.emplace_back("Content-Type", "application/json");
    auto r = timeout ? client.SendWithin(*timeout, method, target, body, extra) : client.Send(method, target, body, extra);
    AdminReply reply;
    reply.status = r.status;
    reply.body = r.body;
    reply.headers = r.headers;
    reply.json.Parse(r.body.c_str());
    return reply;
  }

  // The token of a login, or "" (reply in *out when given).
  std::string Login(const std::string& name, const std::string& password, AdminReply* out = nullptr) {
    AdminReply r = Call("POST", "/v1/login", R"({"user_name":")" + name + R"(","password":")" + password + R"("})");
    std::string token;
    if (r.json.IsObject() && r.json.HasMember("token") && r.json["token"].IsString()) token = r.json["token"].GetString();
    if (out) *out = std::move(r);
    return token;
  }

 private:
  std::string path_;
};

// The id of the role named name, or -1.
inline int64_t RoleId(AdminClient& admin, const std::string& token, const std::string& name) {
  AdminReply r = admin.Call("GET", "/v1/roles", "", token);
  for (const auto& role : r.json["datas"].GetArray()) {
    if (role["name"].GetString() == name) return role["id"].GetInt64();
  }
  return -1;
}

}  // namespace lm::server_test
