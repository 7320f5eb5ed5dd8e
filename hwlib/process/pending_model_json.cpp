// TEMPORARY stand-in for the model's JSON text of futures commands, linked only while
// the model target does not build its own (see CMakeLists.txt). Commands here have
// no diagnostic JSON text.
#include "model/model_future_command.h"

namespace hwlib::future {

// The body lives in this .cpp, so other translation units can link only against the classes
// instantiated below. A new command class whose JSON text is requested elsewhere needs its own
// line here, or the link fails with an unresolved symbol. The parameter is a non-const reference:
// calling it with a const InsertOrder deduces T as const InsertOrder, which is none of these
// instantiations.
template <typename T>
std::string CommandToJson(T&) {
  // No field of the command is read, so the result is the same for a blank and a filled command,
  // and the passwords a login carries do not reach the text. Callers must accept an empty text.
  return std::string();
}

// Each line forces the compiler to emit the function for one class. Linking these beside another
// definition of the same functions breaks the one-definition rule, and a linker may then keep
// either one without a word, so only one of the two sources may be in the build.
template std::string CommandToJson<ReqLogin>(ReqLogin&);
template std::string CommandToJson<InsertOrder>(InsertOrder&);
template std::string CommandToJson<CancelOrder>(CancelOrder&);
template std::string CommandToJson<QuerySettlementInfoConfirm>(QuerySettlementInfoConfirm&);
template std::string CommandToJson<ConfirmSettlementInfo>(ConfirmSettlementInfo&);
template std::string CommandToJson<QuerySettlementInfo>(QuerySettlementInfo&);
template std::string CommandToJson<ChangePassword>(ChangePassword&);
template std::string CommandToJson<InsertExecOrder>(InsertExecOrder&);
template std::string CommandToJson<CancelExecOrder>(CancelExecOrder&);
template std::string CommandToJson<TransferMoney>(TransferMoney&);
template std::string CommandToJson<QueryTransferLog>(QueryTransferLog&);
template std::string CommandToJson<QueryMarginRate>(QueryMarginRate&);
template std::string CommandToJson<QueryCommissionRate>(QueryCommissionRate&);
template std::string CommandToJson<QueryTradingAccount>(QueryTradingAccount&);
template std::string CommandToJson<QueryInvestorPosition>(QueryInvestorPosition&);
template std::string CommandToJson<QueryAccountregister>(QueryAccountregister&);
template std::string CommandToJson<QueryContractBank>(QueryContractBank&);
template std::string CommandToJson<QueryBankBalance>(QueryBankBalance&);
template std::string CommandToJson<ChangePasswordBeforeLogin>(ChangePasswordBeforeLogin&);
template std::string CommandToJson<InsertForQuote>(InsertForQuote&);
template std::string CommandToJson<InsertQuote>(InsertQuote&);
template std::string CommandToJson<CancelQuote>(CancelQuote&);
template std::string CommandToJson<InsertOptionSelfClose>(InsertOptionSelfClose&);
template std::string CommandToJson<CancelOptionSelfClose>(CancelOptionSelfClose&);
template std::string CommandToJson<QueryTradingParam>(QueryTradingParam&);
template std::string CommandToJson<QueryUserInvestor>(QueryUserInvestor&);
template std::string CommandToJson<PositionCombAuto>(PositionCombAuto&);
template std::string CommandToJson<PositionCombInsert>(PositionCombInsert&);
template std::string CommandToJson<SetMarginRate>(SetMarginRate&);
template std::string CommandToJson<SetCommissionRate>(SetCommissionRate&);
template std::string CommandToJson<ResetSimUser>(ResetSimUser&);
template std::string CommandToJson<SubmitUserSystemInfo>(SubmitUserSystemInfo&);
template std::string CommandToJson<QueryInvestorCombPosition>(QueryInvestorCombPosition&);
template std::string CommandToJson<ReqSetMemo>(ReqSetMemo&);
// The certificate requests are instantiated here although process_binary_serializer.h declares no
// field list for them, so neither list can be derived from the other.
template std::string CommandToJson<ReqCertEnroll>(ReqCertEnroll&);
template std::string CommandToJson<ReqCertDelay>(ReqCertDelay&);
template std::string CommandToJson<ReqCertRevoke>(ReqCertRevoke&);
template std::string CommandToJson<ReqCertResetPin>(ReqCertResetPin&);
template std::string CommandToJson<ReqCertQuery>(ReqCertQuery&);
template std::string CommandToJson<QueryNotice>(QueryNotice&);
template std::string CommandToJson<QueryTradingNotice>(QueryTradingNotice&);
template std::string CommandToJson<QueryCFMMCToken>(QueryCFMMCToken&);
template std::string CommandToJson<QueryMaxVolume>(QueryMaxVolume&);
template std::string CommandToJson<QueryLockPosition>(QueryLockPosition&);
template std::string CommandToJson<ReqLockPosition>(ReqLockPosition&);
template std::string CommandToJson<ReqFlushLog>(ReqFlushLog&);
template std::string CommandToJson<ReqSaveNodeDb>(ReqSaveNodeDb&);
template std::string CommandToJson<ReqChangeOptions>(ReqChangeOptions&);

}  // namespace hwlib::future
