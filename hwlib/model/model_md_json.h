// JSON declarations of the market-data commands for hwlib::CommandSerializer.
#pragma once

#include "model/command_serializer.h"
#include "model/model_md.h"
#include "model/model_md_command.h"

namespace brisk_serialize {

void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::GenerateInsTable& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::SubscribeObjectInfo& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::MockQuote& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::SubscribeOptionsByUnderlyingSymbol& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::SubscribeChartLatest& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::SubscribeChartLeft& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::SubscribeChartFocus& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::SubscribeChartDay& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::SubscribeComboChart& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::SubscribeComboChartLeft& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::SubscribeComboChartFocus& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::SubscribeComboInstrument& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::CusCombineParam& c);
// An instrument inside a command is written and read by its symbol alone.
void DefineStruct(hwlib::CommandSerializer* s, hwlib::md::Instrument& c);

}  // namespace brisk_serialize
