// The JSON mapping of every client-protocol record: one DefineStruct per record, read and
// written by the same key list. Heavy (RapidJSON): include only from .cpp files; everything
// else uses kdp_protocol.h and kdp_user.h.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "front/kdp_protocol.h"
#include "front/kdp_user.h"
#include "kdp/kdp_words.h"
#include "serialize/serializer.h"

namespace hwlib::future::kdp {

// Parses one JSON text into *doc the way every client message and tree file is read: a UTF-8
// byte-order mark and white space around the value skipped, NaN and the infinities accepted,
// otherwise strict UTF-8 JSON with exactly one root value, at most 64 levels deep, no raw zero
// byte. False with a message in *err otherwise.
bool ParseKdpDocument(std::string_view text, rapidjson::Document* doc, std::string* err);

// Reading throws std::invalid_argument ("type dismatch, expected: ...", "enum match failed")
// at the first key of the wrong kind; the keys read before it keep their new values. Writing
// never changes the record (the DefineStruct overloads take non-const references only because
// one list serves both directions).
class KdpSerializer : public brisk_serialize::Serializer<KdpSerializer> {
 public:
  using Serializer::Serializer;
  ~KdpSerializer() override;

  // Requests.
  void DefineStruct(KdpReqLogin& r);
  void DefineStruct(ChangePassword& r);
  void DefineStruct(InsertOrder& r);
  void DefineStruct(PreInsertOrder& r);
  void DefineStruct(CancelOrder& r);
  void DefineStruct(ReqSetMemo& r);
  void DefineStruct(TransferMoney& r);
  void DefineStruct(QueryTransferLog& r);
  void DefineStruct(hwlib::future::ChangePassword& r);
  void DefineStruct(ConfirmSettlementInfo& r);
  void DefineStruct(QuerySettlementInfo& r);
  void DefineStruct(InsertExecOrder& r);
  void DefineStruct(CancelExecOrder& r);

  // Data records and the tree.
  void DefineStruct(lm::LmAccount& r);
  void DefineStruct(lm::LmPosition& r);
  void DefineStruct(lm::LmOrder& r);
  void DefineStruct(lm::LmTrade& r);
  void DefineStruct(lm::LmExecOrder& r);
  void DefineStruct(hwlib::future::Bank& r);  // also the front core's LmBank
  void DefineStruct(hwlib::future::TransferLog& r);
  void DefineStruct(User& r);

 private:
  // Enum item with exactly the table's words: writing gives the value's word (the decimal
  // code as a string for a value the table lacks); reading takes only a string equal to one
  // of the words (case-sensitive), else throws "enum match failed".
  template <typename E>
  void AddKdpEnum(E& field, const char* key, const EnumWords<E>& words);

  // A value written under key but ignored on reading (computed keys).
  template <typename T>
  void AddComputed(T value, const char* key);

  template <typename T>
  void AddNodeMap(NodeMap<T>& map, const char* key);
  void AddPreInsertMap(std::map<std::string, PreInsertOrder>& map, const char* key);
};

}  // namespace hwlib::future::kdp
