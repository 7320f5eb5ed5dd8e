// The direct path's mirrored orders and trades as an earlier run of the trading day logged
// them (their history rows). A restart restores no mirrored record from its checkpoint, and
// the broker's snapshot reports the day again: an order this run has no record of is first
// entered again as it was logged, with its logged trades, so that the broker's records then
// change only what changed since (told as news) and what stayed as it was is no news and keeps
// its number (no history row again).
//
// Main io_context thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/db_access_fwd.h"
#include "front_core/lm_records.h"

namespace lm {

class LoggedMirrors {
 public:
  // An order's last logged state and its logged trades.
  struct Order {
    std::shared_ptr<LmOrder> order;
    std::vector<std::shared_ptr<LmTrade>> trades;
  };

  // Reads the day's order- and trade-log rows of the user keys (those of mirrored records
  // only), one statement per table. False, with the reason in err, when a read failed: the
  // broker's records would be news again, numbered and logged once more.
  bool Load(const std::shared_ptr<DBAccess>& db, int day, const std::vector<std::string>& user_keys,
            std::string* err);
  // The logged order of the front order key, handed out once; false when there is none.
  bool Take(const std::string& order_key, Order* out);

 private:
  std::unordered_map<std::string, Order> orders_;
};

}  // namespace lm
