// The front core: the single in-memory store of every front account's accounts, positions,
// orders, trades, exercise orders, notices, bank records and transfer logs. Every change
// enters through an input operation that journals it in the log, stores it, runs the
// callbacks the views registered and commits once. The core computes no figure itself.
//
// Threads: everything runs on the main io_context's thread, without locks. Only the
// snap-changed flag, the status and the trading day (atomics) and reader 1 of the node
// database cross to the data server's IO thread. The core keeps reader 1 caught up on its own thread until the data server's
// first use of it there (lookup, view or UpdateData) takes it over.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "db/db_access_fwd.h"
#include "db_tables/snapshot_tables.h"
#include "front_core/front_core_db.h"
#include "front_core/front_core_parts.h"
#include "front_core/front_core_snap.h"
#include "front_core/lm_records.h"
#include "front_core/lm_view_key.h"
#include "model/model_future.h"
#include "model/model_future_command.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace lm {

class FrontCoreViewManager;
enum class SettlePriceType : int;  // foundation/config.h

// Registration side of the core, handed to the objects the core builds for itself. Each of
// them keeps it weakly. Every registration appends to its own list; the core calls a list's
// functions in registration order and never removes one.
class FrontCoreInterface {
 public:
  using SetStatusCallback = std::function<void(int trading_day, const CoreStatus&)>;
  using QuoteCallback = std::function<void(const std::string& symbol)>;
  // Orders and trades are handed by reference: each callback of an input holds no count of its own.
  using OrderCallback = std::function<void(const std::shared_ptr<const LmOrder>&)>;
  using ExecOrderCallback = std::function<void(std::shared_ptr<const LmExecOrder>)>;
  using TradeCallback = std::function<void(const std::shared_ptr<LmTrade>&)>;
  using PositionCallback = std::function<void(std::shared_ptr<const LmPosition>)>;
  using AccountCallback = std::function<void(std::shared_ptr<const LmAccount>)>;
  using TransferCallback = std::function<void(const hwlib::future::TransferMoney&, long lm_account_id)>;
  using AdjustCommissionCallback = std::function<void(const std::string& account_key, double amount)>;
  using MarginCallback = std::function<void(long group_id, const std::string& symbol,
                                            const hwlib::future::Direction&, const hwlib::future::PositionHedgeType&)>;
  using CommissionCallback = std::function<void(long group_id, const std::string& symbol,
                                                const hwlib::future::Direction&, const hwlib::future::Offset&)>;

  virtual ~FrontCoreInterface() = default;

  // Called by SetStatus after a snapshot is loaded, with the new day and status.
  virtual void RegisterSetStatus(SetStatusCallback callback) = 0;
  // Called with the symbol of a future or option whose quote changed.
  virtual void RegisterInputQuote(QuoteCallback callback) = 0;
  // Called when a new order is entered ALIVE, a known order turns DEAD, or a DEAD one is entered
  // ALIVE again (a broker path taking back its own verdict on an order it never heard of from the
  // broker, untraded: it freezes again what its end released), before the core stores it: a
  // callback may store its own version of the order, which the core then keeps.
  virtual void RegisterInputOrder(OrderCallback callback) = 0;
  virtual void RegisterInputExecOrder(ExecOrderCallback callback) = 0;
  // Called with each new trade whose order is known; the first callback stores it.
  virtual void RegisterInputTrade(TradeCallback callback) = 0;
  virtual void RegisterInputPosition(PositionCallback callback) = 0;
  virtual void RegisterInputAccount(AccountCallback callback) = 0;
  virtual void RegisterInputTransfer(TransferCallback callback) = 0;
  virtual void RegisterInputAdjustCommission(AdjustCommissionCallback callback) = 0;
  virtual void RegisterInputMargin(MarginCallback callback) = 0;
  virtual void RegisterInputCommission(CommissionCallback callback) = 0;
  virtual CoreStatus GetStatus() = 0;
  virtual int GetTradingDay() = 0;
};

class FrontCore {
 public:
  using OrderModifier = std::function<void(std::shared_ptr<LmOrder>&)>;
  using TradeModifier = std::function<void(std::shared_ptr<LmTrade>&)>;
  using PositionModifier = std::function<void(std::shared_ptr<LmPosition>)>;
  using AccountModifier = std::function<void(std::shared_ptr<LmAccount>)>;
  using ExecOrderModifier = std::function<void(std::shared_ptr<LmExecOrder>)>;
  using NoticeModifier = std::function<void(std::shared_ptr<LmNotice>)>;
  using BankModifier = std::function<void(std::shared_ptr<LmBank>&)>;
  using TransferLogModifier = std::function<void(std::shared_ptr<hwlib::future::TransferLog>&)>;

  virtual ~FrontCore() = default;

  // Makes the day and status current and replaces the core's front records (those without
  // is_real_account) by the snapshot's orders, trades, accounts and positions, and every
  // exercise order by the snapshot's (its notices are added). An empty snapshot clears them.
  // A new trading day also drops the notices, bank records and transfer logs of the one
  // before. Journals the load and runs the SetStatus callbacks.
  virtual void SetStatus(int trading_day, const CoreStatus& status, std::shared_ptr<FrontCoreSnap> snap) = 0;
  // False, with the reason in err, when a status load of this core could not read the day's
  // stored tags or order memos (what clients set, which a run without them would show and keep
  // no more).
  virtual bool DayLoaded(std::string* err) const = 0;
  // While TRADING: the whole current state as a checkpoint, taken now from the published record
  // versions, which never change: orders, trades, accounts, positions, exercise orders,
  // notices, the trades waiting for their order and the transfers the accounts hold.
  // The first take reads every record and starts keeping the writes; a later one costs the
  // writes since the last take (and the waiting trades), not the day's records. The returned function builds the checkpoint's lines on any thread: a status load
  // marked "checkpoint" whose "from" says where the records that follow the state begin in the
  // journal (the caller's committed bytes when taken). Empty in other states.
  virtual std::function<std::string()> TakeCheckpoint(uint64_t from) = 0;
  // The stored money transfers the accounts hold: those the last status load's state held
  // (snap->transfers_held) and the rows applied since (InputTransfer with a record id).
  virtual const HeldTransfers& TransfersHeld() = 0;

  // Quotes are coalesced: a changed quote only marks its symbol, and this re-prices the
  // marked symbols' positions at the instrument's latest price, in one transaction. The main
  // loop calls it each turn before the turn's journal is committed and its output released,
  // so nothing read after the turn holds an older price; a status change calls it first.
  // While the journal fails (jotlog::JournalFailed) the marked symbols wait: their writes carry
  // no journal record, and each turn's would be held from the other readers until the journal
  // takes writes again (what the turns tell clients is held too); the first call after prices
  // them at their newest quote.
  virtual void FlushQuotes() = 0;

  // Holds back the node database's commit of every input until the matching EndInputs, so
  // that the inputs of one piece of work (an order's entry, fill and trades; a quote's fills)
  // reach the views and the other readers as one transaction: one commit instead of one per
  // input. Reader 0 and the callbacks see each input at once. Batches nest; the outermost
  // EndInputs commits. A status load commits whatever is held.
  virtual void BeginInputs() = 0;
  virtual void EndInputs() = 0;
  // Runs inputs that enter again records an earlier run of the day told (a restart rebuilding
  // what it did not restore): they reach the views in one commit of their own, delivered as a
  // status load's (DeliveringStatusLoad), so that they are no news. Not inside a batch (whose
  // inputs would lose their news): there the inputs run as the batch's own.
  virtual void InputRestored(const std::function<void()>& inputs) = 0;

  // Record inputs. key is the record's node-database key; modifier edits the record in place
  // (a copy of the stored one, or a new record); with is_skip the record is stored as left
  // and the derived steps (callbacks, account equation, ...) are left out. An empty key, or a
  // record left without a user key, is refused with a warning record and stores nothing.
  virtual void InputAccount(const std::string& account_key, AccountModifier modifier, bool is_skip) = 0;
  virtual void InputPosition(const std::string& position_key, PositionModifier modifier, bool is_skip) = 0;
  virtual void InputOrder(const std::string& order_key, OrderModifier modifier, bool is_skip) = 0;
  // Exercise orders and notices are journaled like the other records: a restart brings them back.
  virtual void InputExecOrder(const std::string& order_key, ExecOrderModifier modifier, bool is_skip) = 0;
  // A non-skip trade whose key is already stored or cached is dropped; one whose order is not
  // stored waits in the trade cache until the order is entered.
  virtual void InputTrade(const std::string& trade_key, TradeModifier modifier, bool is_skip) = 0;
  virtual void InputNotice(const std::string& key, NoticeModifier modifier) = 0;
  // A bank-futures money transfer of the front account lm_account_id (journaled). record_id is
  // the stored transfer row it applies, which the core then holds (TransfersHeld); 0: none.
  virtual void InputTransfer(const hwlib::future::TransferMoney& transfer, long lm_account_id,
                             int64_t record_id) = 0;
  // A transfer of no stored row.
  void InputTransfer(const hwlib::future::TransferMoney& transfer, long lm_account_id) {
    InputTransfer(transfer, lm_account_id, 0);
  }
  // Stores a transfer-log record (not journaled, no callback).
  virtual void InputTransfer(std::string key, TransferLogModifier modifier) = 0;
  virtual void InputBank(const std::string& key, BankModifier modifier) = 0;
  // A margin or commission rate of a group changed for the current day.
  virtual void InputMargin(long group_id, const std::string& symbol, const hwlib::future::Direction& direction,
                           const hwlib::future::PositionHedgeType& hedge) = 0;
  virtual void InputCommission(long group_id, const std::string& symbol, const hwlib::future::Direction& direction,
                               const hwlib::future::Offset& offset) = 0;
  // Adds amount to the commission adjustment of the account of account_key (journaled).
  virtual void InputAdjustCommission(const std::string& account_key, double amount) = 0;

  // Pre-trade checks: the checker's answer while TRADING, else false with "非交易状态, 无法下单".
  virtual bool CheckInsertOrderValidity(const hwlib::future::InsertOrder& order, std::string* msg) = 0;
  virtual bool CheckInsertExecOrderValidity(const hwlib::future::InsertExecOrder& order, std::string* msg) = 0;

  // A new snapshot sharing the current accounts, positions, orders, trades and exec orders.
  virtual std::shared_ptr<FrontCoreSnap> GetCurrentSnap() = 0;
  virtual int GetTradingDay() = 0;
  virtual CoreStatus GetStatus() = 0;
  // True while a status load (SetStatus) or InputRestored runs: the records its commits deliver
  // to the views' callbacks replace the ones of the same keys, as new records; they are no news.
  virtual bool DeliveringStatusLoad() const = 0;
  virtual std::shared_ptr<FrontCoreCalculator> GetCalculator() = 0;
  virtual std::shared_ptr<FrontCoreDb> GetDb() = 0;
  // The flag that says the store changed since the last in-day snapshot; valid while the core lives.
  virtual std::atomic<bool>* GetSnapChanged() = 0;
  // Stores the memo of an order, applies it to the order and its trades when the core holds
  // the order, and saves it for the current trading day when it changed.
  virtual void SetOrderMemo(const std::string& user_key, const std::string& order_id,
                            const hwlib::future::MemoBase& memo) = 0;
  virtual std::shared_ptr<hwlib::NodeDbView<LmAccount>> GetAccountView() = 0;
  virtual std::shared_ptr<hwlib::NodeDbView<LmPosition>> GetPositionView() = 0;
  virtual std::shared_ptr<hwlib::NodeDbView<LmOrder>> GetOrderView() = 0;
  virtual std::shared_ptr<hwlib::NodeDbView<LmExecOrder>> GetExecOrderView() = 0;
  virtual std::shared_ptr<hwlib::NodeDbView<LmTrade>> GetTradeView() = 0;
  virtual std::shared_ptr<hwlib::NodeDbView<LmNotice>> GetNoticeView() = 0;
  virtual std::shared_ptr<FrontCoreViewManager> GetViewManager() = 0;
  // Adds tags to the user's tag set (a union) and saves the set for the current day.
  virtual void SetTags(const std::string& user_key, const std::set<std::string>& tags) = 0;

  // Builds a core (NOT_INITED, trading day 0) with its node database, view manager, and the
  // calculator, views and checker that builder makes (an empty builder: none, and the
  // checks accept while TRADING). md and rates are required.
  static std::shared_ptr<FrontCore> Create(boost::asio::io_context* io, std::shared_ptr<DBAccess> db,
                                           std::shared_ptr<MdService> md, std::shared_ptr<RateService> rates,
                                           std::shared_ptr<UserGroupRole> users, jotlog::Logger& logger,
                                           FrontCoreViewsBuilder builder);

  // The settled snapshot of snap at the prices of type, or null with err naming the position
  // (or account) that could not be settled. Never changes snap's records.
  static std::shared_ptr<FrontCoreSnap> Settlement(std::shared_ptr<FrontCoreSnap> snap, std::shared_ptr<MdService> md,
                                                   const SettlePriceType& type, std::string* err);
  // The opening snapshot of the next trading day built from a settled snapshot.
  static std::shared_ptr<FrontCoreSnap> NextInitSnap(std::shared_ptr<FrontCoreSnap> snap,
                                                     std::shared_ptr<MdService> md);
};

// An input batch for the life of the object (FrontCore::BeginInputs).
class FrontCoreInputBatch {
 public:
  explicit FrontCoreInputBatch(FrontCore& core) : core_(core) { core_.BeginInputs(); }
  ~FrontCoreInputBatch() { core_.EndInputs(); }
  FrontCoreInputBatch(const FrontCoreInputBatch&) = delete;
  FrontCoreInputBatch& operator=(const FrontCoreInputBatch&) = delete;

 private:
  FrontCore& core_;
};

}  // namespace lm
