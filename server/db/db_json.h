// JSON text of the container members stored in Json<S> columns.
//
// The JSON shape of a set, a vector or a map of strings is the same under every
// serializer class, so these are plain functions; members whose shape a serializer
// class defines specialise JsonColumn<S, C>.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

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

// The codec of member type C in a column tagged Json<S>.
template <class S, class C>
struct JsonColumn {
  static std::string Write(const C& value) { return WriteJson(value); }
  static void Read(const std::string& text, C* value) { ReadJson(text, value); }
};
