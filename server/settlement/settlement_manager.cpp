/*
 * Drives the daily settlement of backend accounts: fetches each account's statement, reconciles it
 * and compares the account's lots with those of the front accounts trading through it. A login
 * commit or a periodic check requests a statement, which is stored as INIT. Once the front core is
 * SETTLED, each check takes stored results further: INIT is reconciled into SUCCESS or UNMATCHED,
 * and UNMATCHED becomes SUCCESS when the positions agree. Before either step, the statement's
 * funds and positions are put into the front core, because the position match reads them there.
 * Failed reconciliations are retried with growing delays, tracked by trading day and user key.
 */
#include "settlement/settlement_manager.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/date_time.h"
#include "base/nstring.h"
#include "db/db_access.h"
#include "foundation/soft_assert.h"
#include "front_core/db_front_core.h"
#include "front_core/front_core.h"
#include "jotlog/jotlog.h"
#include "market/backend.h"
#include "market/md_service.h"
#include "rates/front_traders.h"
#include "rates/trade_mode.h"
#include "settlement/settlement_adjust.h"
#include "settlement/settlement_parser.h"
#include "settlement/settlement_result.h"
#include "settlement/statement_query.h"
#include "trading_client/trading_node_db.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

// Bounds of the retry delay in nanoseconds: 10 seconds after the first failure, at most 600
// seconds later on. Failed() doubles the delay between them.
constexpr int64_t kFirstRetryNs = 10'000'000'000LL;
constexpr int64_t kLastRetryNs = 600'000'000'000LL;

// The account id a login record's user key names, or -1 when it is no decimal id.
long AccountIdOfLoginKey(const std::string& key) {
  long id = -1;
  const char* end = key.data() + key.size();
  // from_chars stops at the first character that is no digit, so the end pointer must be checked
  // too: "12" gives 12, while "12a" parses 12 but stops early and yields -1. An id too large for
  // long sets ec and also yields -1.
  auto [ptr, ec] = std::from_chars(key.data(), end, id);
  if (key.empty() || ec != std::errc() || ptr != end || id < 0) return -1;
  return id;
}

// A position's instrument by its interned exchange and instrument ids.
struct SymbolKey {
  const char* exchange;
  const char* instrument;
  bool operator==(const SymbolKey& o) const { return exchange == o.exchange && instrument == o.instrument; }
};
struct SymbolKeyHash {
  size_t operator()(const SymbolKey& k) const {
    return std::hash<const void*>()(k.exchange) * 31 + std::hash<const void*>()(k.instrument);
  }
};

// The account the start-up gives a trader that has none: no money figure set.
bool IsEmptyAccount(const LmAccount& a) {
  for (double v : {a.pre_balance, a.deposit, a.withdraw, a.close_profit, a.commission, a.premium, a.position_profit,
                   a.float_profit, a.client_equity, a.balance, a.margin, a.frozen_margin, a.frozen_commission,
                   a.frozen_premium, a.available, a.delivery_payment, a.delivery_commission, a.delivery_margin,
                   a.delivery_profit}) {
    // NaN counts as not set. It needs its own test because NaN != 0 is true and would otherwise
    // make an untouched account look filled.
    if (v != 0 && !std::isnan(v)) return false;
  }
  return true;
}

// Lots of one instrument: the backend account's less those of its front accounts.
struct Balance {
  long long_lots = 0;
  long short_lots = 0;
  // Set once the backend account itself has a position in the instrument; instruments without it
  // are left out of the verdict.
  bool held_by_backend = false;
};

// Must be owned by a shared_ptr: the login, timer and query callbacks hold weak pointers from
// weak_from_this(), so one that arrives after destruction does nothing.
class SettlementManagerImpl : public SettlementManager, public std::enable_shared_from_this<SettlementManagerImpl> {
 public:
  SettlementManagerImpl(boost::asio::io_context* io, std::shared_ptr<DBAccess> db, std::shared_ptr<MdService> md,
                        std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users,
                        std::shared_ptr<TradeModeConfigManager> modes, std::shared_ptr<Backend> backend,
                        jotlog::Logger& logger, SettlementManagerOptions options)
      : io_(io),
        db_(std::move(db)),
        md_(std::move(md)),
        front_(std::move(front)),
        users_(std::move(users)),
        modes_(std::move(modes)),
        backend_(std::move(backend)),
        logger_(logger.With("c2", "settlement_manager").Clone()),
        options_(std::move(options)) {
    // The clock can be injected through the options; the retry delays are measured with it,
    // whereas the check timer runs on the steady clock of asio.
    if (!options_.clock) options_.clock = [] { return hwlib::NowAsEpochNano(); };
    adjuster_ = std::make_shared<SettlementAdjust>(db_, md_, front_, users_, modes_, logger_,
                                                   options_.enable_settle_check);
    results_ = std::make_shared<SettlementResult>(db_);
  }

  ~SettlementManagerImpl() override {
    // Cancelling completes the pending wait with an error code, on which the handler returns
    // without running a check.
    if (timer_) timer_->cancel();
  }

  // Kept apart from the constructor because weak_from_this() yields an empty pointer until a
  // shared_ptr owns the object. Without a backend API no login view is made, and only the checks
  // move settlement forward.
  void Start() {
    if (auto api = backend_->Api()) {
      login_view_ = api->GetNodeDb()->GetReader(0)->CreateView<hwlib::future::LoginContent>(
          hwlib::ReuseViewKey::kLogin, true, nullptr);
      std::weak_ptr<SettlementManagerImpl> weak = weak_from_this();
      // The object's address serves as the callback's key, which keeps it distinct from that of
      // another manager alive at the same time.
      login_view_->AfterCommit(std::to_string(reinterpret_cast<uintptr_t>(this)), [weak](const auto& node, bool) {
        if (auto self = weak.lock()) self->OnLogin(node);
      });
    }
    SettlementCheck();
  }

  // A backend trader is looked up by its own name, a front trader by the backend account its group
  // proxies to. INIT is also the answer for an unknown trader, a front trader without such an
  // account and a day without a result, so callers cannot tell these cases apart.
  SettlementState GetState(const std::string& user_key) override {
    auto trader = users_->GetTrader(user_key);
    if (!LM_SOFT_ASSERT_TEXT(logger_, trader != nullptr, "trader")) return SettlementState::INIT;
    std::string lookup;
    if (trader->trader_type == TraderType::BACKEND) {
      lookup = trader->trader_name;
    } else if (trader->trader_type == TraderType::FRONT) {
      lookup = BackendUserOfFront(*trader);
    }
    if (lookup.empty()) return SettlementState::INIT;
    auto result = results_->GetResult(front_->GetTradingDay(), lookup);
    return result ? result->state : SettlementState::INIT;
  }

  // True only for an existing, logged-in backend account that is not the simulated broker's, since
  // that one gets an empty statement stored without a query.
  bool IsStatementExpected(const std::string& user_key) override {
    auto trader = users_->GetTrader(user_key);
    if (!trader || trader->deleted || trader->trader_type != TraderType::BACKEND) return false;
    auto account = backend_->GetBackendAccount(user_key);
    if (!account || account->deleted) return false;
    if (account->status != static_cast<int>(BackendAccountStatus::LOGINED)) return false;
    return !IsSimulatedBrokerAccount(*backend_, *account);
  }

  // Nets the lots by instrument and passes when every instrument the backend holds comes to zero
  // in both directions. Decide() and CheckPositionMatch() turn the answer into a state.
  bool IsPositionMatched(int64_t backend_account_id) override {
    auto account = backend_->GetBackendAccount(static_cast<long>(backend_account_id));
    if (!LM_SOFT_ASSERT_TEXT(logger_, account != nullptr, "ba")) return false;
    // User keys and symbols are interned strings: equal texts share one address, so the walk
    // over every position compares and hashes addresses only.
    std::unordered_set<const char*> fronts;
    for (const auto& trader : GetFrontTradersByBackendAccount(*users_, *modes_, backend_account_id)) {
      if (!trader || trader->trader_type == TraderType::BACKEND) continue;
      fronts.insert(hwlib::NString(trader->trader_name).c_str());
    }
    // With no front account behind the backend account there is nothing to compare, so it counts
    // as matched whatever it holds.
    if (fronts.empty()) return true;
    std::unordered_map<SymbolKey, Balance, SymbolKeyHash> balances;
    auto add = [&balances](const hwlib::future::PositionBase& p, bool is_backend) {
      // operator[] creates a zeroed Balance the first time an instrument is seen, so front and
      // backend rows may arrive in any order.
      Balance& b = balances[SymbolKey{p.exchange_id.c_str(), p.instrument_id.c_str()}];
      const int sign = is_backend ? 1 : -1;
      b.long_lots += sign * static_cast<long>(p.VolumeLong());
      b.short_lots += sign * static_cast<long>(p.VolumeShort());
      if (is_backend) b.held_by_backend = true;
    };
    const char* backend_user = hwlib::NString(account->user_name).c_str();
    // The simulated broker publishes no statement: its account's lots are those it reports
    // live. Other backend accounts' lots are those of their statement in the front core.
    const bool live = IsSimulatedBrokerAccount(*backend_, *account);
    for (const auto& [key, node] : front_->GetDb()->GetReader(0)->GetNodeMap<LmPosition>()) {
      if (!node || !node->content) continue;
      const char* user = node->content->user_key.c_str();
      if (fronts.count(user)) {
        // For a live account, rows the front core holds under the backend user are passed over
        // here; its lots are added from the API's positions below, so they are not counted twice.
        add(*node->content, false);
      } else if (!live && user == backend_user) {
        add(*node->content, true);
      }
    }
    if (auto api = backend_->Api(); api && live) {
      // Positions in the API's store are keyed by the decimal account id, not the user name.
      // Interning that id allows the same address comparison as above.
      const char* login_key = hwlib::NString(std::to_string(account->id)).c_str();
      for (const auto& [key, node] : api->GetNodeDb()->GetReader(0)->GetNodeMap<hwlib::future::Position>()) {
        if (node && node->content && node->content->user_key.c_str() == login_key) add(*node->content, true);
      }
    }
    for (const auto& [symbol, b] : balances) {
      // Long and short are tested separately, so a surplus in one cannot hide a gap in the other:
      // a backend long of 5 against front longs of 3 and 1 leaves 1 and fails.
      if (b.held_by_backend && (b.long_lots != 0 || b.short_lots != 0)) return false;
    }
    return true;
  }

  // One pass over all backend accounts, run at start, by the timer or by a caller. Before the
  // front core is SETTLED it does nothing but set the timer again.
  void SettlementCheck() override {
    if (front_->GetStatus() == CoreStatus::SETTLED) {
      const int day = front_->GetTradingDay();
      for (const auto& [id, account] : backend_->GetBackendAccountMap()) {
        if (!account || account->deleted) continue;
        auto result = results_->GetResult(day, account->user_name);
        if (!result) {
          // The new result is not handled in this pass; a later check finds it stored and starts
          // from INIT.
          FetchMissing(*account);
          continue;
        }
        switch (result->state) {
          case SettlementState::INIT:
            // The break leaves the switch only, so an account still waiting for its retry time
            // does not hold up the others.
            if (!RetryDue(day, result->user_key)) break;
            // Must come before Reconcile(): the position match reads a statement account's lots
            // from the front core. Were they absent, no instrument would be marked as held by the
            // backend and the match would pass with nothing compared.
            EnsureSettlementSnap(result);
            Reconcile(*account, result);
            break;
          case SettlementState::UNMATCHED:
            // The statement is not reconciled again here. Only the positions are compared anew, at
            // every check and without a retry delay, so a correction to the front positions is
            // picked up by the next one.
            EnsureSettlementSnap(result);
            CheckPositionMatch(result);
            break;
          case SettlementState::SUCCESS:
            // A finished result still has its records put in when the front core holds none, for
            // instance because the manager was started after the result had been stored.
            EnsureSettlementSnap(result);
            break;
        }
      }
    }
    ArmTimer();
  }

 private:
  // Backoff state of one trading day and user key, created by the first failure and erased by the
  // next successful Reconcile().
  struct Retry {
    int failures = 0;
    // Earliest time of the next attempt on the options' clock. The attempt itself waits for the
    // first check at or after it, so the real delay also depends on check_period.
    int64_t next_ns = 0;
    bool alerted = false;
  };

  void ArmTimer() {
    // Without an io_context there is no periodic check, and SettlementCheck() runs only when
    // called.
    if (!io_) return;
    // Replacing the timer destroys the previous one, which cancels its wait. A check called from
    // outside therefore restarts the period instead of starting a second chain of checks.
    timer_ = std::make_shared<boost::asio::steady_timer>(*io_);
    timer_->expires_after(options_.check_period);
    std::weak_ptr<SettlementManagerImpl> weak = weak_from_this();
    timer_->async_wait([weak](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->SettlementCheck();
    });
  }

  // The backend account a front trader's group trades through (its effective PROXY mode).
  std::string BackendUserOfFront(const Trader& trader) {
    auto group = users_->GetGroup(trader.group_id);
    auto mode = group ? modes_->GetTradeMode(group) : nullptr;
    if (!mode || mode->mode != static_cast<int>(TradeMode::PROXY)) return "";
    auto account = backend_->GetBackendAccount(mode->backend_id);
    return account ? account->user_name : "";
  }

  void OnLogin(const std::shared_ptr<hwlib::ContentNode<hwlib::future::LoginContent>>& node) {
    if (!node || !node->content) return;
    const std::string key = node->content->UserKey();
    const long id = AccountIdOfLoginKey(key);
    if (id < 0) {
      logger_.With("fun", "OnLogin").With("user_key", key).Warning("login user key is no backend account id, skipped");
      return;
    }
    auto account = backend_->GetBackendAccount(id);
    if (!LM_SOFT_ASSERT_TEXT(logger_, account != nullptr, "ba")) return;
    QrySettlement(account->user_name);
  }

  // After the close: a logged-in account whose statement of the day is still missing asks again.
  void FetchMissing(const BackendAccount& account) {
    if (account.status != static_cast<int>(BackendAccountStatus::LOGINED)) return;
    QrySettlement(account.user_name);
  }

  // Stores the statement of the current trading day as INIT, ready for the next check. A simulated
  // broker account gets an empty statement at once; for others the answer comes through a
  // callback.
  void QrySettlement(const std::string& user_key) {
    const int day = front_->GetTradingDay();
    auto account = backend_->GetBackendAccount(user_key);
    if (!LM_SOFT_ASSERT_TEXT(logger_, account != nullptr, "ba")) return;
    std::string err;
    if (IsSimulatedBrokerAccount(*backend_, *account)) {
      LmSettlementResult empty{day, user_key, SettlementState::INIT, ""};
      if (!results_->UpdateResult(empty, &err)) {
        logger_.With("fun", "QrySettlement").With("trading_day", day).With("user_key", user_key).With("msg", err)
            .Error("save settlement info failed");
      }
      return;
    }
    auto api = backend_->Api();
    // One query per user key at a time: repeated logins and checks would otherwise send the same
    // request again while the first is still open.
    if (!api || in_flight_.count(user_key)) return;
    // Inserted before the query is sent, so that the callback's erase finds the key even if it
    // runs before QueryStatement returns.
    in_flight_.insert(user_key);
    std::weak_ptr<SettlementManagerImpl> weak = weak_from_this();
    // The day is captured when asking, so a late answer is filed under the day it was asked for
    // even if the front core has moved on to another.
    QueryStatement(*api, account->id, std::to_string(day), [weak, day, user_key](bool ok, const std::string& text) {
      auto self = weak.lock();
      if (!self) return;
      // Erased before ok is examined, so a failed query does not block the account: its next
      // login, or a check that finds no result, asks again.
      self->in_flight_.erase(user_key);
      if (!ok) return;
      std::string e;
      if (!self->results_->UpdateResult(LmSettlementResult{day, user_key, SettlementState::INIT, text}, &e)) {
        self->logger_.With("fun", "QrySettlement").With("trading_day", day).With("user_key", user_key).With("msg", e)
            .Error("save settlement info failed");
      }
    });
  }

  // Whether the front core holds records of the backend account beyond the start-up's empty
  // account: a statement's, or what was entered after it (an upload's delivery figures).
  bool HoldsBackendRecords(const std::string& user_key) {
    auto reader = front_->GetDb()->GetReader(0);
    auto account = reader->GetNode<LmAccount>(hwlib::future::AccountBase::MakeKey(user_key, 0, "CNY"));
    if (!account || !account->content) return false;
    // The account's figures settle most of the question cheaply; the walk over all positions is
    // needed only when they are all zero or NaN.
    if (!IsEmptyAccount(*account->content)) return true;
    for (const auto& [key, node] : reader->GetNodeMap<LmPosition>()) {
      if (node->content && node->content->UserKey() == user_key) return true;
    }
    return false;
  }

  // Puts the backend account's funds and positions of its statement into the front core when
  // it lacks them; what the core holds of the account is never written over.
  void EnsureSettlementSnap(const std::shared_ptr<const LmSettlementResult>& result) {
    const std::pair<int, std::string> day_user{result->trading_day, result->user_key};
    if (snap_taken_.count(day_user) || HoldsBackendRecords(result->user_key)) return;
    const std::string key = hwlib::future::AccountBase::MakeKey(result->user_key, 0, "CNY");
    if (result->settlement.empty()) {
      // The simulated broker's empty statement holds nothing to take: said once a day.
      snap_taken_.insert(day_user);
      logger_.With("fun", "EnsureSettlementSnap").With("trading_day", result->trading_day)
          .With("user_key", result->user_key).Info("empty statement, no backend records taken");
      return;
    }
    SettlementParser parser(md_, logger_);
    std::string err;
    if (!parser.InputSettlement(result->settlement, &err)) {
      logger_.With("fun", "InputSettlement").With("msg", err).Info("input settlement failed");
      // The day is not marked as taken here, so the next check parses the statement again.
      return;
    }
    auto parsed = parser.GetAccount();
    if (parsed) {
      const std::string user_key = result->user_key;
      front_->InputAccount(key, [parsed, user_key](std::shared_ptr<LmAccount> a) {
        *a = *parsed;
        // The assignment above replaces the whole record, so the identifying fields have to be set
        // after it. User key and currency repeat the parts the node key was made from.
        a->user_key = user_key;
        a->investor_id = user_key;
        a->currency = "CNY";
        a->is_real_account = true;
      }, true);
    }
    auto rows = parser.GetPositionLogs();
    for (auto& row : rows) {
      row.volume_today = row.volume;
      // Set before the positions are built, so that they are filed under the name by which
      // IsPositionMatched() and HoldsBackendRecords() look for the backend account's rows.
      row.user_key = result->user_key;
      row.investor_id = result->user_key;
    }
    for (const auto& position : PositionsFromRows(rows)) {
      // The lambda holds its own shared_ptr, so the position stays alive for as long as the front
      // core keeps the callback.
      front_->InputPosition(position->GetKey(), [position](std::shared_ptr<LmPosition> p) { *p = *position; }, true);
    }
    snap_taken_.insert(day_user);
  }

  // Called for INIT results only. The statement goes through the adjuster, then Decide() picks the
  // state, which is stored; a failure of the adjuster or the store goes to Failed(). Simulated
  // accounts skip the adjuster, having no statement text.
  void Reconcile(const BackendAccount& account, const std::shared_ptr<const LmSettlementResult>& result) {
    const int day = result->trading_day;
    const std::string& user_key = result->user_key;
    std::string err;
    const bool simulated = IsSimulatedBrokerAccount(*backend_, account);
    if (!simulated && !adjuster_->InputSettlement(result->settlement, user_key, &err)) {
      logger_.With("fun", "TrySettlementCheck").With("trading_day", day).With("user_key", user_key).With("msg", err)
          .Info("input settlement failed");
      Failed(day, user_key, err);
      return;
    }
    // Told when committed: a rerun finds nothing more to change.
    const std::string& changed = adjuster_->GetFindings().exercises_changed;
    // The adjuster is shared by all accounts, so its findings are read only when this call has
    // just run it for this account.
    if (!simulated && !changed.empty() && options_.alert) {
      options_.alert("结算单行权明细已更正: " + user_key + ", " + changed);
    }
    // Works on a copy because the result is shared and const; the stored one changes only through
    // UpdateResult().
    LmSettlementResult next = *result;
    next.state = Decide(account, user_key);
    // An unrecorded result leaves the statement INIT: the run fails and is retried like a
    // failed reconciliation, which a rerun repeats without a second effect.
    if (next.state != result->state && !results_->UpdateResult(next, &err)) {
      logger_.With("fun", "TrySettlementCheck").With("trading_day", day).With("user_key", user_key).With("msg", err)
          .Error("save settlement result failed");
      Failed(day, user_key, "保存对账结果失败, " + err);
      return;
    }
    // Clears the delay and the alerted flag together: a later failure on the same day starts again
    // at 10 seconds and raises a new alert.
    retries_.erase({day, user_key});
  }

  // The state after a successful reconciliation, by the trade mode of the account's group.
  SettlementState Decide(const BackendAccount& account, const std::string& user_key) {
    auto trader = users_->GetTrader(user_key);
    if (!LM_SOFT_ASSERT_TEXT(logger_, trader != nullptr, "trader")) return SettlementState::INIT;
    auto group = users_->GetGroup(trader->group_id);
    auto mode = group ? modes_->GetTradeMode(group) : nullptr;
    // Returning INIT equals the state Reconcile() started from, so nothing is written and the next
    // check reconciles the account again.
    if (!mode) return SettlementState::INIT;
    if (mode->mode == static_cast<int>(TradeMode::PROXY)) {
      return IsPositionMatched(account.id) ? SettlementState::SUCCESS : SettlementState::UNMATCHED;
    }
    // REAL, and groups that do not trade through the account: nothing more to balance.
    return SettlementState::SUCCESS;
  }

  // Moves an UNMATCHED result to SUCCESS once the lots agree; while they differ it leaves the
  // result untouched.
  void CheckPositionMatch(const std::shared_ptr<const LmSettlementResult>& result) {
    auto account = backend_->GetBackendAccount(result->user_key);
    if (!LM_SOFT_ASSERT_TEXT(logger_, account != nullptr, "ba")) return;
    if (!IsPositionMatched(account->id)) return;
    LmSettlementResult next = *result;
    next.state = SettlementState::SUCCESS;
    std::string err;
    // Still UNMATCHED in the store and the cache: the next check tries again.
    if (!results_->UpdateResult(next, &err)) {
      logger_.With("fun", "CheckPositionMatch").With("trading_day", result->trading_day)
          .With("user_key", result->user_key).With("msg", err).Error("save settlement result failed");
    }
  }

  bool RetryDue(int day, const std::string& user_key) const {
    auto it = retries_.find({day, user_key});
    return it == retries_.end() || options_.clock() >= it->second.next_ns;
  }

  // Schedules the next attempt and alerts on the first failure only, until a success clears the
  // entry. The delays run 10, 20, 40, 80, 160 and 320 seconds, then stay at 600, since the seventh
  // would be 640.
  void Failed(int day, const std::string& user_key, const std::string& err) {
    Retry& retry = retries_[{day, user_key}];
    // The failure count keeps growing, so the shift is capped: 10 seconds shifted by 10 is 10,240
    // seconds, which still fits in 64 bits of nanoseconds.
    const int shift = std::min(retry.failures, 10);
    retry.failures++;
    retry.next_ns = options_.clock() + std::min(kFirstRetryNs << shift, kLastRetryNs);
    if (retry.alerted) return;
    retry.alerted = true;
    if (options_.alert) options_.alert("结算单对账失败: " + user_key + ", " + err);
  }

  // Not owned and may be null; when given, it must outlive the manager, whose timer runs on it.
  boost::asio::io_context* io_;
  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<MdService> md_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<Backend> backend_;
  jotlog::Logger logger_;
  SettlementManagerOptions options_;
  std::shared_ptr<SettlementAdjust> adjuster_;
  std::shared_ptr<SettlementResult> results_;
  std::shared_ptr<hwlib::NodeDbView<hwlib::future::LoginContent>> login_view_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
  // User keys with an open statement query; the query's callback removes them.
  std::set<std::string> in_flight_;
  std::map<std::pair<int, std::string>, Retry> retries_;
  // Statements this run entered (or found empty): an all-zero statement is not entered again.
  std::set<std::pair<int, std::string>> snap_taken_;
};

}  // namespace

// Start() runs before the pointer is returned, so the first check, including any alert it raises,
// happens inside this call.
std::shared_ptr<SettlementManager> SettlementManager::Create(boost::asio::io_context* io, std::shared_ptr<DBAccess> db,
                                                             std::shared_ptr<MdService> md,
                                                             std::shared_ptr<FrontCore> front,
                                                             std::shared_ptr<UserGroupRole> users,
                                                             std::shared_ptr<TradeModeConfigManager> modes,
                                                             std::shared_ptr<Backend> backend, jotlog::Logger& logger,
                                                             SettlementManagerOptions options) {
  auto manager = std::make_shared<SettlementManagerImpl>(io, std::move(db), std::move(md), std::move(front),
                                                         std::move(users), std::move(modes), std::move(backend),
                                                         logger, std::move(options));
  manager->Start();
  return manager;
}

}  // namespace lm
