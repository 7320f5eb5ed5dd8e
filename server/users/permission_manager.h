// The fixed permission bits and the test of whether a user holds a set of them: a user
// holds what its role grants, less what its own permission mask withholds.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "jotlog/jotlog.h"
#include "users/member_records.h"
#include "users/role_manager.h"

namespace lm {

inline constexpr long P_WRITE_STATUS = 0x4;
inline constexpr long P_READ_BACKEND = 0x10;
inline constexpr long P_WRITE_BACKEND = 0x20;
inline constexpr long P_WRITE_SELF_ACCOUNT = 0x100;
inline constexpr long PG_READ_GROUP = 0x10000;
inline constexpr long PG_WRITE_GROUP = 0x20000;
inline constexpr long PG_WRITE_TRADE_MODE = 0x40000;
inline constexpr long PG_WRITE_RATE = 0x80000;
inline constexpr long PG_WRITE_RISK_CONTROL_RULE = 0x100000;
inline constexpr long PG_WRITE_USER = 0x1000000;
inline constexpr long PG_WRITE_TRANSFER = 0x2000000;
inline constexpr long PG_READ_OTHERS_ACCOUNT = 0x4000000;
inline constexpr long PG_WRITE_OTHERS_ACCOUNT = 0x8000000;
inline constexpr long PG_WRITE_ROLE = 0x10000000;

// One permission bit (memory only).
struct Permission {
  long id = 0;  // the bit value
  std::string name;
  std::string description;
};

using PermissionMap = std::map<long, std::shared_ptr<Permission>>;

class PermissionManager {
 public:
  static std::shared_ptr<PermissionManager> Create(std::shared_ptr<RoleManager> roles, jotlog::Logger& logger);
  virtual ~PermissionManager() = default;

  // True when the user's live role grants every asked bit and its mask withholds none of
  // them (asking for 0 bits only needs a live role). False for a null user.
  virtual bool HasPermission(long permission, std::shared_ptr<const User> user) = 0;
  // The named bits in ascending order.
  virtual const PermissionMap& GetPermissionMap() const = 0;
};

}  // namespace lm
