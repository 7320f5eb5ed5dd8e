/*
 * Takes back what an earlier division of the same day gave the front accounts, divides the
 * deliveries of one backend account over the front positions in the same instrument, and rewrites
 * the front transfers, positions and balances to match. The work is done in place on the caller's
 * snapshot: the per-user and per-instrument maps hold the same shared pointers as the snapshot's
 * sets, so a record added or removed must be added or removed in both. InputSettlementSnap has to
 * succeed before SaveSettlementSnap, which archives, stores and finally updates the front core.
 * The abnormal-order check stands apart from this sequence and reads just its arguments and the
 * backend key.
 */
#include "allocation/front_account_delivery_processor.h"

#include <algorithm>
#include <set>

#include "allocation/delivery_context.h"
#include "allocation/delivery_helpers.h"
#include "allocation/delivery_ratio.h"
#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/schema.h"
#include "db_tables/table_ops.h"
#include "foundation/fail.h"
#include "foundation/soft_assert.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "trade_core/trade_paths.h"
#include "users/user_group_role.h"

namespace lm {
namespace delivery {
namespace {

using hwlib::future::Direction;
using hwlib::future::SubPosition;

// Tells which account total a transfer counts in: deposit when true, withdraw otherwise.
// TakeBackEarlierRun relies on this after it has filtered for the two delivery types.
bool IsDeposit(TransferTransactionType type) {
  return type == TransferTransactionType::DEPOSIT || type == TransferTransactionType::DELIVERYDEPOSIT;
}

bool IsDeliveryTransfer(TransferTransactionType type) {
  return type == TransferTransactionType::DELIVERYDEPOSIT || type == TransferTransactionType::DELIVERYWITHDRAW;
}

// Removes the record from a snapshot set alone; the matching per-user vector has to be updated by
// the caller.
template <class T>
void Erase(SnapType<T>* set, const std::shared_ptr<T>& record) {
  set->erase(record);
}

// Compares shared pointers, not contents, so it drops the entries that point to this very object
// and keeps a different record with equal fields.
template <class T>
void EraseFrom(std::vector<std::shared_ptr<T>>* v, const std::shared_ptr<T>& record) {
  v->erase(std::remove(v->begin(), v->end(), record), v->end());
}

// Holds the working state of one division. Init empties the maps and lists, so a further
// InputSettlementSnap starts from its own snapshot and not from leftovers.
class DeliveryProcessor : public FrontAccountDeliveryProcessor {
 public:
  DeliveryProcessor(int trading_day, std::string backend_user_key, std::shared_ptr<FrontCore> front,
                    std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db, jotlog::Logger& logger)
      : trading_day_(trading_day),
        backend_user_key_(std::move(backend_user_key)),
        ctx_(std::move(front), std::move(users), std::move(db), logger) {}

  bool CheckAutoAdjustDeliverySchema(const std::shared_ptr<FrontCoreSnap>& snap, const AbnormalOrders& abnormal,
                                     std::string* err) override {
    // Without a snapshot there are no deliveries that an order could conflict with, so the check
    // passes.
    if (!snap) return true;
    for (const auto& d : snap->deliveries) {
      if (!d || d->user_key != backend_user_key_) continue;
      for (const auto& [id, a] : abnormal) {
        if (!a || !a->order) continue;
        // The commit content takes precedence and the order's plain content is the fallback; an
        // order with neither is passed over. An order in the opposite direction of the delivery
        // does not block it.
        auto order = a->order->commit_content ? a->order->commit_content : a->order->content;
        if (order && order->InstrumentID() == d->instrument_id && order->direction == d->direction) {
          return Fail(err, "交割合约存在异常订单未处理，无法自动调整交割");
        }
      }
    }
    return true;
  }

  bool InputSettlementSnap(const std::shared_ptr<FrontCoreSnap>& snap, const Traders& traders,
                           std::string* err) override {
    // The next day opens from the front core: an earlier day's division could reach neither
    // it nor the days after, so it goes through the adjustment route instead.
    if (!ctx_.front || ctx_.front->GetStatus() != CoreStatus::SETTLED || ctx_.front->GetTradingDay() != trading_day_) {
      return Fail(err, "非当日结算数据, 请使用交割调整");
    }
    if (!snap) return Fail(err, "交割合约没有可分配的持仓");
    // Kept before the division runs, so a non-null snap_ does not prove that the division
    // succeeded: after a false return the snapshot may be partly rewritten and must not be saved.
    snap_ = snap;
    traders_ = traders;
    return Init(err) && UpdateSettlementSnap(err);
  }

  bool SaveSettlementSnap(std::string* err) override {
    if (!snap_) return Fail(err, "交割合约没有可分配的持仓");
    DBFrontCore store(ctx_.db);
    // The positions as they were before the first division of the day: a repeated upload and
    // the adjustment of the delivery day start from them. Written once, never overwritten.
    Traders fronts;
    for (const auto& t : traders_) {
      if (t && !IsBackend(t->trader_name)) fronts.push_back(t);
    }
    // Archiving comes before the store, and the front core is updated last, so a database failure
    // returns before memory is touched. removed_ goes along because emptied positions are no
    // longer found in the snapshot.
    if (!store.ArchivePositionSnap(fronts, trading_day_, err)) return false;
    if (!store.SaveFrontAccountSettlementSnapByMonitor(trading_day_, snap_, traders_, err)) return false;
    ctx_.UpdateMemoryDB(*snap_, removed_);
    return true;
  }

 private:
  bool IsBackend(const std::string& user_key) const { return user_key == backend_user_key_; }

  bool Init(std::string* err) {
    user_deliveries_.clear();
    user_transfers_.clear();
    user_positions_.clear();
    user_accounts_.clear();
    ins_to_pos_.clear();
    ins_long_volume_.clear();
    ins_short_volume_.clear();
    user_ins_pos_.clear();
    run_deliveries_.clear();
    run_transfers_.clear();
    takers_.clear();
    removed_.clear();
    for (const auto& d : snap_->deliveries) user_deliveries_[d->user_key].push_back(d);
    for (const auto& a : snap_->accounts) user_accounts_[a->UserKey()].push_back(a);
    for (const auto& p : snap_->positions) user_positions_[p->UserKey()].push_back(p);
    for (const auto& t : snap_->transfers) {
      // A transfer carries a trader id while the other records are grouped by user key, so the
      // name is looked up. A transfer whose trader is unknown stays in the snapshot but is not
      // grouped.
      auto trader = ctx_.users->GetTrader(static_cast<long>(t->trader_id));
      if (trader) user_transfers_[trader->trader_name].push_back(t);
    }
    // Must run before the sorting and indexing below: it replaces position objects, and indexes
    // built earlier would still point to the discarded ones.
    if (!TakeBackEarlierRun(err)) return false;
    for (auto& [user, positions] : user_positions_) {
      // The key is computed once per position and the sort compares keys alone, so positions with
      // equal keys keep their order. Restored positions were appended at the end and get their
      // proper place here.
      std::vector<std::pair<std::string, Position>> keyed;
      for (auto& p : positions) {
        keyed.emplace_back(delivery::PositionOrderKey(*p), p);
      }
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t i = 0; i < keyed.size(); ++i) positions[i] = keyed[i].second;
    }
    for (auto& [user, positions] : user_positions_) {
      // The backend account's own rows are what the broker holds after the delivery, not a
      // share of it: dividing among them would count the delivered lots twice.
      if (IsBackend(user)) continue;
      for (auto& p : positions) {
        const std::string id = p->InstrumentID();
        ins_to_pos_[id].push_back(p);
        // Expects one position per user and instrument: a later row for the same pair would take
        // the place of the earlier one in this index.
        user_ins_pos_[user][id] = p;
        ins_long_volume_[id] += p->VolumeLong();
        ins_short_volume_[id] += p->VolumeShort();
      }
    }
    LM_SOFT_ASSERT_TEXT(ctx_.logger, !ins_to_pos_.empty(), "!m_ins_to_pos.empty()");
    return true;
  }

  // A repeated upload of the day replaces the earlier one: the front accounts give back the
  // deliveries and delivery transfers they hold and their delivered positions return to the
  // rows archived before the first division.
  bool TakeBackEarlierRun(std::string* err) {
    // First pass finds the accounts with something to give back, so that their archived rows can
    // be fetched in a single query before anything is changed.
    std::vector<std::string> takers;
    for (const auto& t : traders_) {
      if (!t || IsBackend(t->trader_name)) continue;
      const std::string& user = t->trader_name;
      auto d = user_deliveries_.find(user);
      auto tr = user_transfers_.find(user);
      // Either kind is enough: an account left with just a delivery transfer must be undone as
      // well.
      const bool held_deliveries = d != user_deliveries_.end() && !d->second.empty();
      bool held_transfers = false;
      if (tr != user_transfers_.end()) {
        for (const auto& x : tr->second) held_transfers = held_transfers || IsDeliveryTransfer(x->transaction_type);
      }
      if (held_deliveries || held_transfers) takers.push_back(user);
    }
    takers_.insert(takers.begin(), takers.end());
    // Nothing to give back, as on the first division of the day, so the archive is not read.
    if (takers.empty()) return true;
    std::vector<DbPositionDeliveryDetail> archived;
    const Where where = Where::Eq("trading_day", trading_day_) &&
                        Where::Eq("snap_type", SnapTypeToString(SnapClass::SETTLE)) && Where::In("user_key", takers);
    if (!db::SelectChecked(*ctx_.db, where, &archived, err)) return false;
    std::vector<DbPositionSnap> rows(archived.begin(), archived.end());
    std::map<std::string, std::map<std::string, Position>> before;
    // Indexed by user, then instrument, for the lookups below.
    for (auto& p : PositionsFromRows(rows)) before[p->UserKey()][p->InstrumentID()] = p;

    for (const auto& user : takers) {
      auto& accounts = user_accounts_[user];
      // With no account row the amounts are skipped, but the deliveries, transfers and positions
      // are still taken back; UpdateAccountSnap later fails for such a user.
      Account account = accounts.empty() ? nullptr : accounts.front();
      std::set<std::string> instruments;
      for (const auto& d : user_deliveries_[user]) {
        instruments.insert(d->instrument_id);
        // Without the rows of before, the delivered lots could not come back.
        if (d->volume != 0 && !before[user].count(d->instrument_id)) return Fail(err, "无法获得历史持仓数据");
        if (account) {
          // The sign follows the volume: a row of 2 lots and amount 8000 lowers delivery_payment
          // by 8000, while a row of -2 lots and the same amount raises it by 8000.
          account->delivery_payment -= d->volume < 0 ? -d->amount : d->amount;
          account->delivery_commission -= d->commission;
          account->delivery_margin -= d->margin;
          account->delivery_profit -= d->profit;
          account->close_profit += d->commission;
        }
        Erase(&snap_->deliveries, d);
      }
      user_deliveries_.erase(user);
      auto& transfers = user_transfers_[user];
      // Ordinary deposits and withdrawals are kept; just the delivery types are undone.
      for (auto it = transfers.begin(); it != transfers.end();) {
        if (!IsDeliveryTransfer((*it)->transaction_type)) {
          ++it;
          continue;
        }
        // The conditional picks the field to reduce: a DELIVERYWITHDRAW of 500 lowers withdraw by
        // 500, a DELIVERYDEPOSIT of 500 lowers deposit.
        if (account) (IsDeposit((*it)->transaction_type) ? account->deposit : account->withdraw) -= (*it)->amount;
        // The snapshot entry goes first, because the vector erase on the next line invalidates the
        // iterator that names the record.
        Erase(&snap_->transfers, *it);
        it = transfers.erase(it);
      }
      auto& positions = user_positions_[user];
      // Replaces the whole position of the instrument, both sides included, instead of adding lots
      // back. This also brings back a position that the earlier division had emptied and removed.
      for (const auto& id : instruments) {
        auto archived_pos = before[user].find(id);
        // Reached without an archived row just for deliveries of 0 lots, since others failed
        // above; the current position is then kept.
        if (archived_pos == before[user].end()) continue;
        for (auto it = positions.begin(); it != positions.end();) {
          if ((*it)->InstrumentID() == id) {
            Erase(&snap_->positions, *it);
            it = positions.erase(it);
          } else {
            ++it;
          }
        }
        positions.push_back(archived_pos->second);
        snap_->positions.insert(archived_pos->second);
      }
    }
    return true;
  }

  bool UpdateSettlementSnap(std::string* err) {
    // All shares are built before any position changes, because the ratio rests on the
    // undiminished holdings. Then, per trader, the account comes last: its recalculation reads the
    // new transfers and the reduced positions.
    if (!BuildDeliveryLogs(err)) return false;
    for (const auto& trader : traders_) {
      if (!trader || IsBackend(trader->trader_name)) continue;
      // Accounts that gave an earlier division back are recalculated even without a new share.
      if (!run_deliveries_.count(trader->trader_name) && !takers_.count(trader->trader_name)) continue;
      if (!BuildTransferLogs(*trader)) return false;
      if (!UpdatePositionSnap(*trader, err)) return false;
      if (!UpdateAccountSnap(*trader, err)) return false;
    }
    return true;
  }

  bool BuildDeliveryLogs(std::string* err) {
    // Works on a copy, so the additions to user_deliveries_ further down cannot disturb the loop.
    const std::vector<Delivery> backend = user_deliveries_[backend_user_key_];
    std::vector<int64_t> held;
    std::vector<DeliveryFigures> shares;
    for (const auto& d : backend) {
      // Positions of the instrument in ascending user-key order: the order decides who gets
      // the lots that the truncation lost.
      const std::vector<Position>& positions = ins_to_pos_[d->instrument_id];
      held.clear();
      // held, positions and shares run in parallel: two positions with 6 and 2 lots on the
      // delivery's side give held {6, 2}, and shares[0] belongs to the first one's user. Positions
      // are not reduced between deliveries, so two deliveries of one instrument and direction see
      // the same numbers; a total above the holding is refused in AdjustPositionByDeliveryVolume.
      for (const auto& p : positions) held.push_back(delivery::SideVolume(*p, d->direction));
      // Filled by position, so the order here must match the field order of DeliveryFigures.
      const DeliveryFigures figures{d->volume, d->amount, d->commission, d->margin, d->profit};
      if (!DivideDeliveryByRatio(figures, held, &shares, err)) return false;
      for (size_t i = 0; i < positions.size(); ++i) {
        auto a = std::make_shared<LmDelivery>();
        a->user_key = positions[i]->UserKey();
        a->group_id = d->group_id;
        a->exchange_id = d->exchange_id;
        a->instrument_id = d->instrument_id;
        a->delivery_day = d->delivery_day;
        a->direction = d->direction;
        a->trading_day = trading_day_;
        a->volume = shares[i].volume;
        // The price is per delivery and is copied rounded, not divided like the figures around it.
        a->price = Round(d->price);
        a->amount = shares[i].amount;
        a->commission = shares[i].commission;
        a->margin = shares[i].margin;
        a->profit = shares[i].profit;
        a->timestamp = hwlib::NowAsEpochNano();
        ctx_.LoggerRawData(a, "front delivery_log raw data", a->user_key, trading_day_);
        // Entered in three places: the user's full list, the list of this run that drives the
        // later steps, and the snapshot that gets stored.
        user_deliveries_[a->user_key].push_back(a);
        run_deliveries_[a->user_key].push_back(a);
        snap_->deliveries.insert(a);
      }
    }
    return true;
  }

  bool BuildTransferLogs(const Trader& trader) {
    // Makes one transfer per share of this run. A SELL delivery passes false for the direction
    // flag, any other direction true.
    for (const auto& log : run_deliveries_[trader.trader_name]) {
      auto t = MakeDeliveryTransfer(trader, *log, log->direction != Direction::SELL, trading_day_);
      // Set from the share, so transfer and delivery carry the same amount.
      t->amount = log->amount;
      ctx_.LoggerRawData(t, "front transfer_log raw data", trader.trader_name, trading_day_);
      user_transfers_[trader.trader_name].push_back(t);
      run_transfers_[trader.trader_name].push_back(t);
      snap_->transfers.insert(t);
    }
    return true;
  }

  bool UpdatePositionSnap(const Trader& trader, std::string* err) {
    const std::string& user = trader.trader_name;
    for (const auto& log : run_deliveries_[user]) {
      // Shares are created from the same front positions that fill this index, so a miss is not
      // expected; it is skipped without an error.
      auto by_ins = user_ins_pos_.find(user);
      if (by_ins == user_ins_pos_.end()) continue;
      auto found = by_ins->second.find(log->instrument_id);
      if (found == by_ins->second.end() || !found->second) continue;
      const Position p = found->second;
      ctx_.LoggerRawData(p, "pre-allocation position", user, trading_day_);
      if (!AdjustPositionByDeliveryVolume(log, p)) return Fail(err, "交割手数大于现有持仓手数");
      ctx_.LoggerRawData(p, "allocated position", p->UserKey(), trading_day_);
    }
    return true;
  }

  bool AdjustPositionByDeliveryVolume(const Delivery& log, const Position& p) {
    // The four volumes are noted before any lots are taken, because RegulateSubPosition needs the
    // earlier volume of each sub-position.
    const int32_t noted[4] = {p->subpos_long_spec.Volume(), p->subpos_long_other.Volume(),
                              p->subpos_short_spec.Volume(), p->subpos_short_other.Volume()};
    auto [first, second] = delivery::Sides(*p, log->direction);
    int64_t n = log->volume;
    // Tested before the first change, so a refused position stays as it was: 5 lots against 4 held
    // fail, 4 against 4 pass. A negative share is refused too.
    if (n < 0 || delivery::SideVolume(*p, log->direction) < n) {
      ctx_.LoggerRawData(log, "update volume error", log->user_key, trading_day_);
      return false;
    }
    // The same n goes by pointer to both calls, so the second sub-position works with what the
    // first left in it.
    delivery::AdjustVolume(*first, &n);
    delivery::AdjustVolume(*second, &n);
    SubPosition* subs[4] = {&p->subpos_long_spec, &p->subpos_long_other, &p->subpos_short_spec, &p->subpos_short_other};
    for (int i = 0; i < 4; ++i) delivery::RegulateSubPosition(*subs[i], noted[i]);
    // Counts both sides: a position whose long lots are all delivered stays while it still has
    // short lots. An empty one leaves the user's list as well, since the account recalculation
    // reads that list, and is remembered in removed_ for the front core.
    if (p->VolumeTotal() == 0) {
      Erase(&snap_->positions, p);
      auto& positions = user_positions_[p->UserKey()];
      EraseFrom(&positions, p);
      removed_.push_back(p);
    }
    return true;
  }

  bool UpdateAccountSnap(const Trader& trader, std::string* err) {
    const std::string& user = trader.trader_name;
    auto& accounts = user_accounts_[user];
    if (accounts.empty()) return Fail(err, "前端账户结算资金截面不存在");
    const Account account = accounts.front();
    ctx_.LoggerRawData(account, "pre-adjust account", user, trading_day_);
    // Gets this run's deliveries and transfers, not the user's full lists. For an account that
    // gave back an earlier division and received no new share, both are empty and the
    // recalculation still runs on its restored positions.
    delivery::RecalculateAccountDetail(accounts, run_deliveries_[user], run_transfers_[user], user_positions_[user]);
    ctx_.LoggerRawData(account, "allocated account", user, trading_day_);
    return true;
  }

  // Must equal the front core's current day for a division to start; it also stamps the new
  // records and selects the archived rows.
  const int trading_day_;
  const std::string backend_user_key_;
  DeliveryContext ctx_;

  std::shared_ptr<FrontCoreSnap> snap_;
  Traders traders_;
  // Front entries receive the new shares; the backend account's entry is the source that
  // BuildDeliveryLogs divides.
  ByUser<Delivery> user_deliveries_;
  ByUser<Transfer> user_transfers_;
  ByUser<Position> user_positions_;
  ByUser<Account> user_accounts_;
  // Front accounts' positions alone, per instrument; their order fixes which share goes to whom.
  std::map<std::string, std::vector<Position>> ins_to_pos_;
  std::map<std::string, int64_t> ins_long_volume_;
  std::map<std::string, int64_t> ins_short_volume_;
  // Filled by Init and not updated when a position is emptied, so it can still lead to one that
  // has left the snapshot.
  std::map<std::string, std::map<std::string, Position>> user_ins_pos_;
  ByUser<Delivery> run_deliveries_;  // this run's shares only
  ByUser<Transfer> run_transfers_;
  std::set<std::string> takers_;   // front accounts that gave an earlier division back
  std::vector<Position> removed_;  // emptied positions of the last snapshot worked on
};

}  // namespace
}  // namespace delivery

// The concrete class lives in an unnamed namespace, so callers obtain it through this function and
// see just the interface.
std::unique_ptr<FrontAccountDeliveryProcessor> FrontAccountDeliveryProcessor::Create(
    int trading_day, std::string backend_user_key, std::shared_ptr<FrontCore> front,
    std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db, jotlog::Logger& logger) {
  return std::make_unique<delivery::DeliveryProcessor>(trading_day, std::move(backend_user_key), std::move(front),
                                                       std::move(users), std::move(db), logger);
}

}  // namespace lm
