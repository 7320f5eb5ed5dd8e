// The member records of users, groups, roles and traders as the managers hold them, and the
// names of the default roles.
#pragma once

#include <map>
#include <memory>

#include "db_tables/user_tables.h"

namespace lm {

// Names of the default roles. The trader role is the role of every trader user and tells
// trader users from operator users.
inline constexpr const char* kDefaultRoleAdmin = "系统管理员";
inline constexpr const char* kDefaultRoleGroupAdmin = "组管理员";
inline constexpr const char* kDefaultRoleRisk = "风控员";
inline constexpr const char* kDefaultRoleTrader = "交易员";
inline constexpr const char* kDefaultRoleOps = "运维管理员";
inline constexpr const char* kDefaultRoleDataManager = "数据管理员";
inline constexpr const char* kDefaultRoleWatcher = "观察员";

// Trader::status: INVALID for traders that are not backend traders, otherwise the login
// state of the backend account of the same name.
enum class TraderStatus : int { INVALID = -1, BEFORE_LOGIN = 0, DISCONNECTED = 1, LOGINED = 2 };

using RoleMap = std::map<long, std::shared_ptr<Role>>;
using GroupMap = std::map<long, std::shared_ptr<Group>>;
using UserMap = std::map<long, std::shared_ptr<User>>;
using TraderMap = std::map<long, std::shared_ptr<Trader>>;

}  // namespace lm
