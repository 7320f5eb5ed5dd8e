// Adding a trader whose password was hashed elsewhere (bcrypt is slow on purpose: a login that
// registers its trader hashes off the main thread). The facade UserGroupRole::Create makes
// offers it beside UserGroupRole.
#pragma once

#include <memory>
#include <string>

#include "db_tables/user_tables.h"

namespace lm {

class UserGroupRole;

class PrehashedTraders {
 public:
  virtual ~PrehashedTraders() = default;
  // UserGroupRole::AddTrader with password_hash (a hash of trader.password, as
  // HashTraderPassword makes it) stored for the trader and its trader user; the password rule
  // still reads trader.password.
  virtual std::shared_ptr<Trader> AddTraderWithHash(const Trader& trader, const std::string& password_hash,
                                                    std::string* err) = 0;
  // UserGroupRole::UpdateTraderPassword with password_hash (as above) stored for the trader
  // and its trader user.
  virtual bool UpdateTraderPasswordWithHash(std::shared_ptr<Trader> trader, const std::string& password,
                                            const std::string& password_hash, std::string* err) = 0;
};

// The facade's PrehashedTraders; null when users is another implementation (a test's stand-in),
// whose AddTrader then hashes itself.
PrehashedTraders* PrehashedTradersOf(UserGroupRole& users);

// The hash AddTrader would store for password, made on the caller's thread.
std::string HashTraderPassword(const std::string& password);

}  // namespace lm
