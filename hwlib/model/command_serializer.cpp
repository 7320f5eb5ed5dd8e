#include "model/command_serializer.h"

#include "model/model_future_command.h"
#include "base/aes.h"

namespace hwlib {

void SecretItem(CommandSerializer* s, std::string& field, const char* key) {
  if (s->is_save) {
    std::string masked = field.empty() ? "" : "***";
    s->AddItem(masked, key);
    return;
  }
  // Reading takes the protected form (AES text under the owner's key); a missing key
  // empties the field and text that does not decrypt leaves it empty.
  std::string text;
  s->AddItem(text, key);
  std::string plain;
  if (!AESDecrypt(&plain, text, future::GetEncryptKey(s->secret_user_key))) plain.clear();
  field = std::move(plain);
}

}  // namespace hwlib

namespace brisk_serialize {

const std::map<hwlib::UserCommand::Status, const char*>& DefineEnum(
    hwlib::CommandSerializer*, const hwlib::UserCommand::Status&) {
  static const std::map<hwlib::UserCommand::Status, const char*> table{
      {hwlib::UserCommand::WAITING, "WAITING"},
      {hwlib::UserCommand::STARTED, "STARTED"},
      {hwlib::UserCommand::FINISHED, "FINISHED"},
  };
  return table;
}

void DefineStruct(hwlib::CommandSerializer* s, hwlib::UserCommand& c) {
  s->AddItem(c.aid, "aid");
  s->AddItem(c.query_request_id, "query_request_id");
  s->AddItem(c.time_out_interval, "time_out_interval");
  s->AddItem(c.command_id, "command_id");
  s->AddItem(c.status, "status");
  s->AddItem(c.result_code, "result_code");
  s->AddItem(c.result_msg, "result_msg");
}

}  // namespace brisk_serialize
