// The column declaration of persisted records.
//
// A persisted record type T declares:
//   static const char* TABLENAME;         its table
//   long id = -1;                          assigned by the database
//   template <class V> void serialize(V& v) { v & DbField<C, Tag>("name", &member) & ...; }
// Every statement builder and result reader of the database layer walks that one
// declaration; the tag alone decides the column's SQL type.
#pragma once

#include <type_traits>

#include "serialize/enum_string_map.h"  // GetEnumStringMap<E>: names of Enum column values

namespace lm {

struct Integer {};
struct Text {};
struct Date {};       // int yyyymmdd
struct TimeStamp {};  // long nanoseconds since the epoch
struct Boolean {};
struct Enum {};
template <int P, int S>
struct Numeric {};
template <class Serializer>
struct Json {};

// Marks a column whose values must never be shown: statement logs, "select result"
// records and error texts carry "***" in their place. Column type and literals are
// those of the wrapped tag.
template <class Tag>
struct Secret {};

template <class Tag>
struct IsSecretTag : std::false_type {};
template <class Tag>
struct IsSecretTag<Secret<Tag>> : std::true_type {};

template <class Tag>
struct PlainTag {
  using type = Tag;
};
template <class Tag>
struct PlainTag<Secret<Tag>> {
  using type = Tag;
};
template <class Tag>
using PlainTagT = typename PlainTag<Tag>::type;

// One column: its name (a literal of the record type) and the member of the record
// being visited.
template <class C, class Tag>
struct DbField {
  DbField(const char* n, C* m) : name(n), value(m) {}
  const char* name;
  C* value;
};

}  // namespace lm
