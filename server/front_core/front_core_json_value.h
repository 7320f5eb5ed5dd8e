// Reading a record's JSON form from a member already parsed out of a journal line (the line
// holds the form as an object). Internal to the front core: it exposes RapidJSON.
#pragma once

#include <rapidjson/document.h>

#include "serialize/json_cursor.h"

#include "front_core/lm_records.h"

namespace lm {

// As FromFrontCoreJson, from a parsed value.
template <typename T>
bool FromFrontCoreJsonValue(const rapidjson::Value& value, T* record);

// As FromFrontCoreJsonValue, straight from the text of the object at the cursor, in one pass
// (Serializer::ReadText): false when the text is to be read through the document instead.
template <typename T>
bool FromFrontCoreJsonText(brisk_serialize::JsonCursor& cursor, T* record);

// As ApplyJournalExtra, from a parsed value.
void ApplyJournalExtraValue(const rapidjson::Value& value, LmAccount* record);
void ApplyJournalExtraValue(const rapidjson::Value& value, LmPosition* record);
void ApplyJournalExtraValue(const rapidjson::Value& value, LmOrder* record);
void ApplyJournalExtraValue(const rapidjson::Value& value, LmTrade* record);
void ApplyJournalExtraValue(const rapidjson::Value& value, LmExecOrder* record);
void ApplyJournalExtraValue(const rapidjson::Value& value, LmNotice* record);

// As ApplyJournalExtraValue, straight from the text of the object at the cursor; false when the
// text is to be read through the document instead (the record may then be partly changed).
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& cursor, LmAccount* record);
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& cursor, LmPosition* record);
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& cursor, LmOrder* record);
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& cursor, LmTrade* record);
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& cursor, LmExecOrder* record);
bool ApplyJournalExtraText(brisk_serialize::JsonCursor& cursor, LmNotice* record);

}  // namespace lm
