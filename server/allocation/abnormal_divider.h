// Dividing stored unattributed broker trades and exercise statements (the pending rows of
// "AbnormalTradeLog" and "AbnormalExerciseStatement", named by unit_id) among front accounts.
// One object serves one admin request, on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db_tables/service_tables.h"
#include "jotlog/jotlog.h"

namespace lm {

class Backend;
class DBAccess;
class FrontCore;
class MdService;
class TradeModeConfigManager;
class UserGroupRole;
struct User;

// One line of a division: the pending record and the lots the receiving account gets of it.
struct Scheme {
  int64_t unit_id = 0;
  int32_t volume = 0;
};

struct AllocateTradeLog {
  std::string user_key;
  std::vector<Scheme> trade_schemes;
};

struct AllocateExerciseStatement {
  std::string user_key;
  std::vector<Scheme> exec_schemes;
};

class AbnormalDivider {
 public:
  // front may be null (no server memory to update, as in a tool run on the database).
  static std::unique_ptr<AbnormalDivider> Create(std::shared_ptr<DBAccess> db, std::shared_ptr<UserGroupRole> users,
                                                 std::shared_ptr<TradeModeConfigManager> modes,
                                                 std::shared_ptr<Backend> backend, std::shared_ptr<MdService> md,
                                                 std::shared_ptr<FrontCore> front, jotlog::Logger& logger);
  virtual ~AbnormalDivider() = default;

  // Every pending row in ascending id order; false with the database's text on failure.
  virtual bool GetAbnormalTradeLog(std::vector<AbnormalTradeLog>* rows, std::string* err) = 0;
  virtual bool GetAbnormalExerciseStatement(std::vector<AbnormalExerciseStatement>* rows, std::string* err) = 0;

  // Divides the named records to the request's front account on the SETTLE snapshots of
  // trading_day, all stored in one transaction, then enters the account's rewritten snapshot
  // into the front core. The receiver must be a FRONT account trading through the backend
  // account of every named record and, when caller is given, lie in the caller's subtree.
  // False with the reason in err; nothing is stored then.
  virtual bool AllocateAbnormalTradeLog(int trading_day, const AllocateTradeLog& request,
                                        const std::shared_ptr<User>& caller, std::string* err) = 0;
  virtual bool AllocateAbnormalExerciseStatement(int trading_day, const AllocateExerciseStatement& request,
                                                 const std::shared_ptr<User>& caller, std::string* err) = 0;
};

}  // namespace lm
