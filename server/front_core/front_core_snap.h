// Snapshots: detached sets of front-core records of one moment of a trading day.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "db_tables/snapshot_tables.h"
#include "front_core/lm_records.h"

namespace lm {

// A set of shared records; membership is by record identity (the pointer), so one
// record object is held once and two equal records in two objects are two elements.
template <typename T>
class SnapType : public std::unordered_set<std::shared_ptr<T>> {
 public:
  // The elements grouped by key(element), each group in the set's iteration order.
  // An empty key function gives an empty map.
  template <typename K>
  std::map<K, std::vector<std::shared_ptr<T>>> Group(
      const std::function<K(const std::shared_ptr<T>&)>& key) const {
    std::map<K, std::vector<std::shared_ptr<T>>> groups;
    if (!key) return groups;
    for (const auto& element : *this) groups[key(element)].push_back(element);
    return groups;
  }
};

// Accounts, positions, orders, trades, exercise orders, notices and day-end logs of one moment.
struct FrontCoreSnap {
  SnapType<LmAccount> accounts;
  SnapType<LmPosition> positions;
  SnapType<LmOrder> orders;
  SnapType<LmTrade> trades;
  SnapType<LmTransfer> transfers;
  SnapType<LmDelivery> deliveries;
  SnapType<LmClose> closes;
  SnapType<LmExecOrder> exec_orders;
  // Only a checkpoint's state carries them: the day's notices are not part of its snapshots.
  SnapType<LmNotice> notices;
  // Of a trading day's state: how many of the day's money transfers its accounts already hold
  // (in the order they were applied), so that whoever re-applies the day's stored transfers
  // after loading it passes those over.
  int64_t transfers_held = 0;
  // Of a state replayed from a journal or checkpoint: the journal lines of its records as they
  // were read, which the load journals as they stand instead of writing each record anew.
  // Empty: the load writes each record.
  std::vector<std::string> journal_lines;
};

}  // namespace lm
