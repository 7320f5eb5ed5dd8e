// The admin JSON records of messages, channels and data-view definitions, declared as free
// functions of the admin serializer (found by argument lookup). Internal to the admin API.
#pragma once

#include "admin_api/admin_json.h"
#include "data_view/data_view_definition.h"
#include "db_tables/service_tables.h"

namespace lm {

void DefineStruct(AdminSerializer* s, MessageContent& r);
void DefineStruct(AdminSerializer* s, Message& r);
void DefineStruct(AdminSerializer* s, Channel& r);
// Read only: a filter is written as an empty object. Its term keeps its JSON kind: a list
// of texts, a flag, any number as a double or a text; other kinds leave it empty.
void DefineStruct(AdminSerializer* s, ptdb::DataViewFilter& r);
void DefineStruct(AdminSerializer* s, ptdb::DataViewSpecification& r);

}  // namespace lm
