// JSON declarations of the securities commands for hwlib::CommandSerializer.
#pragma once

#include "model/command_serializer.h"
#include "model/model_security.h"

namespace brisk_serialize {

// One overload serves both reading and writing, so c is a non-const reference. Overloads are
// chosen by static type: a command passed as SecurityCommand yields only aid and user_key.
void DefineStruct(hwlib::CommandSerializer* s, hwlib::security::SecurityCommand& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::security::ReqLogin& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::security::InsertOrder& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::security::CancelOrder& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::security::ReqTransfer& c);

}  // namespace brisk_serialize
