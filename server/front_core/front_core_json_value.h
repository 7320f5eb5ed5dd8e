// Reading a record's JSON form from a member already parsed out of a journal line (the line
// holds the form as an object). Internal to the front core: it exposes RapidJSON.
#pragma once

#include <rapidjson/document.h>

#include "front_core/lm_records.h"

namespace lm {

// As FromFrontCoreJson, from a parsed value.
template <typename T>
bool FromFrontCoreJsonValue(const rapidjson::Value& value, T* record);

// As ApplyJournalExtra, from a parsed value.
void ApplyJournalExtraValue(const rapidjson::Value& value, LmAccount* record);
void ApplyJournalExtraValue(const rapidjson::Value& value, LmPosition* record);
void ApplyJournalExtraValue(const rapidjson::Value& value, LmOrder* record);
void ApplyJournalExtraValue(const rapidjson::Value& value, LmTrade* record);
void ApplyJournalExtraValue(const rapidjson::Value& value, LmExecOrder* record);
void ApplyJournalExtraValue(const rapidjson::Value& value, LmNotice* record);

}  // namespace lm
