// The parsed form of a journal line, for the replayer: a line read like any outside text, and
// the members whose older forms are still accepted (journal_format.h).
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/held_transfers.h"

namespace lm {

// Parses line in place (its text is overwritten) into *doc, a UTF-8 byte order mark dropped.
// False for a blank line (*fault empty) and for a line that is not a JSON object (*fault says
// why); a corrupt or planted line never exhausts the stack.
bool ParseJournalLine(std::string& line, rapidjson::Document* doc, std::string* fault);

// A record's form under key: the object, or in an older file the string holding its text
// (zero-terminated and free to overwrite: the line is not read again). Both null when missing.
struct RecordForm {
  const rapidjson::Value* object = nullptr;
  char* text = nullptr;
};
RecordForm FindRecordForm(const rapidjson::Value& doc, const char* key);

// The kind ("msg") of a record, empty when it has none.
std::string_view KindOf(const rapidjson::Value& doc);
// True for a status load marked as a checkpoint.
bool IsCheckpoint(const rapidjson::Value& doc);
// Members of a record: a string (empty when missing), a number (0 when missing), a flag.
std::string StringMember(const rapidjson::Value& doc, const char* key);
int64_t IntMember(const rapidjson::Value& doc, const char* key);
bool BoolMember(const rapidjson::Value& doc, const char* key);
// The transfers a status load (or checkpoint) says its state holds, an older journal's count
// included. False when "transfer_ids" is there but no array of integers.
bool ReadHeldTransfers(const rapidjson::Value& status_load, HeldTransfers* held);

}  // namespace lm
