/*
 * Turns securities commands into JSON text. CommandToJson gives the command to a fresh
 * CommandSerializer, which relies on the DefineStruct overloads below for the members and their
 * order. Each command's overload first lists the shared SecurityCommand members, then its own, and
 * sends secrets through MaskedItem.
 */
#include "model/model_security_json.h"

namespace hwlib::security {

template <typename T>
std::string CommandToJson(T& command) {
  CommandSerializer serializer;
  serializer.FromVar(command);
  std::string text;
  serializer.ToString(&text);
  return text;
}

// The template body is visible only in this file, so each command whose ToJson is used needs its
// instantiation here.
template std::string CommandToJson<ReqLogin>(ReqLogin&);
template std::string CommandToJson<InsertOrder>(InsertOrder&);
template std::string CommandToJson<CancelOrder>(CancelOrder&);
template std::string CommandToJson<ReqTransfer>(ReqTransfer&);

}  // namespace hwlib::security

namespace brisk_serialize {

using hwlib::CommandSerializer;
using namespace hwlib::security;

// Expects s and c in the calling function. The member's name is also its JSON key, so renaming a
// member changes the text that is read and written.
#define ITEM(member) s->AddItem(c.member, #member)

namespace {

// Securities secrets are masked when written and taken as they come when read.
void MaskedItem(CommandSerializer* s, std::string& field, const char* key) {
  if (s->is_save) {
    hwlib::SecretItem(s, field, key);
  } else {
    s->AddItem(field, key);
  }
}

}  // namespace

void DefineStruct(CommandSerializer* s, SecurityCommand& c) {
  ITEM(aid);
  ITEM(user_key);
}

void DefineStruct(CommandSerializer* s, ReqLogin& c) {
  // The cast selects the base overload; passing c unchanged would call this same function again
  // without end.
  DefineStruct(s, static_cast<SecurityCommand&>(c));
  ITEM(backend);
  ITEM(user_id);
  MaskedItem(s, c.password, "password");
  ITEM(kdp_front_url);
  ITEM(kdp_bid);
  ITEM(kdp_user_name);
  MaskedItem(s, c.kdp_access_token, "kdp_access_token");
}

// order_id is left out on purpose of the declared items, so loading from JSON leaves it as it was.
void DefineStruct(CommandSerializer* s, InsertOrder& c) {
  DefineStruct(s, static_cast<SecurityCommand&>(c));
  ITEM(exchange_id);
  ITEM(instrument_id);
  ITEM(direction);
  ITEM(price_type);
  ITEM(volume);
  ITEM(unit_id);
  ITEM(limit_price);
}

void DefineStruct(CommandSerializer* s, CancelOrder& c) {
  DefineStruct(s, static_cast<SecurityCommand&>(c));
  ITEM(order_id);
}

void DefineStruct(CommandSerializer* s, ReqTransfer& c) {
  DefineStruct(s, static_cast<SecurityCommand&>(c));
  ITEM(bank_id);
  ITEM(future_account);
  MaskedItem(s, c.future_password, "future_password");
  MaskedItem(s, c.bank_password, "bank_password");
  ITEM(currency);
  ITEM(amount);
  ITEM(is_deposit);
}

#undef ITEM

}  // namespace brisk_serialize
