// Snapshots: detached sets of front-core records of one moment of a trading day.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db_tables/snapshot_tables.h"
#include "front_core/lm_records.h"
#include "journal/held_transfers.h"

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

// Lines of text kept in large blocks, each stored once and listed in an order of their own: a
// restart's state holds hundreds of thousands, which one allocation each made costly to keep
// and to free. Copies are whole (a line is found by its block and offset).
class TextLines {
 public:
  struct Ref {
    uint32_t block = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
  };
  // Keeps a copy of text (not listed yet).
  Ref Store(std::string_view text) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
      blocks_.emplace_back().reserve(std::max(kBlockBytes, text.size()));
    }
    std::string& block = blocks_.back();
    const Ref ref{static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(block.size()),
                  static_cast<uint32_t>(text.size())};
    block.append(text);
    return ref;
  }
  // Lists a stored text.
  void Push(Ref ref) { refs_.push_back(ref); }
  void reserve(size_t n) { refs_.reserve(n); }
  bool empty() const { return refs_.empty(); }
  size_t size() const { return refs_.size(); }
  void clear() {
    refs_.clear();
    blocks_.clear();
  }
  std::string_view operator[](size_t i) const {
    const Ref& r = refs_[i];
    return std::string_view(blocks_[r.block]).substr(r.offset, r.size);
  }
  // The listed texts in their order.
  template <typename F>
  void ForEach(F&& f) const {
    for (size_t i = 0; i < refs_.size(); ++i) f((*this)[i]);
  }

 private:
  static constexpr size_t kBlockBytes = size_t{4} << 20;
  std::vector<std::string> blocks_;  // never moved from once a text is in them
  std::vector<Ref> refs_;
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
  // Of a trading day's state: the day's stored money transfers its accounts already hold, so
  // that whoever re-applies the day's stored transfers after loading it passes those over.
  HeldTransfers transfers_held;
  // Of a state replayed from a journal or checkpoint: the journal lines of its records as they
  // were read, which the load journals as they stand instead of writing each record anew.
  // Empty: the load writes each record.
  TextLines journal_lines;
};

}  // namespace lm
