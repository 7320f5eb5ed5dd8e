// Values the front accounts' positions at the last prices and carries every change of a
// position's margin, profits and market values into its account, which it re-balances.
// Records of real (backend) accounts are never changed here. Main thread only, inside the
// front core's input transaction.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "db_tables/snapshot_tables.h"
#include "front_core/front_core_db.h"

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

class FrontCoreCalculator;
class FrontCoreInterface;
class MdService;
class RecordEdits;
struct TradeKeys;

class FrontCorePositionAccountView {
 public:
  // Registers the status, quote, trade and position callbacks on core.
  FrontCorePositionAccountView(std::shared_ptr<FrontCoreInterface> core,
                               std::shared_ptr<FrontCoreCalculator> calculator, std::shared_ptr<MdService> md,
                               std::shared_ptr<FrontCoreDb> db, std::shared_ptr<RecordEdits> edits,
                               std::atomic<bool>* snap_changed, jotlog::Logger& logger);
  virtual ~FrontCorePositionAccountView();

  // TRADING: re-prices every position of a front account.
  void SetStatus(CoreStatus status);
  // Re-prices symbol's position of every front account holding one (force: even when the
  // price did not move); the other accounts are not looked at.
  void InputQuote(const std::string& symbol, bool force);
  // Re-prices the traded position (and a combination order's combination position) in the
  // trade's edits, which the trade's last callback stores.
  void InputTrade(const std::shared_ptr<LmTrade>& trade);
  // Re-prices one position and moves the differences of its totals into its account.
  void UpdatePositionAccount(const std::string& user_key, const std::string& symbol, bool force);

 private:
  // UpdatePositionAccount with the position and account left in edits_ for the caller to store.
  // keys: a trade's keys when symbol is the trade's own (spares building them again).
  void Reprice(const std::string& user_key, const std::string& symbol, bool force,
               const TradeKeys* keys = nullptr);
  bool IsPositionProfitUpdate(const LmPosition& position) const;
  void RefreshPosition(LmPosition* position) const;
  // Keeps holders_ with every write of a position record.
  void IndexPosition(const std::shared_ptr<const LmPosition>& now, const std::shared_ptr<const LmPosition>& before);

  std::weak_ptr<FrontCoreInterface> core_;
  std::shared_ptr<FrontCoreCalculator> calculator_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCoreDb> db_;
  std::shared_ptr<RecordEdits> edits_;  // shared by the views a trade runs through
  std::atomic<bool>* snap_changed_;
  jotlog::Logger& logger_;
  // Symbol -> user keys of the front accounts' (unit 0) positions of it. A deleted position
  // stays until a quote of its symbol finds it gone.
  std::map<std::string, std::set<std::string>, std::less<>> holders_;
  std::shared_ptr<hwlib::NodeDbView<LmPosition>> position_writes_;
};

}  // namespace lm
