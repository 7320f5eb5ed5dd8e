// Imports simulated accounts from a snapshot archive: one JSON user data tree per entry (the
// client protocol's form), read in memory. Every user not yet known becomes a front account of
// group "localsim" with a random initial password and its funds and positions as SETTLE
// snapshot rows of the day, all in one transaction; after the commit the accounts and positions
// enter the live front core.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jotlog/jotlog.h"

namespace lm {

// A front account created by a snapshot import, with its initial password (shown once).
struct ImportedTrader {
  std::string user_key;
  std::string password;
};

// Reply of a snapshot import.
struct ImportedTraders {
  std::string msg;
  std::vector<ImportedTrader> traders;
};

class DBAccess;
class FrontCore;
class MdService;
class UserGroupRole;
struct LmAccount;
struct Trader;

inline constexpr size_t kMaxSnapEntries = 10000;
inline constexpr size_t kMaxSnapEntryBytes = 1u << 20;
inline constexpr size_t kMaxSnapTotalBytes = 256u << 20;

class AdminTraderSnapManager {
 public:
  static std::unique_ptr<AdminTraderSnapManager> Create(std::shared_ptr<DBAccess> db,
                                                        std::shared_ptr<UserGroupRole> users,
                                                        std::shared_ptr<MdService> md,
                                                        std::shared_ptr<FrontCore> front_core, jotlog::Logger& logger);
  virtual ~AdminTraderSnapManager() = default;

  // Imports the archive for trading_day. True with the created accounts and their initial
  // passwords (to be shown once, never logged); false with the reason, nothing kept.
  virtual bool InputSnapArchive(std::string_view archive, int trading_day, std::vector<ImportedTrader>* created,
                                std::string* err) = 0;
  // The checks an imported account passes: balance, client equity and previous balance
  // finite and at most 1e15, and every other amount finite.
  static bool CheckAccountSnap(const std::shared_ptr<LmAccount>& account);
};

}  // namespace lm
