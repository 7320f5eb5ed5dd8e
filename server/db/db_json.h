// JSON text of the members stored in Json<S> columns.
//
// JsonColumn<S, C> is the codec of member type C in a column tagged Json<S>. The JSON
// shape of a set, a vector or a map of strings is the same under every serializer
// class, so those are done here without the serializer; every other member (records,
// lists of shared records, ...) takes its shape from S: include
// "db/db_json_serializer.h" where such a record's statements are instantiated.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lm {

// Compact JSON text (array of strings, or object of strings in key order).
std::string WriteJson(const std::set<std::string>& value);
std::string WriteJson(const std::vector<std::string>& value);
std::string WriteJson(const std::map<std::string, std::string>& value);

// Reads a column text back. The member is emptied first; a text that is not JSON, or
// whose root is not of the member's kind, leaves it empty. In an array a string is
// taken up to its first NUL, a null gives the empty string, and any other element ends
// the reading there. In an object a member that is not a string is skipped.
void ReadJson(const std::string& text, std::set<std::string>* value);
void ReadJson(const std::string& text, std::vector<std::string>* value);
void ReadJson(const std::string& text, std::map<std::string, std::string>* value);

// The JSON text as PostgreSQL jsonb accepts it: the bare NaN, Infinity and -Infinity
// tokens of the house dialect (outside strings) become strings, which read back as NaN
// into a double (an infinity thus comes back as NaN). Without this a single NaN in a
// record would make the whole statement fail.
std::string JsonbSafe(std::string text);

template <class S, class C>
struct JsonColumn;

template <class C>
struct JsonOfStrings {
  static std::string Write(const C& value) { return WriteJson(value); }
  static void Read(const std::string& text, C* value) { ReadJson(text, value); }
};
template <class S>
struct JsonColumn<S, std::set<std::string>> : JsonOfStrings<std::set<std::string>> {};
template <class S>
struct JsonColumn<S, std::vector<std::string>> : JsonOfStrings<std::vector<std::string>> {};
template <class S>
struct JsonColumn<S, std::map<std::string, std::string>> : JsonOfStrings<std::map<std::string, std::string>> {};

}  // namespace lm
