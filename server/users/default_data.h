// The data a freshly created database needs before anybody can log in: the seven default
// roles, the root group "ROOT" and the first administrator.
#pragma once

#include <memory>
#include <string>

#include "db/db_access_fwd.h"
#include "jotlog/jotlog.h"

namespace lm {

// Stores the default roles, the root group and the administrator (whose password follows
// the password rule, the stricter one with islp_mode) through the users facade. True when the
// administrator was created; otherwise err holds the last refusal. Items stored before a
// refusal stay.
bool InitUserGroupRoleData(std::shared_ptr<DBAccess> db, const std::string& admin_name,
                           const std::string& admin_password, jotlog::Logger& logger, std::string* err,
                           bool islp_mode = false);

}  // namespace lm
