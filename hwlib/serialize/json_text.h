// The compact text of RapidJSON values and of string literals, written once for every
// component. Heavy (RapidJSON): include only from .cpp files.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <string_view>

namespace brisk_serialize {

// How a NaN or an infinity is written: refused (JSON has no such number; the text ends
// before it) or as NaN / Infinity, as the server's own records are.
enum class NonFinite { kRefuse, kWrite };

// Writes the compact text of value to *out; false when a non-finite number was refused (*out
// then holds the text up to it).
inline bool WriteJsonText(const rapidjson::Value& value, std::string* out, NonFinite non_finite = NonFinite::kRefuse) {
  rapidjson::StringBuffer buffer;
  bool ok;
  if (non_finite == NonFinite::kWrite) {
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                      rapidjson::kWriteNanAndInfFlag>
        writer(buffer);
    ok = value.Accept(writer);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    ok = value.Accept(writer);
  }
  out->assign(buffer.GetString(), buffer.GetSize());
  return ok;
}

// The compact text of value (see WriteJsonText).
inline std::string JsonText(const rapidjson::Value& value, NonFinite non_finite = NonFinite::kRefuse) {
  std::string out;
  WriteJsonText(value, &out, non_finite);
  return out;
}

// text as a JSON string literal, quotes included.
inline std::string JsonQuoted(std::string_view text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace brisk_serialize
