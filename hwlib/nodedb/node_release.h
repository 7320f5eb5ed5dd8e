// Removes finished orders, trades and quotes from a node database on request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "jotlog/jotlog.h"
#include "nodedb/node_db.h"

namespace hwlib {

// After every commit, collects the keys of the orders, trades and quotes that
// changed in it, still exist and that the owner's predicate calls finished;
// ReleaseNode deletes them through the writer (without committing). Db is the
// node database type, whose list holds the three record types (the futures
// records: model/future_node_release.h). Runs on the writer's thread; the
// instance must not move, since its callbacks are registered under its address.
template <typename Db, typename Order, typename Trade, typename Quote>
class NodeRelease {
 public:
  struct NodeReleaseFunc {
    std::function<bool(const std::shared_ptr<const Order>&)> order_func;
    std::function<bool(const std::shared_ptr<const Trade>&)> trade_func;
    std::function<bool(const std::shared_ptr<const Quote>&)> quote_func;
  };

  // Adds the field "node_release" (this instance's address) to `logger` and keeps
  // a clone of it; creates a view and an after-commit callback on reader 0 for
  // each type whose predicate is set.
  NodeRelease(std::shared_ptr<Db> db, const NodeReleaseFunc& release_funcs, jotlog::Logger& caller_logger)
      : node_db(std::move(db)), funcs(release_funcs) {
    caller_logger.With("node_release", Address());
    logger = caller_logger.Clone();
    InitViews();
  }
  virtual ~NodeRelease() = default;
  NodeRelease(const NodeRelease&) = delete;
  NodeRelease& operator=(const NodeRelease&) = delete;

  // Deletes every collected record (orders, trades, then quotes, each in key
  // order) and forgets the keys.
  void ReleaseNode() {
    for (const auto& key : order_keys) node_db->template DeleteRecord<Order>(key);
    for (const auto& key : trade_keys) node_db->template DeleteRecord<Trade>(key);
    for (const auto& key : quote_keys) node_db->template DeleteRecord<Quote>(key);
    order_keys.clear();
    trade_keys.clear();
    quote_keys.clear();
  }

  std::shared_ptr<Db> node_db;
  NodeReleaseFunc funcs;
  jotlog::Logger logger;
  std::shared_ptr<NodeDbView<Order>> order_view;
  std::shared_ptr<NodeDbView<Trade>> trade_view;
  std::shared_ptr<NodeDbView<Quote>> quote_view;
  // Own copies of the keys: a record deleted meanwhile may take its node, and with
  // it the node's key text, away before the next ReleaseNode.
  std::set<std::string> order_keys;
  std::set<std::string> trade_keys;
  std::set<std::string> quote_keys;

 private:
  int64_t Address() const { return static_cast<int64_t>(reinterpret_cast<intptr_t>(this)); }

  void InitViews() {
    auto reader = node_db->GetReader(0);
    const std::string name = std::to_string(Address());
    if (funcs.order_func) {
      order_view = reader->template CreateView<Order>(ReuseViewKey::kOrder, true, nullptr);
      order_view->AfterCommit(name, Collector(funcs.order_func, order_keys));
    }
    if (funcs.trade_func) {
      trade_view = reader->template CreateView<Trade>(ReuseViewKey::kTrade, true, nullptr);
      trade_view->AfterCommit(name, Collector(funcs.trade_func, trade_keys));
    }
    if (funcs.quote_func) {
      quote_view = reader->template CreateView<Quote>(nullptr, nullptr);
      quote_view->AfterCommit(name, Collector(funcs.quote_func, quote_keys));
    }
  }

  // The after-commit callback of one type: asks the predicate about the record as
  // committed and remembers the key on a true answer. The flag is not used.
  template <typename Predicate, typename Keys>
  static auto Collector(const Predicate& predicate, Keys& keys) {
    return [&predicate, &keys](const auto& node, bool) {
      if (predicate(node->commit_content)) keys.insert(node->key);
    };
  }
};

}  // namespace hwlib
