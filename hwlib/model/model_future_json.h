// JSON declarations of the futures commands for hwlib::CommandSerializer.
// Includes RapidJSON through the serializer; plain users of commands include
// model_future_command.h instead.
#pragma once

#include "model/command_serializer.h"
#include "model/model_future_command.h"

namespace brisk_serialize {

void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::FutureCommand& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqLogin::BrokerConfig& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqLogin::BrokerConfig::SMInfo& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::SubmitUserSystemInfo::UfxInfo& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::Cert& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqLogin& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::InsertOrder& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::CancelOrder& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QuerySettlementInfoConfirm& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ConfirmSettlementInfo& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QuerySettlementInfo& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ChangePassword& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::InsertExecOrder& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::CancelExecOrder& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::TransferMoney& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryTransferLog& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryMarginRate& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryCommissionRate& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryTradingAccount& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryInvestorPosition& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryAccountregister& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryContractBank& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryBankBalance& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ChangePasswordBeforeLogin& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::InsertForQuote& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::InsertQuote& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::CancelQuote& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::InsertOptionSelfClose& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::CancelOptionSelfClose& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryTradingParam& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryUserInvestor& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::PositionCombAuto& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::PositionCombInsert& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::SetMarginRate& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::SetCommissionRate& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ResetSimUser& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::SubmitUserSystemInfo& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryInvestorCombPosition& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqSetMemo& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqCertEnroll& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqCertDelay& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqCertRevoke& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqCertResetPin& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqCertQuery& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryNotice& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryTradingNotice& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryCFMMCToken& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryMaxVolume& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::QueryLockPosition& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqLockPosition& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqFlushLog& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqSaveNodeDb& c);
void DefineStruct(hwlib::CommandSerializer* s, hwlib::future::ReqChangeOptions& c);

}  // namespace brisk_serialize
