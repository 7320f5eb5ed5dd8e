// The serializer of the framework's commands and records. Includes RapidJSON: keep it out
// of headers that plain users of commands and records include.
#pragma once

#include <string>

#include "model/command.h"
#include "serialize/serializer.h"

namespace hwlib {

class CommandSerializer : public brisk_serialize::Serializer<CommandSerializer> {
 public:
  using Serializer::Serializer;

  // User key whose encryption key protects the secret fields being read; set by the
  // declaration of the command that owns them.
  std::string secret_user_key;
};

// Writes a secret field: "***" for a value, "" for none. Secrets never leave in clear and
// the diagnostic text is not meant to be read back into a command.
void SecretItem(CommandSerializer* s, std::string& field, const char* key);

}  // namespace hwlib

namespace brisk_serialize {

const std::map<hwlib::UserCommand::Status, const char*>& DefineEnum(
    hwlib::CommandSerializer*, const hwlib::UserCommand::Status&);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::UserCommand& command);

}  // namespace brisk_serialize
