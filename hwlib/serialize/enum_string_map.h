#ifndef HWLIB_SERIALIZE_ENUM_STRING_MAP_H_
#define HWLIB_SERIALIZE_ENUM_STRING_MAP_H_

#include <map>

// Value-to-name table of an enum, as the server writes it in JSON and in database enum
// columns. There is no general table: each enum gets an explicit specialisation in the
// folder that owns its names, built once in a function-local static. A specialisation
// must be declared before any code that uses it is compiled, so owners declare theirs in
// a header next to the enum's other helpers.
template <typename T>
const std::map<T, const char*>& GetEnumStringMap();

#endif  // HWLIB_SERIALIZE_ENUM_STRING_MAP_H_
