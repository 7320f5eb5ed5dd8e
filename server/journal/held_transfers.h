// The day's money transfers a state of the front core holds, as a status load writes them
// (journal_format.h: "transfer_ids", and "transfers" of a state that comes from an older
// journal). Whoever applies the day's stored transfer rows after loading a state passes over
// exactly those it holds: by the rows' ids, never by their place in a list that deleted
// traders or rewritten rows can shorten or reorder.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace lm {

struct HeldTransfers {
  // The ids of the stored transfer rows the state's accounts took.
  std::set<int64_t> ids;
  // A state from an older journal says only how many of the day's first rows (in id order, of
  // traders that still exist) it holds; -1 when it does not come from one.
  int64_t older_count = -1;

  bool Holds(int64_t id) const { return ids.count(id) != 0; }
  bool operator==(const HeldTransfers&) const = default;
};

// The ids as a JSON array's text ("[3,5,8]").
std::string TransferIdsJson(const std::set<int64_t>& ids);

}  // namespace lm
