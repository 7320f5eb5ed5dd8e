// Json<S> columns whose JSON shape the serializer class S defines (records, lists of
// shared records, maps of records, std::any sequences): S is a
// brisk_serialize::Serializer<S>. Kept apart from db_access.h so that RapidJSON and the
// serializer templates reach only the files that store such columns.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "db/db_json.h"
#include "serialize/serializer.h"

namespace lm {

namespace db_detail {

template <class C>
struct SharedSequence : std::false_type {};
template <class R>
struct SharedSequence<std::list<std::shared_ptr<R>>> : std::true_type {
  using Record = R;
};
template <class R>
struct SharedSequence<std::vector<std::shared_ptr<R>>> : std::true_type {
  using Record = R;
};

}  // namespace db_detail

template <class S, class C>
struct JsonColumn {
  // The value as the document's root, written as compact JSON.
  static std::string Write(const C& value) {
    S serializer;
    serializer.is_save = true;
    // Writing only reads the value; the serializer's Process is shared with loading.
    serializer.Process(const_cast<C&>(value), *serializer.doc);
    std::string text;
    serializer.ToString(&text);
    return text;
  }

  // A text that does not parse leaves the root null (an empty container, an unchanged
  // record); an item of the wrong kind ends the reading with what was read so far.
  static void Read(const std::string& text, C* value) {
    S serializer;
    serializer.FromString(text.c_str());
    serializer.ToVar(*value);
    if constexpr (db_detail::SharedSequence<C>::value) {
      // Every entry read holds a record, also after a null element or an item of the
      // wrong kind: callers use the entries without testing them.
      for (auto& entry : *value) {
        if (!entry) entry = std::make_shared<typename db_detail::SharedSequence<C>::Record>();
      }
    }
  }
};

}  // namespace lm
