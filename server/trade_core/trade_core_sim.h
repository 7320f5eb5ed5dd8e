// Simulated execution of the orders of SIM groups: matched against the trading client's
// quotes inside the server, entered into the front core as exchange fills would be; plus the
// simulated accounts, their start-up restore, transfers and pre-insert answers.
// Main io_context thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/db_access_fwd.h"
#include "foundation/server_modes.h"
#include "trade_core/front_session_base.h"
#include "kdp/kdp_records.h"

namespace jotlog {
class Logger;
}
namespace hwlib {
template <typename T>
struct ContentNode;
}
namespace hwlib::future {
struct TransferLog;
}
namespace hwlib::md {
struct Instrument;
}

namespace lm {

class MdService;
class FrontCore;
class UserGroupRole;
class TradeModeConfigManager;
class OrderIndexTable;
struct Trader;
struct TransferRecord;

class TradeCoreSim {
 public:
  using Done = std::function<void(bool)>;
  using TransferLogs = std::vector<std::shared_ptr<hwlib::ContentNode<hwlib::future::TransferLog>>>;

  // Runs the start-up loads (in system modes other than "lm": quotes of held positions, then
  // the active traders' snapshots, orders, trades and transfers of the stored day, or with
  // day_from_journal only the day's transfers into the day the journal restored), then, in
  // every mode, raises the order, trade and sequence counters and the index table over what
  // the front core and the day's logs hold and puts the alive orders of SIM users back into
  // the book; finally watches instrument changes to match on quotes.
  // indexes: the numbering shared with the other paths (absent: one of its own, started from
  // the front core and raised, as the shared one is, over the day's logs of SIM accounts). The
  // other collaborators are required; use on the main io_context thread only.
  TradeCoreSim(std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front,
               std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db,
               std::shared_ptr<TradeModeConfigManager> modes, jotlog::Logger& logger,
               SystemMode system_mode, std::shared_ptr<OrderIndexTable> indexes = nullptr,
               bool day_from_journal = false);
  ~TradeCoreSim();
  TradeCoreSim(const TradeCoreSim&) = delete;
  TradeCoreSim& operator=(const TradeCoreSim&) = delete;

  // False with the reason when the start-up loads could not read the stored rows they take
  // (transfers, the day's logs, snapshots): the run must not trade without them.
  bool Loaded(std::string* err) const;

  // Enters a new simulated order and matches it at once: it fills whole at the quote, or rests
  // until a quote crosses; an IOC (or market) order that cannot fill now is cancelled at once.
  // The caller has checked the order. completion(true) when given.
  void ReqInsertOrder(const hwlib::future::InsertOrder& order, Done completion);
  // Cancels an alive simulated order (the caller checked that it is); completion(true) when given.
  void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, Done completion);
  // Margin and maximum volume of a planned order, answered at once: OPEN divides the available
  // funds by the margin per lot, rounded down (0 when the figure is missing, 0 or negative);
  // closes count the closable lots of the position.
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                         std::shared_ptr<const hwlib::md::Instrument> instrument,
                         std::function<void(const hwlib::future::kdp::PreInsertOrder&)> answer);
  // Simulated bank-futures transfer. A negative amount is a withdrawal whatever is_deposit
  // says. NaN, infinite and 0 amounts and withdrawals beyond the available funds are refused
  // with notice 1042 to the session (when given) and completion(false); so is a failed store
  // of the transfer record (no notice). Otherwise the record is stored, the funds and the
  // transfer log are entered, and completion(true).
  void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session, Done completion);
  // Answers at once with the user's transfer logs.
  void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session,
                            std::function<void(TransferLogs&)> result);
  // The user's next index value; advances it.
  int64_t GetMaxIndex(const std::string& user_key);

  // Creates the trader of a relay-mode first login (password: the login's, stored hashed) in the
  // group named by the login's bid, which must trade SIM, and its account of 1000000 CNY;
  // false with err on any failure, with the transaction rolled back and no account entered.
  bool RegisterSimAccount(const hwlib::future::kdp::KdpReqLogin& login, std::string* err) {
    return RegisterSimAccount(login, std::string(), err);
  }
  // The same with the password's hash made already (off the main thread); empty: hashed here.
  bool RegisterSimAccount(const hwlib::future::kdp::KdpReqLogin& login, const std::string& password_hash,
                          std::string* err);
  // Puts the user's account and positions into the front core unless already there.
  void LoadUserData(const std::string& user_key);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lm
