#include "process/start_options.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <string_view>

#include "base/base64.h"

namespace hwlib {
namespace {

struct TypeMismatch {
  const char* text;
};

class OptionReader {
 public:
  explicit OptionReader(const rapidjson::Value& root) : root_(root) {}

  void AddItem(const char* key, bool* field) {
    const rapidjson::Value* v = Find(key);
    if (!v) return;
    if (!v->IsBool()) throw TypeMismatch{"type dismatch, expected: boolean"};
    *field = v->GetBool();
  }
  void AddItem(const char* key, std::string* field) {
    const rapidjson::Value* v = Find(key);
    if (!v) return;
    if (!v->IsString()) throw TypeMismatch{"type dismatch, expected: string"};
    field->assign(v->GetString(), v->GetStringLength());
  }
  // Checked for its type like every key; the value is not taken from the command line.
  void SkipString(const char* key) {
    std::string ignored;
    AddItem(key, &ignored);
  }

 private:
  const rapidjson::Value* Find(const char* key) {
    if (!root_.IsObject()) return nullptr;
    auto it = root_.FindMember(key);
    if (it == root_.MemberEnd() || it->value.IsNull()) return nullptr;
    return &it->value;
  }
  const rapidjson::Value& root_;
};

void DefineStruct(OptionReader& r, future::FutureServiceOptions& o) {
  r.AddItem("enable_sync_position_volume", &o.enable_sync_position_volume);
  r.AddItem("position_comb_auto", &o.position_comb_auto);
  r.AddItem("auto_settlement_confirm", &o.auto_settlement_confirm);
  r.AddItem("enable_position_details", &o.enable_position_details);
  r.AddItem("log_directory", &o.log_directory);
  r.AddItem("run_directory", &o.run_directory);
  r.AddItem("config_directory", &o.config_directory);
  r.AddItem("version", &o.version);
  r.AddItem("zedo_api_test_mode", &o.zedo_api_test_mode);
  r.AddItem("log_compression", &o.log_compression);
  r.SkipString("access_token");
  r.AddItem("agent", &o.agent);
  r.AddItem("watchdog_address", &o.watchdog_address);
  r.AddItem("watchdog_name", &o.watchdog_name);
  r.AddItem("user_info", &o.user_info);
}

}  // namespace

bool ProcessJsonSerializer::ReadStartOptions(const std::string& json,
                                             future::FutureServiceOptions* options,
                                             std::string* error) {
  std::string_view text(json);
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError()) return true;
  OptionReader reader(doc);
  try {
    DefineStruct(reader, *options);
  } catch (const TypeMismatch& e) {
    if (error) *error = e.text;
    return false;
  }
  return true;
}

bool DecodeStartOptions(const std::string& argument, future::FutureServiceOptions* options,
                        std::string* error) {
  // The decoder folds foreign characters into garbage; refuse them here instead.
  size_t end = argument.find_last_not_of('=');
  for (size_t i = 0; end != std::string::npos && i <= end; ++i) {
    unsigned char c = static_cast<unsigned char>(argument[i]);
    if (c >= 128 || from_b64[c] == 255) {
      if (error) *error = "start options are not base64url";
      return false;
    }
  }
  std::string json = base64url_decode(argument);
  std::string ignored;
  ProcessJsonSerializer::ReadStartOptions(json, options, &ignored);
  return true;
}

bool TakeAccessTokenFromEnvironment(future::FutureServiceOptions* options) {
  const char* token = std::getenv(future::kAccessTokenEnv);
  if (!token) return false;
  options->access_token = token;
  unsetenv(future::kAccessTokenEnv);
  return true;
}

std::string EncodeStartOptions(const future::FutureServiceOptions& o) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  auto b = [&w](const char* key, bool v) {
    w.Key(key);
    w.Bool(v);
  };
  auto s = [&w](const char* key, const std::string& v) {
    w.Key(key);
    w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
  };
  w.StartObject();
  b("enable_sync_position_volume", o.enable_sync_position_volume);
  b("position_comb_auto", o.position_comb_auto);
  b("auto_settlement_confirm", o.auto_settlement_confirm);
  b("enable_position_details", o.enable_position_details);
  s("log_directory", o.log_directory);
  s("run_directory", o.run_directory);
  s("config_directory", o.config_directory);
  s("version", o.version);
  b("zedo_api_test_mode", o.zedo_api_test_mode);
  b("log_compression", o.log_compression);
  s("agent", o.agent);
  s("watchdog_address", o.watchdog_address);
  s("watchdog_name", o.watchdog_name);
  s("user_info", o.user_info);
  w.EndObject();
  uint64_t length = buffer.GetSize();
  return base64url_encode(buffer.GetString(), length);
}

}  // namespace hwlib
