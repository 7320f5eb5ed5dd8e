// The one JSON form of each front-core record (keys in a fixed order, enums by name), and
// the journal's own words of four enums. The same form is journaled, replayed, stored in
// JSON columns and sent to clients.
#pragma once

#include <map>
#include <string>

#include "db_tables/serializers.h"
#include "db_tables/snapshot_tables.h"
#include "front_core/lm_records.h"
#include "model/model_future_command.h"

// Declarations for FrontCoreSerializer, found through its base class's namespace.
namespace brisk_serialize {

using lm::CoreStatus;
using lm::FrontCoreSerializer;
using lm::LmTransfer;

void DefineStruct(FrontCoreSerializer* s, lm::LmAccount& r);
void DefineStruct(FrontCoreSerializer* s, lm::LmPosition& r);
void DefineStruct(FrontCoreSerializer* s, hwlib::future::SubPosition& r);
void DefineStruct(FrontCoreSerializer* s, hwlib::future::CloseLog& r);
void DefineStruct(FrontCoreSerializer* s, hwlib::future::Order& r);
void DefineStruct(FrontCoreSerializer* s, lm::LmOrder& r);
void DefineStruct(FrontCoreSerializer* s, lm::LmTrade& r);
void DefineStruct(FrontCoreSerializer* s, hwlib::future::ExecOrder& r);
void DefineStruct(FrontCoreSerializer* s, lm::LmExecOrder& r);
void DefineStruct(FrontCoreSerializer* s, lm::LmNotice& r);
void DefineStruct(FrontCoreSerializer* s, lm::LmClose& r);
void DefineStruct(FrontCoreSerializer* s, lm::LmDelivery& r);
void DefineStruct(FrontCoreSerializer* s, LmTransfer& r);
void DefineStruct(FrontCoreSerializer* s, hwlib::future::TransferMoney& r);

// Journal words ("kBuy", "kOpen", "kSpeculation", "kTrading", ...).
const std::map<hwlib::future::Direction, const char*>& DefineEnum(FrontCoreSerializer* s,
                                                                  const hwlib::future::Direction&);
const std::map<hwlib::future::Offset, const char*>& DefineEnum(FrontCoreSerializer* s, const hwlib::future::Offset&);
const std::map<hwlib::future::PositionHedgeType, const char*>& DefineEnum(FrontCoreSerializer* s,
                                                                          const hwlib::future::PositionHedgeType&);
const std::map<CoreStatus, const char*>& DefineEnum(FrontCoreSerializer* s, const CoreStatus&);

}  // namespace brisk_serialize

namespace lm {

// The compact JSON form of a record. A record holding an enum value without a name writes
// that value's decimal code.
template <typename T>
std::string ToFrontCoreJson(const T& record);
// As ToFrontCoreJson, appending the form to *out.
template <typename T>
void AppendFrontCoreJson(const T& record, std::string* out);
// As AppendFrontCoreJson, leaving out the members whose field holds what a default-made record
// holds there: the journal's inputs, read into a default-made record, read the same from either
// form. For the node-database records (accounts, positions, orders, trades, exercise orders,
// notices).
template <typename T>
void AppendCompactFrontCoreJson(const T& record, std::string* out);

// Reads text into *record (fields the text lacks keep their values). False with the
// serialiser's message in *err (when given) when the text does not parse or a value has the
// wrong kind; the fields read before the failing key keep their new values.
template <typename T>
bool FromFrontCoreJson(const std::string& text, T* record, std::string* err = nullptr);

// As FromFrontCoreJson, parsing the zero-terminated text in place (it is overwritten).
template <typename T>
bool FromFrontCoreJsonInsitu(char* text, T* record, std::string* err = nullptr);

// A journal word as JSON text: the word in double quotes, or two quotes for a value
// without a word.
std::string JournalWord(hwlib::future::Direction value);
std::string JournalWord(hwlib::future::Offset value);
std::string JournalWord(hwlib::future::PositionHedgeType value);
std::string JournalWord(CoreStatus value);

// Reads a journal word's JSON text. False, *out unchanged, when it names no value.
bool ParseJournalWord(const std::string& text, hwlib::future::Direction* out);
bool ParseJournalWord(const std::string& text, hwlib::future::Offset* out);
bool ParseJournalWord(const std::string& text, hwlib::future::PositionHedgeType* out);
bool ParseJournalWord(const std::string& text, CoreStatus* out);

}  // namespace lm
