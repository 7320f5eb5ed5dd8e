// The records one step of the views changes (a trade, a quote for one user), each copied
// once from reader 0 and stored once when the step ends: the views that take part read each
// other's changes here instead of storing and looking up a record each. Also the money an
// order input freezes and a trade releases, worked out once for the order and the account
// view. Internal to this folder. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "front_core/front_core_db.h"
#include "front_views/frozen_amounts.h"

namespace lm {

class FrontCoreCalculator;
class FrontCoreInterface;
class MdService;

// The keys of a trade's records: its own, its order's, its user's front account's and the
// position of its symbol; and the symbol.
struct TradeKeys {
  std::string trade, order, account, position, symbol;
};

class RecordEdits {
 public:
  explicit RecordEdits(std::shared_ptr<FrontCoreDb> db) : db_(std::move(db)) {}
  RecordEdits(const RecordEdits&) = delete;
  RecordEdits& operator=(const RecordEdits&) = delete;

  // The record of key as this step left it, else reader 0's; null when there is none.
  template <typename T>
  std::shared_ptr<const T> Get(std::string_view key) const {
    if (const auto* edited = Find<T>(key)) return *edited;
    auto node = db_->GetReader(0)->template GetNode<T>(key);
    return node ? node->content : nullptr;
  }

  // This step's version of the record of key, to change in place: on first call a copy of
  // reader 0's record (a default record when there is none). Stored under the key its own
  // GetKey yields. An empty key gets a record that is never stored.
  template <typename T>
  std::shared_ptr<T> Edit(std::string_view key) {
    if (auto* edited = Find<T>(key)) return *edited;
    auto node = db_->GetReader(0)->template GetNode<T>(key);
    auto record = node && node->content ? std::make_shared<T>(*node->content) : std::make_shared<T>();
    if (!key.empty()) entries_.push_back(Entry{std::string(key), record});
    return record;
  }

  // Takes record (never null) as this step's version of key, whatever was there.
  template <typename T>
  void Put(std::string_view key, std::shared_ptr<T> record) {
    if (key.empty()) return;
    if (auto* edited = Find<T>(key)) {
      *edited = std::move(record);
      return;
    }
    entries_.push_back(Entry{std::string(key), std::move(record)});
  }

  // Stores every record of this step once, in the order they were first changed, and
  // forgets them, the step's trade release and trade keys.
  void Store();

  // The keys of trade (the object the core hands to the views), built once per trade step.
  const TradeKeys& KeysOf(const LmTrade& trade);

  // OrderFreeze of the order input (order as the core hands it to the views), once per input.
  front_views_detail::FrozenAmounts OrderFreeze(const FrontCoreCalculator& calc, MdService& md,
                                                const std::shared_ptr<const LmOrder>& order, int v,
                                                jotlog::Logger& logger);
  // TradeRelease of the step's trade (trade_key its key), once per trade: the fields it reads
  // of order are the same before and after the order view books the trade.
  front_views_detail::FrozenAmounts TradeRelease(const FrontCoreCalculator& calc, MdService& md, const LmTrade& trade,
                                                 const std::string& trade_key, const LmOrder& order);

  // Registers on core (held weakly) the end of each trade (Store) and of each order input:
  // call after every view that takes part has registered its own, so that these run last.
  static void EndEachStep(FrontCoreInterface& core, const std::shared_ptr<RecordEdits>& edits);

 private:
  using Record = std::variant<std::shared_ptr<LmAccount>, std::shared_ptr<LmPosition>, std::shared_ptr<LmOrder>,
                              std::shared_ptr<LmTrade>>;
  struct Entry {
    std::string key;
    Record record;
  };

  template <typename T>
  std::shared_ptr<T>* Find(std::string_view key) {
    for (auto& entry : entries_) {
      auto* record = std::get_if<std::shared_ptr<T>>(&entry.record);
      if (record && entry.key == key) return record;
    }
    return nullptr;
  }
  template <typename T>
  const std::shared_ptr<T>* Find(std::string_view key) const {
    return const_cast<RecordEdits*>(this)->Find<T>(key);
  }

  std::shared_ptr<FrontCoreDb> db_;
  std::vector<Entry> entries_;  // a step changes a few records: a list beats a map
  // The order input's freeze: the order (held, so that no later record takes its address)
  // and v it was worked out for.
  std::shared_ptr<const LmOrder> freeze_order_;
  int freeze_volume_ = 0;
  front_views_detail::FrozenAmounts freeze_;
  std::string release_trade_;  // key of the trade whose release is kept; empty: none
  front_views_detail::FrozenAmounts release_;
  const LmTrade* keys_of_ = nullptr;  // the trade keys_ belong to, until Store
  TradeKeys keys_;
};

}  // namespace lm
