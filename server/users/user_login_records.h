// Login attempts at the administration API, and the lock-out of a login name after five
// failed attempts in a row within 30 minutes (with islp_mode on).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/db_access_fwd.h"
#include "jotlog/jotlog.h"
#include "users/member_records.h"

namespace lm {

class UserLoginRecords {
 public:
  // Loads the attempts of the last 30 minutes before it returns. islp_mode switches the
  // lock-out on.
  static std::shared_ptr<UserLoginRecords> Create(std::shared_ptr<DBAccess> db, jotlog::Logger& logger,
                                                  bool islp_mode);
  virtual ~UserLoginRecords() = default;

  // True when the login must be refused: with islp_mode on, the five newest attempts under
  // login_user within 30 minutes (stored or still pending) all failed, or the stored attempts
  // could not be read. err receives the reason.
  virtual bool LimitLoginAttempts(const std::string& login_user, std::string* err) = 0;
  // Stores one attempt (login_ip is the client's address, empty when unknown), after the name's
  // attempts kept pending before it, in order. Returns the stored record, or null with the
  // database's text in err: the attempt is then kept pending (it counts for the lock-out) and
  // stored once, before the next attempt under the same name.
  virtual std::shared_ptr<UserLoginRecord> RecordLoginAttempt(const std::string& login_user, bool succeeded,
                                                              const std::string& login_ip, std::string* err) = 0;
  // The attempts loaded at start and every attempt recorded since, oldest first.
  virtual const std::vector<std::shared_ptr<UserLoginRecord>>& ListUserLoginRecord() = 0;
};

}  // namespace lm
