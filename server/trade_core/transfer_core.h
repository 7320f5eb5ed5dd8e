// Administrators' deposits into and withdrawals from front accounts, without a bank: each
// movement is stored as a "TransferRecord" row, then applied to the front core as a transfer
// of the account. Built once per server run; called by the administration API.
// Main io_context thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/db_access_fwd.h"
#include "foundation/server_modes.h"

namespace jotlog {
class Logger;
}

namespace lm {

class FrontCore;
class UserGroupRole;
struct TransferRecord;
struct Trader;
struct User;

class TransferCore {
 public:
  using Records = std::vector<std::shared_ptr<TransferRecord>>;

  virtual ~TransferCore() = default;

  // In system mode LM loads every stored record and, while the front core is TRADING, applies
  // the current day's records of front accounts that the core does not hold yet
  // (FrontCore::TransfersHeld), in id order; other modes keep no list. Null with the reason in
  // err when the records cannot be read: a run without them would trade on funds that lack
  // every transfer since the restored state.
  static std::shared_ptr<TransferCore> Create(std::shared_ptr<DBAccess> db, std::shared_ptr<UserGroupRole> users,
                                              std::shared_ptr<FrontCore> front, SystemMode mode,
                                              jotlog::Logger& logger, std::string* err);

  // Puts amount (a finite number above 0) into the trader's account for operator; returns
  // the stored record, or null with the reason in error ("当前状态不能出入金" outside TRADING,
  // an invalid amount, or the database's text).
  virtual std::shared_ptr<TransferRecord> Deposit(std::shared_ptr<User> op, std::shared_ptr<Trader> trader,
                                                  double amount, const std::string& description,
                                                  std::string* error) = 0;
  // Takes amount out of the trader's CNY account. An amount equal to the available funds to
  // the cent takes all of them; more than available: "可取资金不足, 出金失败"; an account
  // without a CNY record is refused. Otherwise as Deposit.
  virtual std::shared_ptr<TransferRecord> Withdraw(std::shared_ptr<User> op, std::shared_ptr<Trader> trader,
                                                   double amount, const std::string& description,
                                                   std::string* error) = 0;
  // Credit lines are not kept: changes nothing and returns null.
  virtual std::shared_ptr<TransferRecord> SetCredit(std::shared_ptr<Trader> trader, double amount,
                                                    const std::string& description, std::string* error) = 0;
  // Every record loaded at construction or made since, in that order.
  virtual const Records& ListTransferRecord() = 0;
};

}  // namespace lm
