// The JSON mapping of the kdp trade-server protocol: records the server reports are read with
// it, commands the gateway sends are written with it. The word tables are the protocol's own
// (not the data model's): reading accepts exactly these words, and writing a value without a
// word is an error rather than a message the server would misread.
#pragma once

#include <cstddef>
#include <string>
#include <stdexcept>
#include <utility>

#include "model/model_future.h"
#include "model/model_future_command.h"
#include "serialize/serializer.h"

namespace hwlib::future::kdp {

template <typename E>
using WordTable = std::initializer_list<std::pair<E, const char*>>;

class KdpParser : public brisk_serialize::Serializer<KdpParser> {
 public:
  using Serializer::Serializer;

  // Records read from the server's data messages.
  void DefineStruct(Account& r);
  void DefineStruct(Order& r);
  void DefineStruct(Trade& r);
  void DefineStruct(Position& r);
  void DefineStruct(Bank& r);
  void DefineStruct(TransferLog& r);
  void DefineStruct(ExecOrder& r);
  void DefineStruct(Notice& r);

  // Commands written into requests (the sender adds "aid" and its identifying keys).
  void DefineStruct(ReqLogin& c);
  void DefineStruct(InsertOrder& c);
  void DefineStruct(CancelOrder& c);
  void DefineStruct(InsertExecOrder& c);
  void DefineStruct(CancelExecOrder& c);
  void DefineStruct(ChangePassword& c);
  void DefineStruct(QuerySettlementInfo& c);
  void DefineStruct(ReqSetMemo& c);
  void DefineStruct(TransferMoney& c);
  void DefineStruct(ResetSimUser&) {}
  void DefineStruct(ConfirmSettlementInfo&) {}

 private:
  // An enum item by one of the protocol's word tables.
  template <typename E>
  void Word(E& member, const char* key, WordTable<E> table) {
    if (is_save) {
      for (const auto& [value, word] : table) {
        if (value == member) {
          std::string text = word;
          AddItem(text, key);
          return;
        }
      }
      throw std::invalid_argument(brisk_serialize::kEnumMatchFailed);
    }
    // Absent or null keys leave the sentinel (and the member) as they were.
    std::string text(1, '\0');
    AddItem(text, key);
    if (text.size() == 1 && text[0] == '\0') return;
    for (const auto& [code, word] : table) {
      if (text == word) {
        member = code;
        return;
      }
    }
    throw std::invalid_argument(brisk_serialize::kEnumMatchFailed);
  }

  // A double that JSON can carry; on writing, NaN and infinities leave the key out.
  void Number(double& field, const char* key);
  // A text written only when it is not empty.
  void TextIfAny(std::string& field, const char* key);
};

}  // namespace hwlib::future::kdp
