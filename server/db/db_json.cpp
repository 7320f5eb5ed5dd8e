/*
 * Converts string sets, vectors and maps to and from JSON text, and rewrites JSON so that bare
 * non-finite numbers become strings. The writers stream into a RapidJSON buffer with explicit
 * lengths, so embedded NULs survive. The readers clear their target before parsing, so text that
 * is malformed or has the wrong top-level type leaves it empty and reports no error. JsonbSafe
 * works on raw text alone and builds no document.
 */
#include "db/db_json.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <string_view>

namespace lm {

namespace {

template <class Range>
std::string WriteStringArray(const Range& range) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartArray();
  for (const std::string& s : range) writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  writer.EndArray();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Parses with NaN/Infinity accepted and nothing but white space after the value; a
// leading UTF-8 byte-order mark is skipped. False on a parse error.
bool Parse(const std::string& text, rapidjson::Document* doc) {
  const char* p = text.c_str();
  // strncmp stops at the terminator, so text shorter than three bytes is not overrun.
  if (std::strncmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  doc->Parse<rapidjson::kParseNanAndInfFlag>(p);
  return !doc->HasParseError();
}

// Hands elements to insert in order, with null as an empty string. Any other type ends the read
// but keeps what was already inserted: ["a",null,3,"b"] yields "a" and "".
template <class Insert>
void ReadStringArray(const std::string& text, Insert insert) {
  rapidjson::Document doc;
  if (!Parse(text, &doc) || !doc.IsArray()) return;
  for (const auto& element : doc.GetArray()) {
    if (element.IsString()) {
      insert(std::string(element.GetString()));  // up to the first NUL
    } else if (element.IsNull()) {
      insert(std::string());
    } else {
      return;
    }
  }
}

}  // namespace

std::string WriteJson(const std::set<std::string>& value) { return WriteStringArray(value); }
std::string WriteJson(const std::vector<std::string>& value) { return WriteStringArray(value); }

std::string WriteJson(const std::map<std::string, std::string>& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [k, v] : value) {
    writer.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
    writer.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

void ReadJson(const std::string& text, std::set<std::string>* value) {
  value->clear();
  ReadStringArray(text, [&](std::string s) { value->insert(std::move(s)); });
}

void ReadJson(const std::string& text, std::vector<std::string>* value) {
  value->clear();
  ReadStringArray(text, [&](std::string s) { value->push_back(std::move(s)); });
}

void ReadJson(const std::string& text, std::map<std::string, std::string>* value) {
  value->clear();
  rapidjson::Document doc;
  if (!Parse(text, &doc) || !doc.IsObject()) return;
  // Non-string values are skipped without ending the loop. If a key repeats, its last string value
  // wins.
  for (const auto& member : doc.GetObject()) {
    if (member.value.IsString()) {
      (*value)[std::string(member.name.GetString(), member.name.GetStringLength())] =
          std::string(member.value.GetString(), member.value.GetStringLength());
    }
  }
}

// Quotes NaN, Infinity and -Infinity outside strings, since standard JSON has no such tokens:
// {"a":-Infinity} becomes {"a":"-Infinity"}. Each token contains N or I, so text with neither is
// returned unchanged.
std::string JsonbSafe(std::string text) {
  if (text.find_first_of("NI") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      // Copies the escaped character along with its backslash, so \" does not end the string and
      // expose its contents to token matching.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      continue;
    }
    std::string_view rest(text.data() + i, text.size() - i);
    size_t token = 0;
    if (rest.substr(0, 3) == "NaN") token = 3;
    else if (rest.substr(0, 8) == "Infinity") token = 8;
    else if (rest.substr(0, 9) == "-Infinity") token = 9;
    if (token != 0) {
      out += '"';
      out.append(rest.substr(0, token));
      out += '"';
      // The loop's own increment supplies the last step: a -Infinity at index 5 moves i to 13, and
      // scanning resumes at 14.
      i += token - 1;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace lm
