#include "foundation/config.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "serialize/serializer.h"

namespace lm {

CConfig g_config;
condition_order_config g_condition_order_config;

namespace {

constexpr char kMask[] = "***";
constexpr size_t kSecretKeyBytes = 16;

// The configuration's JSON mapping. Loading is strict where the plain serializer is lenient:
// a value of the wrong type, or an unknown settle_price_type name, stops the load with a
// message that names the key, so no setting is ever skipped silently.
class ConfigSerializer : public brisk_serialize::Serializer<ConfigSerializer> {
 public:
  std::string error;  // the load problem, naming its key

  void DefineStruct(CConfig& c) {
    Item(c.log_file_path, "log_file_path");
    Item(c.app_data_path, "app_data_path");
    Item(c.log_compressed, "log_compressed");
    Item(c.sentry_dsn_url, "sentry_dsn_url");
    Item(c.db_driver, "db_driver");
    Item(c.db_server, "db_server");
    Item(c.db_port, "db_port");
    Item(c.db_uid, "db_uid");
    Item(c.db_password, "db_password");
    Item(c.db_name, "db_name");
    Item(c.db_unix_socket_directories, "db_unix_socket_directories");
    Item(c.admin_ip, "admin_ip");
    Item(c.admin_port, "admin_port");
    Item(c.trade_unix_socket_path, "trade_unix_socket_path");
    Item(c.admin_unix_socket_path, "admin_unix_socket_path");
    Item(c.trade_ip, "trade_ip");
    Item(c.trade_port, "trade_port");
    Item(c.test_brokers, "test_brokers");
    Item(c.user_id, "user_id");
    Item(c.torvane_id, "torvane_id");
    Item(c.torvane_password, "torvane_password");
    Item(c.custom_product_info, "custom_product_info");
    Item(c.secret_key, "secret_key");
    Item(c.test_mode, "test_mode");
    Item(c.broker_file, "broker_file");
    Item(c.islp_mode, "islp_mode");
    Item(c.system_mode, "system_mode");
    Item(c.auto_settlement_confirm, "auto_settlement_confirm");
    Item(c.enable_settle_check, "enable_settle_check");
    Item(c.snap_refresh_interval, "snap_refresh_interval");
    Item(c.brokers, "brokers");
    Item(c.enable_condition_order, "enable_condition_order");
    Item(c.user_file_path, "user_file_path");
    Item(c.app_notify_push_url, "app_notify_push_url");
    Item(c.log_retention_days, "log_retention_days");
    Item(c.settle_time, "settle_time");
    Item(c.settle_price_type, "settle_price_type");
    Item(c.individual_mode, "individual_mode");
    Item(c.holiday_url, "holiday_url");
    Item(c.identity_client_secret, "identity_client_secret");
    Item(c.identity_users_file, "identity_users_file");
    Item(c.identity_url, "identity_url");
    Item(c.file_server_url, "file_server_url");
    Item(c.broker_list_key, "broker_list_key");
    Item(c.broker_list_iv, "broker_list_iv");
    Item(c.md_quote_file, "md_quote_file");
    Item(c.md_always_open, "md_always_open");
    Item(c.admin_token_private_key_file, "admin_token_private_key_file");
    Item(c.admin_token_public_key_file, "admin_token_public_key_file");
    Item(c.admin_max_body_bytes, "admin_max_body_bytes");
    Item(c.admin_bodies_in_flight_bytes, "admin_bodies_in_flight_bytes");
    Item(c.admin_token_max_seconds, "admin_token_max_seconds");
    Item(c.trade_max_connections_per_ip, "trade_max_connections_per_ip");
    Item(c.trade_io_threads, "trade_io_threads");
    Item(c.journal_sync, "journal_sync");
    Item(c.upload_dir, "upload_dir");
    Item(c.upload_max_bytes, "upload_max_bytes");
    Item(c.settlement_file_dir, "settlement_file_dir");
    Item(c.test_clock_offset_seconds, "test_clock_offset_seconds");
    Item(c.test_routine_pass_ms, "test_routine_pass_ms");
    Item(c.test_clock_file, "test_clock_file");
    Item(c.trade_max_queued_orders, "trade_max_queued_orders");
    Item(c.journal_checkpoint_bytes, "journal_checkpoint_bytes");
  }

  void DefineStruct(Broker& b) {
    NextElement();
    Item(b.id, "id");
    Item(b.name, "name");
    Item(b.kdp_id, "kdp_id");
    Item(b.pinyin_index, "pinyin_index");
    Item(b.seats, "seats");
    // Read and dropped; always written as false.
    bool hide_public_seats = false;
    Item(hide_public_seats, "hide_public_seats");
  }

  void DefineStruct(BrokerSeat& s) {
    NextElement();
    Item(s.id, "id");
    Item(s.name, "name");
    Item(s.sim, "sim");
    Item(s.backend, "backend");
    Item(s.ctp_broker_id, "ctp_broker_id");
    Item(s.ctp_app_id, "ctp_app_id");
    Item(s.ctp_auth_code, "ctp_auth_code");
    Item(s.endpoints, "endpoints");
  }

  void DefineStruct(SeatEndpoint& e) {
    NextElement();
    Item(e.id, "id");
    Item(e.name, "name");
    Item(e.trading_fronts, "trading_fronts");
  }

  void DefineStruct(condition_order_config& c) {
    Item(c.run_server, "run_server");
    Item(c.max_new_cos_per_day, "max_new_cos_per_day");
    Item(c.max_valid_cos_all, "max_valid_cos_all");
    Item(c.auto_start_ctp_time, "auto_start_ctp_time");
    Item(c.auto_close_ctp_time, "auto_close_ctp_time");
    Item(c.auto_restart_process_time, "auto_restart_process_time");
  }

  void DefineStruct(weekday_time_span& w) {
    NextElement();
    Item(w.weekday, "weekday");
    Item(w.timespan, "timespan");
  }

  void DefineStruct(time_span& t) {
    NextElement();
    Item(t.begin, "begin");
    Item(t.end, "end");
  }

  const std::map<SettlePriceType, const char*>& DefineEnum(const SettlePriceType&) {
    static const std::map<SettlePriceType, const char*> table = {
        {SettlePriceType::PRESETTLE, "PRESETTLE"},
        {SettlePriceType::SETTLE, "SETTLE"},
        {SettlePriceType::LAST, "LAST"},
        {SettlePriceType::INVALID, "INVALID"},
    };
    return table;
  }

 private:
  struct Level {
    std::string key;
    int index = -1;  // element of the sequence under key now being read
  };

  template <typename T>
  void Item(T& field, const char* key) {
    if (is_save) {
      AddItem(field, key);
      return;
    }
    const rapidjson::Value* value = Find(key);
    if (value == nullptr || value->IsNull()) {
      AddItem(field, key);
      return;
    }
    if (!Fits(field, *value)) Fail(key, Expected(field));
    path_.push_back({key});
    AddItem(field, key);
    path_.pop_back();
  }

  void NextElement() {
    if (!is_save && !path_.empty()) ++path_.back().index;
  }

  const rapidjson::Value* Find(const char* key) const {
    if (current == nullptr || !current->IsObject()) return nullptr;
    size_t length = std::strlen(key);
    for (auto m = current->MemberBegin(); m != current->MemberEnd(); ++m) {
      if (m->name.GetStringLength() == length && std::memcmp(m->name.GetString(), key, length) == 0) return &m->value;
    }
    return nullptr;
  }

  static bool Fits(const bool&, const rapidjson::Value& v) { return v.IsBool(); }
  // Whole numbers within 32 bits, also when written as 2.0, as the int item takes them.
  static bool Fits(const int&, const rapidjson::Value& v) {
    if (v.IsInt()) return true;
    if (!v.IsDouble()) return false;
    double d = v.GetDouble();
    return d >= -2147483648.0 && d <= 2147483647.0 && d == static_cast<double>(static_cast<long long>(d));
  }
  static bool Fits(const long&, const rapidjson::Value& v) { return v.IsInt64(); }
  static bool Fits(const std::string&, const rapidjson::Value& v) { return v.IsString(); }
  bool Fits(const SettlePriceType& type, const rapidjson::Value& v) {
    if (!v.IsString()) return false;
    for (const auto& [code, name] : DefineEnum(type)) {
      if (std::strcmp(name, v.GetString()) == 0) return true;
    }
    return false;
  }
  static bool Fits(const std::vector<std::string>&, const rapidjson::Value& v) {
    if (!v.IsArray()) return false;
    for (const auto& element : v.GetArray()) {
      if (!element.IsString()) return false;
    }
    return true;
  }
  template <typename Record>
  static bool Fits(const std::vector<Record>&, const rapidjson::Value& v) {
    if (!v.IsArray()) return false;
    for (const auto& element : v.GetArray()) {
      if (!element.IsObject()) return false;
    }
    return true;
  }

  static const char* Expected(const bool&) { return "布尔值 (true/false)"; }
  static const char* Expected(const int&) { return "32 位整数"; }
  static const char* Expected(const long&) { return "64 位整数"; }
  static const char* Expected(const std::string&) { return "字符串"; }
  static const char* Expected(const SettlePriceType&) { return "PRESETTLE、SETTLE、LAST 或 INVALID"; }
  static const char* Expected(const std::vector<std::string>&) { return "字符串数组"; }
  template <typename Record>
  static const char* Expected(const std::vector<Record>&) {
    return "对象数组";
  }

  [[noreturn]] void Fail(const char* key, const char* expected) {
    std::string name;
    for (const auto& level : path_) {
      name += level.key;
      if (level.index >= 0) {
        name += '[';
        name += std::to_string(level.index);
        name += ']';
      }
      name += '.';
    }
    name += key;
    error = "配置项 " + name + " 的值无效, 应为" + expected;
    throw std::invalid_argument(error);
  }

  std::vector<Level> path_;
};

// Reads the file at `path` into `record` (a copy of the global, assigned only on success).
template <typename Record>
bool LoadFile(const std::filesystem::path& path, Record* record, std::string* error) {
  ConfigSerializer serializer;
  errno = 0;
  if (!serializer.FromFile(path)) {
    if (serializer.parse_result.IsError()) {
      *error = "配置文件 " + path.string() + " 不是有效的 JSON (位置 " +
               std::to_string(serializer.parse_result.Offset()) + ")";
    } else {
      *error = "无法读取配置文件 " + path.string() + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
    }
    return false;
  }
  if (!serializer.doc->IsObject()) {
    *error = "配置文件 " + path.string() + " 的内容必须是 JSON 对象";
    return false;
  }
  if (!serializer.ToVar(*record)) {
    *error = serializer.error.empty() ? "配置文件 " + path.string() + " 的内容无效" : serializer.error;
    return false;
  }
  return true;
}

// A parameter name that suggests its value is a secret. The name is compared
// percent-decoded and in lower case; over-masking only hides a value from a display.
bool SecretName(const std::string& name) {
  std::string lower;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%' && i + 2 < name.size() && std::isxdigit(static_cast<unsigned char>(name[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2]))) {
      c = static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static const char* const kWords[] = {"key",    "token",  "secret", "pass",   "pwd",    "sign",
                                       "auth",   "cred",   "session", "cookie", "ticket", "jwt",
                                       "bearer", "private"};
  for (const char* word : kWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  // Short names that are secrets only when they are the whole name.
  static const char* const kNames[] = {"sid", "sig", "code", "otp"};
  for (const char* exact : kNames) {
    if (lower == exact) return true;
  }
  return false;
}

// Replaces the non-empty values of name=value parameters in text[begin, end) whose
// name suggests a secret. Parameters are separated by any of `separators`; a name is
// read after the last '/' or '?' before its '=', so "#/cb?access_token=..." is found.
void MaskParameters(std::string* text, size_t begin, size_t end, const char* separators) {
  std::string out = text->substr(0, begin);
  size_t at = begin;
  while (at < end) {
    size_t stop = text->find_first_of(separators, at);
    if (stop == std::string::npos || stop > end) stop = end;
    std::string part = text->substr(at, stop - at);
    size_t eq = part.find('=');
    if (eq != std::string::npos && eq + 1 < part.size()) {
      size_t name_begin = part.find_last_of("/?", eq);
      name_begin = name_begin == std::string::npos ? 0 : name_begin + 1;
      if (SecretName(part.substr(name_begin, eq - name_begin))) part = part.substr(0, eq + 1) + kMask;
    }
    out += part;
    if (stop < end) out += (*text)[stop];
    at = stop + 1;
  }
  out += text->substr(end);
  *text = std::move(out);
}

// A host name, IPv4 or bracketed IPv6 address with an optional numeric port.
bool HostAndPort(const std::string& text) {
  if (text.empty()) return false;
  size_t port = text.front() == '[' ? text.find("]:") : text.rfind(':');
  if (text.front() == '[' && port != std::string::npos) ++port;
  std::string host = port == std::string::npos ? text : text.substr(0, port);
  if (port != std::string::npos) {
    std::string digits = text.substr(port + 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  }
  if (host.front() == '[') return host.back() == ']';
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != '~' && c != '%') return false;
  }
  return !host.empty();
}

void MaskSecret(std::string* value) {
  if (!value->empty()) *value = kMask;
}

}  // namespace

bool LoadConfig(const std::string& path, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  CConfig loaded = g_config;
  if (!LoadFile(path, &loaded, error)) return false;
  for (const auto& [value, name] : {std::pair<const std::string&, const char*>{loaded.secret_key, "secret_key"},
                                     {loaded.broker_list_key, "broker_list_key"},
                                     {loaded.broker_list_iv, "broker_list_iv"}}) {
    if (!value.empty() && value.size() != kSecretKeyBytes) {
      *error = std::string("配置项 ") + name + " 必须正好是 16 字节";
      return false;
    }
  }
  g_config = std::move(loaded);
  return true;
}

bool LoadConditionOrderConfig(const std::filesystem::path& directory, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  condition_order_config loaded = g_condition_order_config;
  if (!LoadFile(directory / "config-condition-order.json", &loaded, error)) return false;
  g_condition_order_config = std::move(loaded);
  return true;
}

std::string MaskUrlCredentials(const std::string& url) {
  std::string out = url;
  size_t scheme_end = out.find("://");
  size_t authority_begin = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  size_t authority_end = out.find_first_of("/?#", authority_begin);
  if (authority_end == std::string::npos) authority_end = out.size();
  size_t at = out.rfind('@', authority_end - 1);
  if (at == std::string::npos || at < authority_begin || at >= authority_end) {
    // A password holding a raw '/', '?' or '#' ends the authority early: what stands
    // before that character is then no host[:port], and the user info runs to the '@'.
    at = out.find('@', authority_end);
    std::string authority = out.substr(authority_begin, authority_end - authority_begin);
    if (authority.empty() || HostAndPort(authority)) at = std::string::npos;
  }
  if (at != std::string::npos && at >= authority_begin) {
    out.replace(authority_begin, at - authority_begin, kMask);
    at = authority_begin + std::strlen(kMask);
    authority_end = out.find_first_of("/?#", at);
    if (authority_end == std::string::npos) authority_end = out.size();
  }

  size_t fragment = out.find('#', authority_end);
  if (fragment == std::string::npos) fragment = out.size();
  size_t query = out.find('?', authority_end);
  if (query > fragment) query = fragment;
  // Order matters: each masking changes the positions after it.
  if (fragment < out.size()) MaskParameters(&out, fragment + 1, out.size(), "&;");
  if (query < fragment) MaskParameters(&out, query + 1, fragment, "&;");
  // Path parameters ("/a;jsessionid=...") end at the next ';' or '/'.
  size_t semicolon = out.find(';', authority_end);
  if (semicolon < query) MaskParameters(&out, semicolon + 1, query, ";/");
  return out;
}

std::string ToString(const CConfig& config) {
  CConfig shown = config;
  MaskSecret(&shown.db_password);
  MaskSecret(&shown.torvane_password);
  MaskSecret(&shown.secret_key);
  MaskSecret(&shown.identity_client_secret);
  MaskSecret(&shown.broker_list_key);
  MaskSecret(&shown.broker_list_iv);
  shown.identity_url = MaskUrlCredentials(shown.identity_url);
  shown.file_server_url = MaskUrlCredentials(shown.file_server_url);
  shown.sentry_dsn_url = MaskUrlCredentials(shown.sentry_dsn_url);
  shown.app_notify_push_url = MaskUrlCredentials(shown.app_notify_push_url);
  for (auto& broker : shown.brokers) {
    for (auto& seat : broker.seats) MaskSecret(&seat.ctp_auth_code);
  }
  ConfigSerializer serializer;
  serializer.FromVar(shown);
  std::string text;
  serializer.ToString(&text);
  return text;
}

}  // namespace lm
