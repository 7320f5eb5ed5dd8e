// Serializer of the process queues and the field lists of every command that
// crosses them (the record field lists are in process_record_layouts.h).
#pragma once

#include <string>

#include "model/model_future_command.h"
#include "process/binary_serializer.h"

namespace hwlib {

// The class passes itself to its base as the template argument, so the field lists below can take
// this exact type and reach ProcessPassword as well as the base's Process. One call serves both
// directions: whether it writes or reads depends on the serializer's state, not on the function
// called.
class ProcessBinarySerializer : public BinarySerializer<ProcessBinarySerializer> {
 public:
  // A password field: written as its AES text under the key built from user_key,
  // read back into plain text; a text that does not decrypt fails the message. The
  // key itself never reaches the queue.
  void ProcessPassword(std::string& field, const std::string& user_key);
};

// Each overload lists the fields of one struct, for writing and for reading alike; that is why v
// is a non-const reference even when it is only written. A new queue command needs its declaration
// here, its body in process_command_layouts.cpp and its case in the aid switch of
// process_data_serialize.cpp.
void DefineStruct(ProcessBinarySerializer& s, UserCommand& v);
// Any command class without an overload of its own would still compile, because it converts to
// this base. Only the fields listed for FutureCommand would then cross the queue and the rest
// would be dropped silently, so each command gets a declaration even when it adds no fields.
void DefineStruct(ProcessBinarySerializer& s, future::FutureCommand& v);
// The nested structs of a login are not commands: they have no aid and no common head, just their
// own fields.
void DefineStruct(ProcessBinarySerializer& s, future::ReqLogin::BrokerConfig::SMInfo& v);
void DefineStruct(ProcessBinarySerializer& s, future::ReqLogin::BrokerConfig& v);
void DefineStruct(ProcessBinarySerializer& s, future::ReqLogin& v);
void DefineStruct(ProcessBinarySerializer& s, future::InsertOrder& v);
void DefineStruct(ProcessBinarySerializer& s, future::CancelOrder& v);
void DefineStruct(ProcessBinarySerializer& s, future::QuerySettlementInfoConfirm& v);
void DefineStruct(ProcessBinarySerializer& s, future::ConfirmSettlementInfo& v);
void DefineStruct(ProcessBinarySerializer& s, future::QuerySettlementInfo& v);
void DefineStruct(ProcessBinarySerializer& s, future::ChangePassword& v);
void DefineStruct(ProcessBinarySerializer& s, future::InsertExecOrder& v);
void DefineStruct(ProcessBinarySerializer& s, future::CancelExecOrder& v);
void DefineStruct(ProcessBinarySerializer& s, future::TransferMoney& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryTransferLog& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryMarginRate& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryCommissionRate& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryTradingAccount& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryInvestorPosition& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryAccountregister& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryContractBank& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryBankBalance& v);
void DefineStruct(ProcessBinarySerializer& s, future::ChangePasswordBeforeLogin& v);
void DefineStruct(ProcessBinarySerializer& s, future::InsertForQuote& v);
void DefineStruct(ProcessBinarySerializer& s, future::InsertQuote& v);
void DefineStruct(ProcessBinarySerializer& s, future::CancelQuote& v);
void DefineStruct(ProcessBinarySerializer& s, future::InsertOptionSelfClose& v);
void DefineStruct(ProcessBinarySerializer& s, future::CancelOptionSelfClose& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryTradingParam& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryUserInvestor& v);
void DefineStruct(ProcessBinarySerializer& s, future::PositionCombAuto& v);
void DefineStruct(ProcessBinarySerializer& s, future::PositionCombInsert& v);
void DefineStruct(ProcessBinarySerializer& s, future::SetMarginRate& v);
void DefineStruct(ProcessBinarySerializer& s, future::SetCommissionRate& v);
void DefineStruct(ProcessBinarySerializer& s, future::ResetSimUser& v);
// Like the nested login structs, this is a part of a command and starts without the FutureCommand
// fields.
void DefineStruct(ProcessBinarySerializer& s, future::SubmitUserSystemInfo::UfxInfo& v);
void DefineStruct(ProcessBinarySerializer& s, future::SubmitUserSystemInfo& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryInvestorCombPosition& v);
void DefineStruct(ProcessBinarySerializer& s, future::ReqSetMemo& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryNotice& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryTradingNotice& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryCFMMCToken& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryMaxVolume& v);
void DefineStruct(ProcessBinarySerializer& s, future::QueryLockPosition& v);
void DefineStruct(ProcessBinarySerializer& s, future::ReqLockPosition& v);
void DefineStruct(ProcessBinarySerializer& s, future::ReqFlushLog& v);

}  // namespace hwlib
