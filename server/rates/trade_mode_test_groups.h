// Test-only set-up of groups with their trade mode.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rates/trade_mode.h"
#include "users/user_group_role.h"

namespace lm::testing {

// Adds group `name` under group `parent` and gives it trade mode `mode`, served by backend
// account `backend_id` (-1: none); a refusal fails the running test. Returns the group, or null
// when it was refused.
inline std::shared_ptr<Group> AddGroupWithMode(UserGroupRole& users, TradeModeConfigManager& modes,
                                               const std::string& name, long parent, int mode, long backend_id) {
  Group group;
  group.group_name = name;
  group.parent_group_id = parent;
  std::string err;
  auto added = users.AddGroup(group, &err);
  EXPECT_TRUE(added) << err;
  if (!added) return nullptr;
  EXPECT_TRUE(modes.SetTradeMode(added, mode, backend_id, -1, &err)) << err;
  return added;
}

}  // namespace lm::testing
