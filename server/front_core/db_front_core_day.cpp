// Day snapshots: whole trading days of the front core saved in one transaction and
// loaded back into a FrontCoreSnap.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/schema.h"
#include "front_core/db_front_core.h"

namespace lm {

namespace {

// Saves a trading day's accounts, positions, orders, trades and related records as one unit and
// reads them back into a caller's snap. A save hands its steps to InTransaction, which takes one
// time for the call, runs the steps in order and ends the transaction on their result. The account
// and position rows are split by snap class, so INIT, INDAY and SETTLE rows of one day stay apart.
// SaveSettledStatus also keeps the id of a commit whose outcome is unknown, so that a repeat can
// ask about it before writing again. The loads are plain selects chained with &&, with no
// transaction around them.
Where DayClass(int day, SnapClass type) {
  return Where::Eq("trading_day", day) && Where::Eq("snap_type", SnapTypeToString(type));
}

Where DayClassOfUsers(int day, SnapClass type, const std::vector<std::string>& user_keys) {
  return DayClass(day, type) && Where::In("user_key", user_keys);
}

}  // namespace

// The time is taken once, before the transaction begins, so rows stamped by different steps of one
// call carry the same timestamp. When the begin fails, steps is not run at all.
bool DBFrontCore::InTransaction(const std::function<bool(int64_t now)>& steps, std::string* err) {
  const int64_t now = hwlib::NowAsEpochNano();
  if (!db_->BeginTransaction(err)) return false;
  // Steps stop at the first failure, so err names its cause rather than an aborted
  // transaction; the failure rolls back every step of the call, deletions included.
  const bool ok = steps(now);
  // A failed step does not return early: once begun, the transaction has to be ended in both
  // cases, and ok tells which way.
  return db::EndTransaction(*db_, ok, err);
}

bool DBFrontCore::SaveInitSnap(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err) {
  return InTransaction(
      [&](int64_t now) {
        bool ok = SaveAccountSnap(snap->accounts, day, now, SnapClass::INIT, err);
        ok = ok && SavePositionSnap(snap->positions, day, now, SnapClass::INIT, err);
        return ok;
      },
      err);
}

// Same steps as SaveInitSnap under another class. LoadInitSnap asks for INIT alone, so these rows
// do not show up there.
bool DBFrontCore::SaveInDaySnap(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err) {
  return InTransaction(
      [&](int64_t now) {
        bool ok = SaveAccountSnap(snap->accounts, day, now, SnapClass::INDAY, err);
        ok = ok && SavePositionSnap(snap->positions, day, now, SnapClass::INDAY, err);
        return ok;
      },
      err);
}

// Needs an open transaction. SaveOrders replaces the day's rows while SaveOrderLogs adds to the
// log, so a second committed run with the same 3 orders still leaves 3 order rows but puts 3 more
// rows in the log.
bool DBFrontCore::DayOrdersSteps(int day, const FrontCoreSnap& snap, int64_t now, std::string* err) {
  return SaveOrders(snap.orders, day, now, err) && SaveOrderLogs(snap.orders, day, now, err);
}

// Holds the part of a settlement without orders and order log. Trades and exercise orders are
// replaced for the whole day, so these can be written again without piling up, which is why they
// are kept apart from DayOrdersSteps.
bool DBFrontCore::SettledRowsSteps(int day, const FrontCoreSnap& snap, int64_t now, std::string* err) {
  bool ok = SaveTrades(snap.trades, day, now, err);
  ok = ok && SaveAccountSnap(snap.accounts, day, now, SnapClass::SETTLE, err);
  ok = ok && SavePositionSnap(snap.positions, day, now, SnapClass::SETTLE, err);
  ok = ok && SaveExecOrders(snap.exec_orders, day, now, err);
  return ok;
}

// Writes both halves in one transaction and does not look at settled_status_xid_. Run after a
// stored SaveSettledStatus for the same day, it appends the orders to the log once more.
bool DBFrontCore::SaveSettlementSnap(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err) {
  return InTransaction(
      [&](int64_t now) { return DayOrdersSteps(day, *snap, now, err) && SettledRowsSteps(day, *snap, now, err); },
      err);
}

bool DBFrontCore::SaveSettledRows(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err) {
  return InTransaction([&](int64_t now) { return SettledRowsSteps(day, *snap, now, err); }, err);
}

// A repeat for the same day first settles the fate of the pending commit. If it was stored, the
// call returns true without writing; if it was not, everything is written anew; if that still
// cannot be told, the call returns false and keeps the id for the next try.
bool DBFrontCore::SaveSettledStatus(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err) {
  // The "OrderLog" rows are appended: a save stored already is not written again.
  if (settled_status_xid_ != 0 && settled_status_day_ == day) {
    bool stored = false;
    if (!UnknownWriteStored(settled_status_xid_, &stored, err)) return false;
    settled_status_xid_ = 0;
    if (stored) return true;
  }
  // The "OrderLog" rows tell that the day's orders ended: stored apart from the status, a
  // refused status write would leave them telling of an end that did not come.
  const bool saved = InTransaction(
      [&](int64_t now) {
        return DayOrdersSteps(day, *snap, now, err) && StatusRowStep(day, CoreStatus::SETTLED, err);
      },
      err);
  // Only a commit with an unknown outcome leaves an id behind. After a failure with no such id the
  // next call writes straight away.
  if (!saved && db_->UnknownCommit() != 0) {
    settled_status_xid_ = db_->UnknownCommit();
    settled_status_day_ = day;
  }
  return saved;
}

namespace {

// The records of the listed users: rows of other users would not be replaced, only added
// again beside their old ones.
template <typename T>
SnapType<T> OfUsers(const SnapType<T>& records, const std::set<std::string>& users) {
  SnapType<T> out;
  for (const auto& r : records) {
    if (users.count(std::string(r->user_key))) out.insert(r);
  }
  return out;
}

// Opens no transaction, so callers run it inside InTransaction. The filter and the range handed to
// the saves come from the same user_keys: with keys A and B and a snap holding A and C, only A's
// records are passed on.
bool SaveForUsers(DBFrontCore* self, int day, const FrontCoreSnap& snap, const std::vector<std::string>& user_keys,
                  SnapClass type, int64_t now, std::string* err) {
  const std::set<std::string> users(user_keys.begin(), user_keys.end());
  bool ok = self->SaveAccountSnapForTraders(OfUsers(snap.accounts, users), day, now, user_keys, type, err);
  ok = ok && self->SavePositionSnapForTraders(OfUsers(snap.positions, users), day, now, user_keys, type, err);
  return ok;
}

}  // namespace

bool DBFrontCore::SaveInitSnapForTraders(int day, const std::shared_ptr<FrontCoreSnap>& snap, const Traders& traders,
                                         std::string* err) {
  if (traders.empty()) return true;
  // The lambda captures keys by reference. That holds because InTransaction runs it before
  // returning, while keys is still alive.
  const auto keys = FormatUserKeysByTraders(traders);
  return InTransaction([&](int64_t now) { return SaveForUsers(this, day, *snap, keys, SnapClass::INIT, now, err); },
                       err);
}

// Stores accounts and positions under SETTLE; orders, trades and transfers that snap may hold are
// not written here.
bool DBFrontCore::SaveSettlementSnapForTraders(int day, const std::shared_ptr<FrontCoreSnap>& snap,
                                               const Traders& traders, std::string* err) {
  if (traders.empty()) return true;
  const auto keys = FormatUserKeysByTraders(traders);
  return InTransaction(
      [&](int64_t now) { return SaveForUsers(this, day, *snap, keys, SnapClass::SETTLE, now, err); }, err);
}

bool DBFrontCore::SaveSettlementSnapByMonitor(int day, const std::shared_ptr<FrontCoreSnap>& snap,
                                              const std::shared_ptr<Trader>& trader, std::string* err) {
  const Traders one{trader};
  const auto keys = FormatUserKeysByTraders(one);
  // Both forms of the trader are needed: transfers are selected by trader_id, while closes and
  // deliveries are selected by user_key.
  const auto ids = TraderIds(one);
  return InTransaction(
      [&](int64_t now) {
        bool ok = SaveForUsers(this, day, *snap, keys, SnapClass::SETTLE, now, err);
        ok = ok && SaveTransferLogsForTraders(snap->transfers, day, ids, err);
        ok = ok && SaveCloseLogsForTraders(snap->closes, day, keys, err);
        ok = ok && SaveDeliveryLogsForTraders(snap->deliveries, day, keys, err);
        return ok;
      },
      err);
}

// Takes several traders and, unlike SaveSettlementSnapByMonitor, leaves snap->closes unwritten.
bool DBFrontCore::SaveFrontAccountSettlementSnapByMonitor(int day, const std::shared_ptr<FrontCoreSnap>& snap,
                                                          const Traders& traders, std::string* err) {
  const auto keys = FormatUserKeysByTraders(traders);
  const auto ids = TraderIds(traders);
  return InTransaction(
      [&](int64_t now) {
        bool ok = SaveForUsers(this, day, *snap, keys, SnapClass::SETTLE, now, err);
        ok = ok && SaveTransferLogsForTraders(snap->transfers, day, ids, err);
        ok = ok && SaveDeliveryLogsForTraders(snap->deliveries, day, keys, err);
        return ok;
      },
      err);
}

// ---- loads ----

namespace {

// Accounts then positions of where; false only when a select failed.
bool LoadAccountsAndPositions(DBFrontCore* self, const Where& where, SnapClass type, FrontCoreSnap* snap,
                              std::string* err) {
  // The loads report through found whether rows existed, but it is not passed on: a day without
  // rows gives true and adds nothing.
  bool found = false;
  return self->LoadAccounts(where, type, &snap->accounts, &found, err) &&
         self->LoadPositions(where, type, &snap->positions, &found, err);
}

}  // namespace

bool DBFrontCore::LoadInitSnap(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err) {
  return LoadAccountsAndPositions(this, DayClass(day, SnapClass::INIT), SnapClass::INIT, snap.get(), err);
}

// The selects run in the order written and stop at the first failure. If the trades fail, the
// orders are already in snap, so a caller must not use snap after false.
bool DBFrontCore::LoadSettlementSnap(int day, const std::shared_ptr<FrontCoreSnap>& snap, std::string* err) {
  // Orders, trades and exercise orders are selected by day alone; the snap_type condition goes
  // only to accounts and positions.
  const Where of_day = Where::Eq("trading_day", day);
  return LoadAccountsAndPositions(this, DayClass(day, SnapClass::SETTLE), SnapClass::SETTLE, snap.get(), err) &&
         LoadDbOrders(*db_, of_day, &snap->orders, err) && LoadDbTrades(*db_, of_day, &snap->trades, err) &&
         LoadDbExecOrders(*db_, of_day, &snap->exec_orders, err);
}

bool DBFrontCore::LoadInitSnapForTraders(int day, const std::shared_ptr<FrontCoreSnap>& snap, const Traders& traders,
                                         std::string* err) {
  return LoadAccountsAndPositions(this, DayClassOfUsers(day, SnapClass::INIT, FormatUserKeysByTraders(traders)),
                                  SnapClass::INIT, snap.get(), err);
}

bool DBFrontCore::LoadSettlementSnapForTraders(int day, const std::shared_ptr<FrontCoreSnap>& snap,
                                               const Traders& traders, std::string* err) {
  if (traders.empty()) return true;
  const auto keys = FormatUserKeysByTraders(traders);
  const Where of_users = Where::Eq("trading_day", day) && Where::In("user_key", keys);
  // Exercise orders are not read here, unlike in LoadSettlementSnap, so snap->exec_orders stays as
  // the caller passed it.
  return LoadAccountsAndPositions(this, DayClassOfUsers(day, SnapClass::SETTLE, keys), SnapClass::SETTLE,
                                  snap.get(), err) &&
         LoadDbOrders(*db_, of_users, &snap->orders, err) && LoadDbTrades(*db_, of_users, &snap->trades, err);
}

// Reads what SaveFrontAccountSettlementSnapByMonitor stores, with the same split of keys:
// trader_id for transfers, user_key for the rest.
bool DBFrontCore::LoadSettlementSnapForMonitor(int day, const std::shared_ptr<FrontCoreSnap>& snap,
                                               const Traders& traders, std::string* err) {
  const auto keys = FormatUserKeysByTraders(traders);
  return LoadAccountsAndPositions(this, DayClassOfUsers(day, SnapClass::SETTLE, keys), SnapClass::SETTLE,
                                  snap.get(), err) &&
         LoadDbTransfers(*db_, Where::Eq("trading_day", day) && Where::In("trader_id", TraderIds(traders)),
                         &snap->transfers, err) &&
         LoadDbDeliveries(*db_, Where::Eq("trading_day", day) && Where::In("user_key", keys), &snap->deliveries,
                          err);
}

}  // namespace lm
