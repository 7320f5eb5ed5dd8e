// The per-user numbers ("index") of the trading day's front order states and front trades.
//
// Whatever path enters it (simulated, sub-account, direct, a refusal), every new state of a
// front order and every new front trade takes its user's next number: one sequence per user
// over orders and trades. The data server writes a history row only for a number above the
// highest it found logged for the day when it started, so a path that left its records
// unnumbered would lose their history after any restart. The numbers go on across a restart
// of the day: the table starts above every number the front core holds and every number in
// the day's order and trade logs.
//
// Main io_context thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

#include "db/db_access_fwd.h"
#include "front_core/lm_records.h"

namespace lm {

class FrontCore;

class OrderIndexTable {
 public:
  // Starts above the numbers of the front core's orders and trades and, with db, above the
  // highest "index" of every user's order- and trade-log rows of the core's trading day (one
  // grouped statement per table). db may be null (nothing is read then). Null, with the reason
  // in err, when the rows could not be read: numbers the day has told would be given again.
  static std::shared_ptr<OrderIndexTable> Create(FrontCore& front, const std::shared_ptr<DBAccess>& db,
                                                 std::string* err);

  // The user's next number (0 for a user not numbered yet); advances it.
  int32_t Next(const std::string& user_key);
  // Makes the user's next number at least next.
  void Raise(const std::string& user_key, int64_t next);

  // Numbers the state of an order entered over its stored record: taken before the entry
  // changes the record, Apply gives it the stored number again when nothing a history row
  // shows has changed (a broker reporting the order again, as after a restart), else the
  // user's next number.
  class OrderState {
   public:
    explicit OrderState(const LmOrder& stored);
    void Apply(OrderIndexTable& table, LmOrder& entered) const;

   private:
    using Shown = std::tuple<hwlib::future::OrderStatus, int32_t, int32_t, int32_t, std::string, std::string>;
    static Shown Of(const LmOrder& order);
    bool stored_;
    int32_t number_;
    Shown shown_;
  };
  // The number of a trade entered over its stored record: its own when it was stored, else
  // the user's next.
  void NumberTrade(bool stored, int32_t stored_number, LmTrade& entered);

 private:
  std::unordered_map<std::string, int64_t> next_;
};

}  // namespace lm
