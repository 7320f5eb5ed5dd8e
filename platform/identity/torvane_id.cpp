/*
 * Logs a user in and keeps the resulting token and user id in the provider object.
 * TorvaneId::Create picks the provider: an empty identity URL gives the one that checks bcrypt
 * hashes in a local file and makes its own token, any other URL the one that posts the credentials
 * as JSON through libcurl. Both clear the previous result first, so after a failed Login the
 * getters return empty strings. The members are not locked, so calls on one object must not
 * overlap between threads.
 */
#include "identity/torvane_id.h"

#include <crypt.h>
#include <curl/curl.h>
#include <openssl/rand.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "jotlog/jotlog.h"

namespace hwlib {
namespace {

constexpr char kNotConfigured[] = "身份认证服务未配置";
constexpr char kWrongCredentials[] = "用户名或密码错误";
constexpr char kServiceFailed[] = "身份认证服务不可用";

// 32 random bytes become 64 hex digits, high half first: 0xA7 gives "a7". An empty result means
// that the random source failed, and callers must check for it.
std::string RandomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// The stored hash also carries the salt and cost, so crypt_r hashes the password with the same
// settings and a match reproduces the whole string. The "$2" test keeps out other schemes that
// crypt_r would accept; a result starting with '*' is its failure mark.
bool BcryptMatches(const std::string& password, const std::string& hash) {
  if (hash.rfind("$2", 0) != 0) return false;
  crypt_data data;
  // crypt_r needs its work area zeroed before the first use.
  std::memset(&data, 0, sizeof(data));
  const char* out = crypt_r(password.c_str(), hash.c_str(), &data);
  return out != nullptr && out[0] != '*' && hash == out;
}

class OfflineProvider : public TorvaneId {
 public:
  OfflineProvider(jotlog::Logger& logger, std::string users_file)
      : logger_(logger.With("c2", "identity").Clone()), users_file_(std::move(users_file)) {}

  bool Login(const std::string& user, const std::string& password, std::string* err, const std::string&) override {
    token_.clear();
    user_id_.clear();
    // The file is opened anew for each login, so edits to it take effect without a restart.
    std::ifstream in(users_file_);
    if (users_file_.empty() || !in) {
      *err = kNotConfigured;
      return false;
    }
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string name, hash, id;
      // Lines with fewer than three fields are skipped, and text after the third is ignored. The
      // extraction is tested first, so name is not empty when name[0] is read.
      if (!(fields >> name >> hash >> id) || name[0] == '#' || name != user) continue;
      // The first line for a user decides: after a wrong password a second line with the same name
      // is not tried. The error is the same as for an unknown user.
      if (!BcryptMatches(password, hash)) break;
      token_ = RandomToken();
      if (token_.empty()) {
        *err = kServiceFailed;
        return false;
      }
      user_id_ = id;
      logger_.With("fun", "Login").With("user", user).Info("identity login");
      return true;
    }
    *err = kWrongCredentials;
    logger_.With("fun", "Login").With("user", user).Warning("identity login refused");
    return false;
  }
  std::string AccessToken() const override { return token_; }
  std::string UserId() const override { return user_id_; }

 private:
  jotlog::Logger logger_;
  std::string users_file_;
  std::string token_;
  std::string user_id_;
};

// A libcurl write callback. Returning fewer bytes than were offered makes libcurl abort the
// transfer with an error, so an answer above 65536 bytes ends in Login as kServiceFailed.
size_t Append(void* data, size_t size, size_t count, void* target) {
  auto* out = static_cast<std::string*>(target);
  // Identity answers are small; a huge body is not one.
  if (out->size() + size * count > 64 * 1024) return 0;
  out->append(static_cast<const char*>(data), size * count);
  return size * count;
}

class HttpProvider : public TorvaneId {
 public:
  HttpProvider(jotlog::Logger& logger, std::string client_id, std::string client_secret, std::string url)
      : logger_(logger.With("c2", "identity").Clone()),
        client_id_(std::move(client_id)),
        client_secret_(std::move(client_secret)),
        url_(std::move(url)) {}

  bool Login(const std::string& user, const std::string& password, std::string* err, const std::string&) override {
    token_.clear();
    user_id_.clear();
    // Checked before the request is built, so a refused URL never gets the client secret or the
    // password.
    if (!IsSecureOrLoopbackUrl(url_)) {
      *err = kNotConfigured;
      return false;
    }
    rapidjson::StringBuffer body;
    rapidjson::Writer<rapidjson::StringBuffer> writer(body);
    writer.StartObject();
    writer.Key("client_id");
    writer.String(client_id_.c_str());
    writer.Key("client_secret");
    writer.String(client_secret_.c_str());
    writer.Key("username");
    writer.String(user.c_str());
    writer.Key("password");
    writer.String(password.c_str());
    writer.EndObject();
    std::string response;
    long status = 0;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      *err = kServiceFailed;
      return false;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only the pointer, so body must stay alive and unchanged until
    // curl_easy_perform returns. The same holds for the header list, which is freed only
    // afterwards.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.GetString());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kHttpTotalLimitMs);
    // Keeps libcurl from using signals for its timeouts, which is needed in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so the credentials go only to the URL that was checked. A 3xx
    // answer ends as kServiceFailed.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    CURLcode code = curl_easy_perform(curl);
    // Must be read before the handle is cleaned up. The status is 0 when no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    rapidjson::Document doc;
    // The iterative parser does not recurse, so deeply nested input cannot exhaust the stack. An
    // empty response is a parse error.
    doc.Parse<rapidjson::kParseIterativeFlag>(response.c_str(), response.size());
    const bool parsed = code == CURLE_OK && !doc.HasParseError() && doc.IsObject();
    // HasMember must come before each lookup, because operator[] on a missing member is an
    // assertion failure in rapidjson.
    if (parsed && status == 200 && doc.HasMember("access_token") && doc["access_token"].IsString() &&
        doc["access_token"].GetStringLength() > 0) {
      token_ = doc["access_token"].GetString();
      // The id is optional: without a string "user_id" the login still succeeds and UserId()
      // returns "".
      if (doc.HasMember("user_id") && doc["user_id"].IsString()) user_id_ = doc["user_id"].GetString();
      logger_.With("fun", "Login").With("user", user).Info("identity login");
      return true;
    }
    // A 4xx status counts as refused credentials only with a JSON object as the answer; the
    // service's own message then replaces the default text. A 4xx with another body, or a 200
    // without a token, is a service failure.
    if (parsed && status >= 400 && status < 500) {
      *err = kWrongCredentials;
      if (doc.HasMember("message") && doc["message"].IsString()) *err = doc["message"].GetString();
    } else {
      *err = kServiceFailed;
    }
    logger_.With("fun", "Login").With("user", user).With("curl_code", static_cast<int>(code))
        .With("http_status", status).Warning("identity login failed");
    return false;
  }
  std::string AccessToken() const override { return token_; }
  std::string UserId() const override { return user_id_; }

 private:
  jotlog::Logger logger_;
  std::string client_id_;
  std::string client_secret_;
  std::string url_;
  std::string token_;
  std::string user_id_;
};

}  // namespace

bool IsSecureOrLoopbackUrl(const std::string& url) {
  if (url.rfind("https://", 0) == 0) return url.size() > 8;
  if (url.rfind("http://", 0) != 0) return false;
  std::string rest = url.substr(7);
  std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.find('@') != std::string::npos) return false;
  // Handled before the cut at ':' because the address itself contains colons. After the 5
  // characters of "[::1]" only a port may follow.
  if (host.rfind("[::1]", 0) == 0) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  // The whole host is compared, so "127.0.0.1.evil.com" does not pass on its prefix.
  return host == "127.0.0.1" || host == "localhost";
}

std::shared_ptr<TorvaneId> TorvaneId::Create(jotlog::Logger& logger, const std::string& client_id,
                                             const std::string& client_secret, const std::string& identity_url,
                                             const std::string& users_file) {
  if (identity_url.empty()) return std::make_shared<OfflineProvider>(logger, users_file);
  return std::make_shared<HttpProvider>(logger, client_id, client_secret, identity_url);
}

}  // namespace hwlib
