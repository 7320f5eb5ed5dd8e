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
#include "trade_core/front_session_base.h"
#include "trade_core/kdp_records.h"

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
struct Trader;
struct TransferRecord;

class TradeCoreSim {
 public:
  using Done = std::function<void(bool)>;
  using TransferLogs = std::vector<std::shared_ptr<hwlib::ContentNode<hwlib::future::TransferLog>>>;

  // Runs the start-up loads (quotes of held positions, the traders' snapshots; in system mode
  // "kdp" also the day's orders, trades and counters) and watches instrument changes.
  TradeCoreSim(std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front,
               std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db,
               std::shared_ptr<TradeModeConfigManager> modes, jotlog::Logger& logger,
               std::string system_mode);
  ~TradeCoreSim();
  TradeCoreSim(const TradeCoreSim&) = delete;
  TradeCoreSim& operator=(const TradeCoreSim&) = delete;

  // Enters a new simulated order and matches it at once; completion(true) when given.
  void ReqInsertOrder(const hwlib::future::InsertOrder& order, Done completion);
  // Cancels an alive simulated order; completion(true) when given.
  void ReqCancelOrder(const hwlib::future::CancelOrder& cancel, Done completion);
  // Margin and maximum volume (rounded down) of a planned order; answers at once.
  void ReqPreInsertOrder(const hwlib::future::kdp::PreInsertOrder& pre,
                         std::shared_ptr<const hwlib::md::Instrument> instrument,
                         std::function<void(const hwlib::future::kdp::PreInsertOrder&)> answer);
  // Simulated bank-futures transfer; the sign of amount gives the direction.
  void TransferMoney(const hwlib::future::TransferMoney& money, FrontSessionBase* session, Done completion);
  // Answers at once with the user's transfer logs.
  void ReqQryTransferSerial(const hwlib::future::QueryTransferLog& query, FrontSessionBase* session,
                            std::function<void(TransferLogs&)> result);
  // The user's next index value; advances it.
  int64_t GetMaxIndex(const std::string& user_key);

  // Creates the trader of a relay-mode first login and its account; false with err.
  bool RegisterSimAccount(const hwlib::future::kdp::KdpReqLogin& login, std::string* err);
  // Puts the user's account and positions into the front core unless already there.
  void LoadUserData(const std::string& user_key);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lm
