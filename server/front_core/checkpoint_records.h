// The front records a checkpoint holds, taken on the trading thread in time that does not grow
// with the day: the records written since the last take are collected as they are written (the
// newest version of each, one entry per record however often it is written), and the state of
// the last take is merged with them when the checkpoint is built, on the thread that builds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "front_core/front_core_db.h"
#include "front_core/lm_records.h"
#include "journal/held_transfers.h"

namespace lm {

class CheckpointRecords {
 public:
  // Starts collecting the writes of db's front records. Deletes are not seen: only a status load deletes
  // front records (the real accounts' records, never in a checkpoint, are deleted elsewhere), and
  // it ends with Reread.
  static std::unique_ptr<CheckpointRecords> Create(std::shared_ptr<FrontCoreDb> db);
  virtual ~CheckpointRecords() = default;

  // Takes the state anew from every record (after a status load, which deletes records).
  virtual void Reread() = 0;
  // The current state with the checkpoint's other facts (FrontCore::TakeCheckpoint): returns the
  // function that builds the checkpoint's lines, on any thread.
  virtual std::function<std::string()> Take(int trading_day, const std::string& status, HeldTransfers transfers,
                                            uint64_t from, std::vector<LmTrade> waiting) = 0;
};

// A record's JSON form (an object's text) without the members whose value is written as in
// defaults (the form of a default-made record of the same type): a reader that starts from a
// default-made record reads the same record from either. Text that is not an object of
// members is returned as it is.
std::string LeaveOutDefaults(const std::string& form, const std::string& defaults);

}  // namespace lm
