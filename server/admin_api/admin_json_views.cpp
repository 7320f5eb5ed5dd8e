/*
 * Names which members of message, channel and data-view records travel as admin JSON, and under
 * which keys. The serializer calls one function per record type and passes the record by non-const
 * reference, so one list serves reading and writing, with is_save telling the two apart. A filter
 * is the exception: the JSON kind of its term picks the stored type, so the term is taken by hand
 * from the serializer's current value.
 */
#include "admin_api/admin_json_views.h"

namespace lm {

void DefineStruct(AdminSerializer* s, MessageContent& r) {
  s->AddItem(r.id, "id");
  s->AddItem(r.text, "text");
  s->AddItem(r.risk_rule_id, "risk_rule_id");
  s->AddItem(r.risk_rule_name, "risk_rule_name");
  s->AddItem(r.user_id, "user_id");
  s->AddItem(r.user_name, "user_name");
  s->AddItem(r.when, "when");
  s->AddItem(r.expression, "expression");
  s->AddItem(r.variable_value, "variable_value");
  s->AddItem(r.actions, "actions");
  s->AddItem(r.time, "time");
}

void DefineStruct(AdminSerializer* s, Message& r) {
  s->AddItem(r.id, "id");
  s->AddItem(r.type, "type");
  s->AddItem(r.content, "content");
  s->AddItem(r.channel_id, "channel_id");
  s->AddItem(r.sender_user_id, "sender_user_id");
  s->AddItem(r.sender_alias, "sender_alias");
  s->AddItem(r.sender_user_name, "sender_user_name");
  s->AddItem(r.create_date_time, "create_date_time");
  s->AddItem(r.read_members, "read_members");
}

// The record's type and deleted members, which InitChannels fills in, are not listed, so this
// mapping neither writes nor reads them.
void DefineStruct(AdminSerializer* s, Channel& r) {
  s->AddItem(r.id, "id");
  s->AddItem(r.owner, "owner");
  s->AddItem(r.title, "title");
  s->AddItem(r.members, "members");
  s->AddItem(r.latest_message_id, "latest_message_id");
}

void DefineStruct(AdminSerializer* s, ptdb::DataViewFilter& r) {
  if (s->is_save) return;
  s->AddItem(r.column_name, "column_name");
  s->AddItem(r.filter_op_str, "filter_op_str");
  // rapidjson's FindMember requires an object, so any other kind must leave before the lookup.
  if (s->current == nullptr || !s->current->IsObject()) return;
  auto member = s->current->FindMember("filter_term");
  // A missing term is no error: r.filter_term keeps what it held, while the column and operator
  // are already read.
  if (member == s->current->MemberEnd()) return;
  rapidjson::Value& term = member->value;
  if (term.IsArray()) {
    std::vector<std::string> list;
    s->Process(list, term);
    r.filter_term = std::move(list);
  } else if (term.IsBool()) {
    r.filter_term = term.GetBool();
  } else if (term.IsNumber()) {
    // Integers become doubles too, exact only up to 2^53: 9007199254740993 is stored as
    // 9007199254740992.
    r.filter_term = term.GetDouble();
  } else if (term.IsString()) {
    // The explicit length keeps a text with an embedded NUL whole.
    r.filter_term = std::string(term.GetString(), term.GetStringLength());
  }
}

void DefineStruct(AdminSerializer* s, ptdb::DataViewSpecification& r) {
  s->AddItem(r.view_id, "view_id");
  s->AddItem(r.dataframe_id, "dataframe_id");
  s->AddItem(r.fields, "fields");
  s->AddItem(r.group_by_fields, "group_by_fields");
  s->AddItem(r.split_by_fields, "split_by_fields");
  s->AddItem(r.sort_fields, "sort_fields");
  s->AddItem(r.filter_fields, "filter_fields");
  s->AddItem(r.aggregate_fields, "aggregate_fields");
  s->AddItem(r.slice_start, "slice_start");
  s->AddItem(r.slice_end, "slice_end");
}

}  // namespace lm
