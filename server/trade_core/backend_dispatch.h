// Follows the trading client's broker-side records of every backend account and hands each
// committed change to its owner: orders, trades and exercise orders to the PROXY path (for
// backend accounts of PROXY groups) and then the REAL path's mirroring; accounts and
// positions to the mirroring; notices, banks and transfer logs into the front core. Orders
// and trades wait until the account's login content is ready; each time a session's records
// of an account turn whole, the paths hear it (OnBackendReady: the PROXY path for PROXY groups'
// accounts, the REAL path for every account; a whole record of a new session, or marked whole
// once more, counts even when no state between showed). A login on another trading day than the account's mirrored records
// are of (the front core's day at a run's first login) clears its mirrored orders and trades.
// While abnormal orders exist, the front accounts of their backend account are reminded every
// 180 seconds.
// Main io_context thread only.
#pragma once

#include <memory>
#include <string>

#include "trade_core/trade_paths.h"

namespace boost::asio {
class io_context;
}

namespace lm {

class MdService;

class BackendDispatch {
 public:
  virtual ~BackendDispatch() = default;

  // Creates the views on backend->Api()'s node database and their callbacks, subscribes to
  // the proxy's abnormal orders (announced to the sessions sessions_of_user finds) and, with
  // an io_context, starts the reminder timer. proxy and real may be null (their records are
  // then not handled); the paths are given sessions_of_user as well. Lives for the run.
  static std::shared_ptr<BackendDispatch> Create(boost::asio::io_context* io, std::shared_ptr<Backend> backend,
                                                 std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front,
                                                 std::shared_ptr<UserGroupRole> users,
                                                 std::shared_ptr<TradeModeConfigManager> modes,
                                                 std::shared_ptr<TradeCoreProxy> proxy,
                                                 std::shared_ptr<TradeCoreReal> real, SessionsOfUser sessions_of_user,
                                                 jotlog::Logger& logger);

  // The trade mode of the group of the trader that carries the backend account with this
  // trading-client key, or -1 when the account, trader, group or configuration is missing.
  virtual int GetTradeMode(const std::string& backend_user_key) = 0;
  // One round of the reminder: one alert per backend account with abnormal orders. False
  // when there were none (the timer is then not re-armed for this run).
  virtual bool CheckAbnormalOrders() = 0;
  // Tells the open sessions of the front accounts that trade through the backend account.
  virtual void SendOrderAlert(const std::string& backend_user_key) = 0;
};

}  // namespace lm
