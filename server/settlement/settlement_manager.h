// The settlement manager: one statement result per backend account and trading day, moved on
// from INIT to UNMATCHED or SUCCESS.
//
// A statement is fetched through the trading client when the account's login record changes
// and, once the front core is settled, again for a logged-in account whose statement of the
// day is still missing (brokers publish after the close); one query per account is in flight
// at a time. Every check (10 s) then puts the backend account's own funds and positions of the
// statement into the front core when it lacks them, reconciles the statement with the stored
// records and decides the state: REAL groups and groups that do not trade through the account
// (SIM, NONE) SUCCESS, PROXY groups SUCCESS when the backend account's lots equal those of its
// front accounts, else UNMATCHED until an administrator moves lots. A failed reconciliation,
// or one whose state cannot be stored, is retried with a growing delay (10 s doubling to
// 10 min) and alerted once per account and day; a rerun of the same statement (a retry, a
// statement fetched again at a new login) changes no stored row a second time.
//
// The simulated broker's seat publishes no statements: its accounts get an empty statement
// (stored INIT) and are decided without reconciliation.
//
// Main io_context thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/db_access_fwd.h"
#include "db_tables/settlement_tables.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class Backend;
class FrontCore;
class MdService;
class TradeModeConfigManager;
class UserGroupRole;

struct SettlementManagerOptions {
  std::chrono::milliseconds check_period{10000};
  // Nanoseconds since the epoch; empty: hwlib::NowAsEpochNano. Paces the retries.
  std::function<int64_t()> clock;
  // Operator alert (watchdog and administrators' channels); may be empty.
  std::function<void(const std::string& text)> alert;
  // The statement's check steps in each settlement (SettlementAdjust).
  bool enable_settle_check = false;
};

class SettlementManager {
 public:
  virtual ~SettlementManager() = default;

  // Builds the manager, subscribes to the trading client's login records (backend->Api(); none
  // without a client) and runs the first check. With a null io no timer is armed: the caller
  // runs the checks (tests).
  static std::shared_ptr<SettlementManager> Create(boost::asio::io_context* io, std::shared_ptr<DBAccess> db,
                                                   std::shared_ptr<MdService> md, std::shared_ptr<FrontCore> front,
                                                   std::shared_ptr<UserGroupRole> users,
                                                   std::shared_ptr<TradeModeConfigManager> modes,
                                                   std::shared_ptr<Backend> backend, jotlog::Logger& logger,
                                                   SettlementManagerOptions options = {});

  // The state of the statement behind trader user_key for the front core's trading day: a
  // backend trader's own; for a front trader, that of the backend account its group's
  // effective trade mode trades through. INIT when there is none.
  virtual SettlementState GetState(const std::string& user_key) = 0;

  // Whether a statement can arrive for trader user_key: a live backend trader whose backend
  // account is logged in on a seat other than the simulated broker's.
  virtual bool IsStatementExpected(const std::string& user_key) = 0;

  // Whether the backend account's lots, instrument by instrument, equal the sum of those of
  // the front accounts that trade through it (a backend account without lots always does).
  // The backend's lots are those of its statement in the front core; on the simulated broker's
  // seat, which publishes none, those the broker reports live to the trading client.
  virtual bool IsPositionMatched(int64_t backend_account_id) = 0;

  // One check now (the timer runs it every check_period).
  virtual void SettlementCheck() = 0;
};

}  // namespace lm
