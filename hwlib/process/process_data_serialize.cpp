/*
 * Turns commands into queue messages and back, choosing the concrete class by aid. The aid doubles
 * as the message's type byte, and one switch maps it to a class for writing, reading and the
 * membership test, so all three accept the same set. Writing checks that the object really is of
 * the class its aid names; reading checks that the aid inside the payload matches the type byte.
 * Failures come back as empty chunks, null or false instead of exceptions raised here, and
 * BufferIntoCommand leaves its target unchanged when a message is bad.
 */
#include "process/process_data_serialize.h"

#include "base/hwassert.h"

namespace hwlib {

using namespace future;

namespace {

// Calls f with a default-constructed tag of the class for aid; false for aids that do
// not cross the queue.
template <class F>
bool WithCommandClass(int aid, F&& f) {
  // The pointer handed to f is null and only its static type matters: f may deduce the class from
  // it but must not dereference it. The generic f is compiled once for each class listed, so each
  // needs a field list and a constructor that f can use.
  switch (aid) {
    case 1: f(static_cast<ReqLogin*>(nullptr)); return true;
    case 3: f(static_cast<InsertOrder*>(nullptr)); return true;
    case 4: f(static_cast<CancelOrder*>(nullptr)); return true;
    case 5: f(static_cast<QuerySettlementInfoConfirm*>(nullptr)); return true;
    case 6: f(static_cast<ConfirmSettlementInfo*>(nullptr)); return true;
    case 7: f(static_cast<QuerySettlementInfo*>(nullptr)); return true;
    case 8: f(static_cast<ChangePassword*>(nullptr)); return true;
    case 9: f(static_cast<InsertExecOrder*>(nullptr)); return true;
    case 10: f(static_cast<CancelExecOrder*>(nullptr)); return true;
    case 11: f(static_cast<TransferMoney*>(nullptr)); return true;
    case 12: f(static_cast<QueryTransferLog*>(nullptr)); return true;
    case 13: f(static_cast<QueryMarginRate*>(nullptr)); return true;
    case 14: f(static_cast<QueryCommissionRate*>(nullptr)); return true;
    case 15: f(static_cast<QueryTradingAccount*>(nullptr)); return true;
    case 17: f(static_cast<QueryAccountregister*>(nullptr)); return true;
    case 18: f(static_cast<QueryContractBank*>(nullptr)); return true;
    case 19: f(static_cast<QueryBankBalance*>(nullptr)); return true;
    case 20: f(static_cast<ChangePasswordBeforeLogin*>(nullptr)); return true;
    case 21: f(static_cast<InsertForQuote*>(nullptr)); return true;
    case 22: f(static_cast<InsertQuote*>(nullptr)); return true;
    case 23: f(static_cast<CancelQuote*>(nullptr)); return true;
    case 24: f(static_cast<InsertOptionSelfClose*>(nullptr)); return true;
    case 25: f(static_cast<CancelOptionSelfClose*>(nullptr)); return true;
    case 26: f(static_cast<QueryTradingParam*>(nullptr)); return true;
    case 27: f(static_cast<QueryUserInvestor*>(nullptr)); return true;
    case 28: f(static_cast<PositionCombAuto*>(nullptr)); return true;
    case 29: f(static_cast<PositionCombInsert*>(nullptr)); return true;
    case 30: f(static_cast<SetMarginRate*>(nullptr)); return true;
    case 31: f(static_cast<SetCommissionRate*>(nullptr)); return true;
    case 32: f(static_cast<ResetSimUser*>(nullptr)); return true;
    case 33: f(static_cast<SubmitUserSystemInfo*>(nullptr)); return true;
    case 35: f(static_cast<ReqSetMemo*>(nullptr)); return true;
    case 41: f(static_cast<QueryNotice*>(nullptr)); return true;
    case 42: f(static_cast<QueryTradingNotice*>(nullptr)); return true;
    case 43: f(static_cast<QueryCFMMCToken*>(nullptr)); return true;
    case 44: f(static_cast<QueryMaxVolume*>(nullptr)); return true;
    case 45: f(static_cast<QueryLockPosition*>(nullptr)); return true;
    case 46: f(static_cast<ReqLockPosition*>(nullptr)); return true;
    case 47: f(static_cast<ReqFlushLog*>(nullptr)); return true;
    // The numbering has gaps: 2, 16, 34 and 36 to 40 end here, as does anything above 47, and f is
    // not called.
    default: return false;
  }
}

}  // namespace

bool ProcessDataSerialize::IsDataBuffer(uint8_t type_id) {
  // Both ends are included, so the test depends on the numeric order of the type id constants: an
  // id given a value between these two counts as data.
  return type_id >= QUOTE_TYPE_ID && type_id <= LOGIN_TYPE_ID;
}

bool ProcessDataSerialize::IsQueueCommand(int aid) {
  // The callback does nothing; only the switch's verdict is wanted.
  return WithCommandClass(aid, [](auto*) {});
}

Chunks ProcessDataSerialize::CommandToBuffer(const std::shared_ptr<UserCommand>& command,
                                            jotlog::Logger& logger) {
  if (!command) return {};
  Chunks chunks;
  // known says only that the aid has a case, not that anything was written. An InsertOrder whose
  // aid was set to 4 gets the CancelOrder tag, the cast yields null, and chunks stays empty
  // although known is true.
  bool known = WithCommandClass(command->aid, [&](auto* tag) {
    using Command = std::remove_pointer_t<decltype(tag)>;
    auto* typed = dynamic_cast<Command*>(command.get());
    if (!typed) return;
    ProcessBinarySerializer serializer;
    // The narrowing loses nothing, since the aids that get this far lie between 1 and 47.
    chunks = serializer.Serialize(static_cast<uint8_t>(command->aid), *typed);
  });
  // Catches both an aid without a case and a class that does not match its aid; the log text is
  // the same for the two.
  if (!known || chunks.empty()) {
    SendAssertionFailure("process_data_serialize.cpp", 1093, "false");
    logger.With("aid", command->aid).Error("unsupported command");
    return {};
  }
  return chunks;
}

std::shared_ptr<UserCommand> ProcessDataSerialize::BufferToCommand(const std::string& user_key,
                                                                   const Chunks& chunks,
                                                                   jotlog::Logger& logger) {
  if (chunks.empty()) return nullptr;
  uint8_t type_id = TypeIdOf(chunks);
  std::shared_ptr<UserCommand> result;
  std::string error;
  bool known = WithCommandClass(type_id, [&](auto* tag) {
    using Command = std::remove_pointer_t<decltype(tag)>;
    auto command = std::make_shared<Command>(user_key);
    ProcessBinarySerializer serializer;
    // result is set only after a complete read, so a half-filled command is dropped with the local
    // pointer and error tells why.
    if (serializer.Deserialize(chunks, command.get(), &error)) result = command;
  });
  if (!known) {
    SendAssertionFailure("process_data_serialize.cpp", 924, "false");
    logger.With("aid", static_cast<int>(type_id)).Error("unsupported command");
    return nullptr;
  }
  if (!result) {
    logger.With("aid", static_cast<int>(type_id)).With("errmsg", error)
        .Error("bad command message");
    return nullptr;
  }
  // The type byte names the class; a payload that claims another aid is damage.
  if (result->aid != type_id) {
    logger.With("aid", static_cast<int>(type_id)).With("errmsg", "aid disagrees with type")
        .Error("bad command message");
    return nullptr;
  }
  return result;
}

bool ProcessDataSerialize::BufferIntoCommand(const Chunks& chunks, UserCommand* command,
                                             jotlog::Logger& logger) {
  if (chunks.empty() || !command) return false;
  const uint8_t type_id = TypeIdOf(chunks);
  // Returns without logging: a message for another aid is simply not for this command.
  if (command->aid != type_id) return false;
  bool read = false;
  // This text stands if the cast below yields null or the type has no case; a failed read or an
  // aid mismatch overwrites it.
  std::string error = "command class disagrees with type";
  WithCommandClass(type_id, [&](auto* tag) {
    using Command = std::remove_pointer_t<decltype(tag)>;
    auto* typed = dynamic_cast<Command*>(command);
    if (!typed) return;
    // Read into a copy first: a message that breaks off halfway changes nothing.
    Command copy(*typed);
    ProcessBinarySerializer serializer;
    if (!serializer.Deserialize(chunks, &copy, &error)) return;
    // Checked on the copy, before the move, so a payload with a foreign aid cannot reach the
    // caller's command.
    if (copy.aid != type_id) {
      error = "aid disagrees with type";
      return;
    }
    *typed = std::move(copy);
    read = true;
  });
  if (!read) {
    logger.With("aid", static_cast<int>(type_id)).With("errmsg", error).Error("bad command message");
  }
  return read;
}

}  // namespace hwlib
