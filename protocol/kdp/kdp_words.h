// The enum words of the client protocol: each table once, for the front end, condition orders
// and the gateway alike. The words are the protocol's own (they differ from the framework's and
// the journal's). Lookups are checked: a word outside its table is an error, never a default.
#pragma once

#include <map>
#include <string_view>

#include "model/model_enum.h"

namespace hwlib::future::kdp {

template <typename E>
using EnumWords = std::map<E, const char*>;

// The order and exercise tables of offset and hedge flag are distinct: an order or trade cannot
// carry "OPENANDCLOSE" or "COVERED", an exercise order can.
const EnumWords<Direction>& DirectionWords();
const EnumWords<Offset>& OrderOffsetWords();
const EnumWords<Offset>& ExecOffsetWords();
const EnumWords<PriceType>& PriceTypeWords();
const EnumWords<OrderVolumeCondition>& VolumeConditionWords();
const EnumWords<OrderTimeCondition>& TimeConditionWords();
const EnumWords<OrderStatus>& OrderStatusWords();
const EnumWords<OrderHedgeFlag>& OrderHedgeFlagWords();
const EnumWords<OrderHedgeFlag>& ExecHedgeFlagWords();
const EnumWords<PosiDirection>& PosiDirectionWords();
const EnumWords<ExecActionType>& ExecActionTypeWords();
const EnumWords<ExecOrderCloseFlag>& ExecCloseFlagWords();
const EnumWords<PasswordType>& PasswordTypeWords();  // no word for INVALID
const EnumWords<NoticeLevel>& NoticeLevelWords();    // no word for ORDINARY

// The exercise result as the front end writes it to clients ("NOENOUGHISTORYTRADE") and as the
// remote trade server reports it to the gateway ("NOENOUGHHISTORYTRADE"): both peers rely on
// their own spelling, so the two tables differ in that one word only.
const EnumWords<ExecOrderResultType>& ExecResultWords();
const EnumWords<ExecOrderResultType>& TradeServerExecResultWords();

// The word of value. Returns false (and leaves *word) when the table has none.
template <typename E>
bool FindWord(const EnumWords<E>& words, E value, const char** word) {
  auto it = words.find(value);
  if (it == words.end()) return false;
  *word = it->second;
  return true;
}

// The value whose word equals text exactly (case-sensitive). Returns false (and leaves *value)
// for any other text.
template <typename E>
bool FindValue(const EnumWords<E>& words, std::string_view text, E* value) {
  for (const auto& [code, word] : words) {
    if (text == word) {
      *value = code;
      return true;
    }
  }
  return false;
}

}  // namespace hwlib::future::kdp
