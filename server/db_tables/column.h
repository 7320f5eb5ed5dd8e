#pragma once
// One place that turns (column name, member) into the database layer's field,
// so the field lists below read as plain column tables.

#include "db/db_field.h"

namespace lm {

namespace db {

template <class Tag, class C>
DbField<C, Tag> Col(const char* name, C& member) {
  return DbField<C, Tag>(name, &member);
}

}  // namespace db

}  // namespace lm
