// Any bytes through the guarded parse, copied and in place: no crash, no deep recursion, and
// every string of an accepted text is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "serialize/json_guard.h"

namespace {

void CheckStrings(const rapidjson::Value& root) {
  std::vector<const rapidjson::Value*> stack{&root};
  while (!stack.empty()) {
    const rapidjson::Value* v = stack.back();
    stack.pop_back();
    if (v->IsString() && !brisk_serialize::IsValidUtf8({v->GetString(), v->GetStringLength()})) std::abort();
    if (v->IsArray()) {
      for (const auto& e : v->GetArray()) stack.push_back(&e);
    } else if (v->IsObject()) {
      for (const auto& m : v->GetObject()) {
        if (!brisk_serialize::IsValidUtf8({m.name.GetString(), m.name.GetStringLength()})) std::abort();
        stack.push_back(&m.value);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  rapidjson::Document doc;
  if (brisk_serialize::ParseGuarded<rapidjson::kParseNanAndInfFlag>(text, &doc, nullptr)) CheckStrings(doc);
  std::string buffer = text;
  rapidjson::Document insitu;
  if (brisk_serialize::ParseGuardedInsitu(buffer.data(), &insitu, nullptr)) CheckStrings(insitu);
  return 0;
}
