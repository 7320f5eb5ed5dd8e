// The JSON mapping of the kdp trade-server protocol: records the server reports are read with
// it, commands the gateway sends are written with it. The word tables are the protocol's own
// (not the data model's): reading accepts exactly these words, and writing a value without a
// word is an error rather than a message the server would misread.
#pragma once

#include <cstddef>
#include <string>
#include <stdexcept>
#include <utility>

#include "kdp/kdp_words.h"
#include "model/model_future.h"
#include "model/model_future_command.h"
#include "serialize/serializer.h"

namespace hwlib::future::kdp {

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
  void DefineStruct(hwlib::future::ChangePassword& c);
  void DefineStruct(QuerySettlementInfo& c);
  void DefineStruct(ReqSetMemo& c);
  void DefineStruct(TransferMoney& c);
  void DefineStruct(ResetSimUser&) {}
  void DefineStruct(ConfirmSettlementInfo&) {}

 private:
  // Whether value is its enum's INVALID (enums without one have no unset value).
  template <typename E>
  static bool Unset(E value) {
    if constexpr (requires { E::INVALID; }) {
      return value == E::INVALID;
    } else {
      return false;
    }
  }

  // Sent commands carry no "INVALID": an unset field is refused instead of sent.
  static constexpr bool kCommand = true;

  // An enum item by one of the protocol's word tables; with command set, the INVALID value has
  // no word. A value or text without a word throws "enum match failed".
  template <typename E>
  void Word(E& member, const char* key, const EnumWords<E>& words, bool command = false) {
    if (is_save) {
      const char* word = nullptr;
      if ((command && Unset(member)) || !FindWord(words, member, &word)) {
        throw std::invalid_argument(brisk_serialize::kEnumMatchFailed);
      }
      std::string text = word;
      AddItem(text, key);
      return;
    }
    // Absent or null keys leave the sentinel (and the member) as they were.
    std::string text(1, '\0');
    AddItem(text, key);
    if (text.size() == 1 && text[0] == '\0') return;
    E value{};
    if (!FindValue(words, text, &value) || (command && Unset(value))) {
      throw std::invalid_argument(brisk_serialize::kEnumMatchFailed);
    }
    member = value;
  }

  // A double that JSON can carry; on writing, NaN and infinities leave the key out.
  void Number(double& field, const char* key);
  // A text written only when it is not empty.
  void TextIfAny(std::string& field, const char* key);
};

}  // namespace hwlib::future::kdp
