// Field lists of every command and record that crosses the process queues, and the
// entry points that turn a command into chunks and chunks into a command.
//
// Type byte of a message: a command's aid (1, 3-15, 17-33, 35, 41-47), a data record
// (0xF1-0xFE, constants below) or 0xFF, the parent's exit request.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "jotlog/jotlog.h"
#include "model/future_command.h"
#include "model/future_record.h"
#include "process/binary_serializer.h"

namespace hwlib::future {

inline constexpr uint8_t QUOTE_TYPE_ID = 0xF1;
inline constexpr uint8_t SELF_CLOSE_TYPE_ID = 0xF2;
inline constexpr uint8_t EXEC_ORDER_TYPE_ID = 0xF3;
inline constexpr uint8_t NOTICE_TYPE_ID = 0xF4;
inline constexpr uint8_t BANK_BALANCE_TYPE_ID = 0xF5;
inline constexpr uint8_t TRANSFER_TYPE_ID = 0xF6;
inline constexpr uint8_t BANK_TYPE_ID = 0xF7;
inline constexpr uint8_t RATE_TYPE_ID = 0xF8;
inline constexpr uint8_t TRADE_TYPE_ID = 0xF9;
inline constexpr uint8_t ORDER_TYPE_ID = 0xFA;
inline constexpr uint8_t POSITION_DETAIL_TYPE_ID = 0xFB;
inline constexpr uint8_t POSITION_TYPE_ID = 0xFC;
inline constexpr uint8_t ACCOUNT_TYPE_ID = 0xFD;
inline constexpr uint8_t LOGIN_TYPE_ID = 0xFE;
inline constexpr uint8_t EXIT_TYPE_ID = 0xFF;

// The position-detail message: the position key and its detail changes.
using PositionDetailMessage =
    std::pair<std::string, std::vector<std::shared_ptr<PositionDetailChange>>>;

}  // namespace hwlib::future

namespace hwlib {

class ProcessBinarySerializer : public BinarySerializer<ProcessBinarySerializer> {
 public:
  using BinarySerializer<ProcessBinarySerializer>::Process;

  // A password field: written as its AES text under the key of user_key, read back
  // into plain text (a text that does not decrypt fails the message).
  void ProcessPassword(std::string& field, const std::string& user_key);

  // Commands and their nested structures.
  void DefineStruct(UserCommand& v);
  void DefineStruct(future::FutureCommand& v);
  void DefineStruct(future::ReqLogin::BrokerConfig::SMInfo& v);
  void DefineStruct(future::ReqLogin::BrokerConfig& v);
  void DefineStruct(future::ReqLogin& v);
  void DefineStruct(future::InsertOrder& v);
  void DefineStruct(future::CancelOrder& v);
  void DefineStruct(future::QuerySettlementInfoConfirm& v);
  void DefineStruct(future::ConfirmSettlementInfo& v);
  void DefineStruct(future::QuerySettlementInfo& v);
  void DefineStruct(future::ChangePassword& v);
  void DefineStruct(future::InsertExecOrder& v);
  void DefineStruct(future::CancelExecOrder& v);
  void DefineStruct(future::TransferMoney& v);
  void DefineStruct(future::QueryTransferLog& v);
  void DefineStruct(future::QueryMarginRate& v);
  void DefineStruct(future::QueryCommissionRate& v);
  void DefineStruct(future::QueryTradingAccount& v);
  void DefineStruct(future::QueryInvestorPosition& v);
  void DefineStruct(future::QueryAccountregister& v);
  void DefineStruct(future::QueryContractBank& v);
  void DefineStruct(future::QueryBankBalance& v);
  void DefineStruct(future::ChangePasswordBeforeLogin& v);
  void DefineStruct(future::InsertForQuote& v);
  void DefineStruct(future::InsertQuote& v);
  void DefineStruct(future::CancelQuote& v);
  void DefineStruct(future::InsertOptionSelfClose& v);
  void DefineStruct(future::CancelOptionSelfClose& v);
  void DefineStruct(future::QueryTradingParam& v);
  void DefineStruct(future::QueryUserInvestor& v);
  void DefineStruct(future::PositionCombAuto& v);
  void DefineStruct(future::PositionCombInsert& v);
  void DefineStruct(future::SetMarginRate& v);
  void DefineStruct(future::SetCommissionRate& v);
  void DefineStruct(future::ResetSimUser& v);
  void DefineStruct(future::SubmitUserSystemInfo::UfxInfo& v);
  void DefineStruct(future::SubmitUserSystemInfo& v);
  void DefineStruct(future::QueryInvestorCombPosition& v);
  void DefineStruct(future::ReqSetMemo& v);
  void DefineStruct(future::QueryNotice& v);
  void DefineStruct(future::QueryTradingNotice& v);
  void DefineStruct(future::QueryCFMMCToken& v);
  void DefineStruct(future::QueryMaxVolume& v);
  void DefineStruct(future::QueryLockPosition& v);
  void DefineStruct(future::ReqLockPosition& v);
  void DefineStruct(future::ReqFlushLog& v);

  // Records and their nested structures.
  void DefineStruct(future::AccountBase& v);
  void DefineStruct(future::OrderBase::MemoBase& v);
  void DefineStruct(future::OrderBase& v);
  void DefineStruct(future::CloseLog& v);
  void DefineStruct(future::TradeBase& v);
  void DefineStruct(future::SubPosition& v);
  void DefineStruct(future::PositionBase& v);
  void DefineStruct(future::UnitRate& v);
  void DefineStruct(future::RateBase& v);
  void DefineStruct(future::PositionDetail& v);
  void DefineStruct(future::PositionDetailChangeBase& v);
  void DefineStruct(future::PositionDetailChange& v);
  void DefineStruct(future::PositionDetailMessage& v);
  void DefineStruct(future::ExecOrder& v);
  void DefineStruct(future::Notice& v);
  void DefineStruct(future::TransferLog& v);
  void DefineStruct(future::Bank& v);
  void DefineStruct(future::LoginContent& v);
  void DefineStruct(future::BankBalance& v);
  void DefineStruct(future::Quote& v);
  void DefineStruct(future::OptionSelfClose& v);
};

class ProcessDataSerialize {
 public:
  // True exactly for the record type ids 0xF1 to 0xFE.
  static bool IsDataBuffer(uint8_t type_id);
  // True for the aids that cross the queue: 1, 3-15, 17-33, 35, 41-47.
  static bool IsQueueCommand(int aid);

  // The command's chunks; empty (with an assertion report and the error record
  // "unsupported command") when its aid does not cross the queue.
  static Chunks CommandToBuffer(const std::shared_ptr<UserCommand>& command,
                                jotlog::Logger& logger);
  // A new command of the class that the type byte names, constructed with user_key and
  // read from the chunks; null when the type is not a command aid ("unsupported
  // command") or the message is malformed ("bad command message", with "errmsg").
  static std::shared_ptr<UserCommand> BufferToCommand(const std::string& user_key,
                                                      const Chunks& chunks,
                                                      jotlog::Logger& logger);
};

}  // namespace hwlib
