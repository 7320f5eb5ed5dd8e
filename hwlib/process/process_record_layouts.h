// Field lists of the data records that the gateway sends to its parent, one per
// record class under its type id (process_type_ids.h). Only the part a record's base
// class declares crosses the queue.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/model_future.h"
#include "process/position_detail_change.h"
#include "process/process_binary_serializer.h"
#include "process/process_type_ids.h"

namespace hwlib::future {

// The position-detail message: the position key and its detail changes.
using PositionDetailMessage =
    std::pair<std::string, std::vector<std::shared_ptr<PositionDetailChange>>>;

}  // namespace hwlib::future

namespace hwlib {

void DefineStruct(ProcessBinarySerializer& s, future::AccountBase& v);
void DefineStruct(ProcessBinarySerializer& s, future::MemoBase& v);
void DefineStruct(ProcessBinarySerializer& s, future::OrderBase& v);
void DefineStruct(ProcessBinarySerializer& s, future::CloseLog& v);
void DefineStruct(ProcessBinarySerializer& s, future::TradeBase& v);
void DefineStruct(ProcessBinarySerializer& s, future::SubPosition& v);
void DefineStruct(ProcessBinarySerializer& s, future::PositionBase& v);
void DefineStruct(ProcessBinarySerializer& s, future::UnitRate& v);
void DefineStruct(ProcessBinarySerializer& s, future::RateBase& v);
void DefineStruct(ProcessBinarySerializer& s, future::PositionDetail& v);
void DefineStruct(ProcessBinarySerializer& s, future::PositionDetailChangeBase& v);
void DefineStruct(ProcessBinarySerializer& s, future::PositionDetailChange& v);
void DefineStruct(ProcessBinarySerializer& s, future::PositionDetailMessage& v);
void DefineStruct(ProcessBinarySerializer& s, future::ExecOrder& v);
void DefineStruct(ProcessBinarySerializer& s, future::Notice& v);
void DefineStruct(ProcessBinarySerializer& s, future::TransferLog& v);
void DefineStruct(ProcessBinarySerializer& s, future::Bank& v);
void DefineStruct(ProcessBinarySerializer& s, future::LoginContent& v);
void DefineStruct(ProcessBinarySerializer& s, future::BankBalance& v);
void DefineStruct(ProcessBinarySerializer& s, future::Quote& v);
void DefineStruct(ProcessBinarySerializer& s, future::OptionSelfClose& v);

}  // namespace hwlib
