// Journal keys beside a record's JSON form: the fields a replay needs that the form (which
// is stored and sent to clients, and stays as it is) does not carry.
#pragma once

#include <string>

#include "front_core/lm_records.h"
#include "journal/journal_format.h"

namespace lm {

// Input and snapshot records carry these fields under kJournalExtraKey.
std::string JournalExtra(const LmAccount& record);
std::string JournalExtra(const LmPosition& record);
std::string JournalExtra(const LmOrder& record);
std::string JournalExtra(const LmTrade& record);
std::string JournalExtra(const LmExecOrder& record);
std::string JournalExtra(const LmNotice& record);
// As JournalExtra, appending the text to *out.
void AppendJournalExtra(const LmAccount& record, std::string* out);
void AppendJournalExtra(const LmPosition& record, std::string* out);
void AppendJournalExtra(const LmOrder& record, std::string* out);
void AppendJournalExtra(const LmTrade& record, std::string* out);
void AppendJournalExtra(const LmExecOrder& record, std::string* out);
void AppendJournalExtra(const LmNotice& record, std::string* out);
// As AppendJournalExtra, leaving out the fields that hold what a default-made record holds (the
// journal's inputs: a reader applies the text to a default-made record). For the six records above.
template <typename T>
void AppendCompactJournalExtra(const T& record, std::string* out);

// Applies text written by JournalExtra to record; text that does not parse changes nothing.
void ApplyJournalExtra(const std::string& text, LmAccount* record);
void ApplyJournalExtra(const std::string& text, LmPosition* record);
void ApplyJournalExtra(const std::string& text, LmOrder* record);
void ApplyJournalExtra(const std::string& text, LmTrade* record);
void ApplyJournalExtra(const std::string& text, LmExecOrder* record);

// As ApplyJournalExtra, parsing the zero-terminated text in place (it is overwritten).
void ApplyJournalExtraInsitu(char* text, LmAccount* record);
void ApplyJournalExtraInsitu(char* text, LmPosition* record);
void ApplyJournalExtraInsitu(char* text, LmOrder* record);
void ApplyJournalExtraInsitu(char* text, LmTrade* record);
void ApplyJournalExtraInsitu(char* text, LmExecOrder* record);
void ApplyJournalExtraInsitu(char* text, LmNotice* record);

}  // namespace lm
