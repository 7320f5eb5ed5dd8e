// Short local numbers of the exchange orders behind front orders: "1", "2", ... in order of
// first sight within the trading day, the same number again for the same exchange order,
// and across a restart on the same day (the table is rebuilt from the day's order log and
// the orders the front core restored).
// Main io_context thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "db/db_access_fwd.h"
#include "jotlog/jotlog.h"

namespace lm {

class FrontCore;

class LocalOrderSeqManager {
 public:
  // Rebuilds the table of the front core's current trading day (InitLocalOrderSeq, see Loaded).
  LocalOrderSeqManager(std::shared_ptr<FrontCore> front, std::shared_ptr<DBAccess> db, jotlog::Logger& logger);

  // False, with the reason in err, when the day's order-log rows could not be read at
  // creation: numbers the broker's orders carry would be handed out again.
  bool Loaded(std::string* err) const;

  // The number of the exchange order, handing out the next one when the id is new.
  std::string GetLocalOrderSeq(const std::string& exchange_order_id);
  // Reloads the table from the order-log rows of the current trading day and the orders the
  // front core holds; those without an exchange order id or a decimal number are skipped.
  // False, with the driver's reason in err, when the rows could not be read (the core's then).
  bool InitLocalOrderSeq(std::string* err);
  // Forgets every number; the next new id gets "1".
  void Reset();

 private:
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<DBAccess> db_;
  jotlog::Logger logger_;
  std::unordered_map<std::string, std::string> relation_;
  int32_t last_seq_ = 0;
  bool loaded_ = false;
  std::string load_error_;
};

}  // namespace lm
