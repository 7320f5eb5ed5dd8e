/*
 * Keeps the lots a backend account holds back from its front accounts, as one record per user and
 * symbol in memory, mirrored in database rows. Create loads the rows and then watches the trading
 * client's logins. The first complete login of an account without records seeds it from the
 * broker's positions and zeroes the lots of the front members in its group. Changes go through
 * Replace, which touches memory and marks the key, and reach the database at the next Commit, so a
 * caller can undo a step by putting the earlier record back.
 */
#include "allocation/position_lot_book.h"

#include <charconv>
#include <map>
#include <set>

#include "allocation/position_lots.h"
#include "base/date_time.h"
#include "db/db_access.h"
#include "db_tables/table_ops.h"
#include "foundation/key_prefix.h"
#include "front_core/front_core.h"
#include "market/backend.h"
#include "trading_client/jr_api.h"
#include "trading_client/trading_node_db.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

using hwlib::future::SubPosition;

// Symbol of a marker record that carries no lots. It gives an account whose broker holds no
// positions a record too, so that Inited is true for it.
constexpr const char* kInitFlag = "init_flag";

// One detail made of a whole sub-position, replacing one of the same key.
void ConvertSubposToDetail(const SubPosition& sub, PositionDetailInfo* info, int32_t day) {
  // Earlier and today's lots merge into one detail opened on the given day, with no trade id: 3
  // long lots from earlier days at 70000 become a single entry of 3 at 70000. The key is hedge,
  // direction and day, so seeding the same side twice on one day replaces the entry instead of
  // adding to it.
  auto d = std::make_shared<PositionDetails>();
  d->open_trading_day = day;
  d->open_datetime = hwlib::NowAsEpochNano();
  d->open_price = sub.open_price;
  d->volume = sub.Volume();
  d->direction = sub.direction;
  d->hedge = sub.hedge_type;
  info->position_details[lots::GetDetailKey(d->hedge, d->direction, day)] = d;
}

// Must be owned by a shared_ptr before Init runs, because Init calls shared_from_this; that is why
// the watch is not set up in the constructor.
class LotBook : public PositionLotBook, public std::enable_shared_from_this<LotBook> {
 public:
  LotBook(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users,
          std::shared_ptr<Backend> backend, std::shared_ptr<TradeModeConfigManager> modes,
          std::shared_ptr<lots::FrontSnapRows> rows, jotlog::Logger& logger)
      : db_(std::move(db)),
        front_(std::move(front)),
        users_(std::move(users)),
        backend_(std::move(backend)),
        modes_(std::move(modes)),
        rows_(std::move(rows)),
        logger_(logger.With("c2", "position_divider").Clone()) {}

  bool Load(std::string* err) {
    std::vector<PositionDetailInfo> rows;
    if (!db::SelectChecked(*db_, Where(), &rows, err)) return false;
    for (auto& row : rows) {
      auto record = std::make_shared<PositionDetailInfo>(std::move(row));
      records_[lots::RecordKey(record->user_key, record->symbol)] = record;
    }
    return true;
  }

  // The seeding watch on the trading client's login records.
  void Init() {
    auto api = backend_ ? backend_->Api() : nullptr;
    // Without a trading client nothing is seeded, but the loaded records can still be read and
    // changed.
    if (!api) return;
    client_db_ = api->GetNodeDb();
    login_view_ = client_db_->GetReader(0)->CreateView<hwlib::future::LoginContent>(nullptr, nullptr);
    // The book owns the view and the view holds this callback, so a strong pointer here would be a
    // cycle that keeps both alive.
    std::weak_ptr<LotBook> weak = shared_from_this();
    login_view_->AfterCommit(std::to_string(reinterpret_cast<uintptr_t>(this)), [weak](const auto& node, bool) {
      auto self = weak.lock();
      if (self && node && node->content) self->OnLogin(*node->content);
    });
  }

  bool Inited(const std::string& user_key) const override {
    bool found = false;
    // Any record counts, not just the marker. The name is compared again because sharing a key
    // prefix alone does not make a record this user's.
    ForEachWithPrefix(records_, UserKeyPrefix(user_key), [&](const auto& record) {
      found = found || record->user_key == user_key;
    });
    return found;
  }

  std::shared_ptr<PositionDetailInfo> Record(const std::string& user_key, const std::string& symbol) const override {
    auto it = records_.find(lots::RecordKey(user_key, symbol));
    return it == records_.end() ? nullptr : it->second;
  }

  void Replace(const std::string& user_key, const std::string& symbol,
               std::shared_ptr<PositionDetailInfo> record) override {
    const std::string key = lots::RecordKey(user_key, symbol);
    if (record) {
      records_[key] = std::move(record);
    } else {
      records_.erase(key);
    }
    // An erased key is marked as well; Commit finds no record for it and drops it without touching
    // the database.
    dirty_.insert(key);
  }

  bool Commit(std::string* err) override {
    bool ok = true;
    std::set<std::string> retry;
    for (const auto& key : dirty_) {
      auto it = records_.find(key);
      if (it == records_.end()) continue;  // a record taken back before it had a row
      PositionDetailInfo& record = *it->second;
      std::string step_err;
      // A negative id means the record has no row yet.
      const bool inserting = record.id < 0;
      const bool done = inserting ? db_->Insert(record, &step_err) : db_->Update(record, &step_err);
      if (done) continue;
      // A failed insert stays marked, so the next Commit tries it again, unless the record has
      // been erased by then. A failed update is not kept; it is written again once Replace marks
      // its key.
      if (inserting) retry.insert(key);
      // The first error is the one reported; the remaining keys are still attempted.
      if (ok && err) *err = step_err;
      ok = false;
    }
    dirty_ = std::move(retry);
    return ok;
  }

  std::vector<std::shared_ptr<PositionDetailParam>> GetDetailFromPositionInfo(
      const std::string& user_key) const override {
    std::vector<std::shared_ptr<PositionDetailParam>> out;
    ForEachWithPrefix(records_, UserKeyPrefix(user_key), [&](const auto& record) {
      if (record->user_key != user_key) return;
      for (const auto& [key, d] : record->position_details) {
        // A detail emptied by moves stays in its record with volume 0 and is left out here.
        if (d && d->volume != 0) out.push_back(lots::GetParamFromPosInfo(*d, record->symbol, record->user_key));
      }
    });
    return out;
  }

  bool DeleteTrader(const std::string& user_key, std::string* err) override {
    // Removes the rows alone. The records in memory stay, so the account still counts as seeded
    // until a new book loads.
    return db_->Delete<PositionDetailInfo>(Where::Eq("user_key", user_key), err);
  }

 private:
  void OnLogin(const hwlib::future::LoginContent& login) {
    // Without a trading day there is no day to open the lots on, nor front positions to clear.
    if (!login.login_flag_a || front_->GetStatus() == CoreStatus::NOT_INITED) return;
    const std::string key = login.UserKey();
    long id = 0;
    // The whole key must be a number: "12x" parses as 12 but stops at the x and is refused.
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (ec != std::errc() || end != key.data() + key.size()) {
      // A login record can be committed many times, so each bad key is warned about once.
      if (warned_keys_.insert(key).second) {
        logger_.With("fun", "Init").With("user_key", key).Warning("login user key is no backend account id");
      }
      return;
    }
    auto account = backend_->GetBackendAccount(id);
    auto trader = account ? users_->GetTrader(account->user_name) : nullptr;
    if (!trader || !lots::IsProxy(*users_, modes_.get(), trader->group_id) || Inited(trader->trader_name)) return;
    // One order under this login is enough to put seeding off; as no record is made, a later login
    // commit checks again.
    if (!lots::RecordsOf<hwlib::future::Order>(*client_db_->GetReader(0), key).empty()) return;
    CreateSnap(key, trader);
    logger_.With("init_user_key", key).Info("Position_Divider_Init");
    std::string err;
    if (!Commit(&err)) logger_.With("init_user_key", key).With("error", err).Error("Position_Divider_Init failed");
  }

  void CreateSnap(const std::string& login_key, const std::shared_ptr<Trader>& trader) {
    const std::string& name = trader->trader_name;
    auto marker = std::make_shared<PositionDetailInfo>();
    // Work on a copy, since a stored version may be held by others and must not change.
    if (auto old = Record(name, kInitFlag)) marker = lots::CopyRecord(*old);
    marker->user_key = name;
    marker->symbol = kInitFlag;
    Replace(name, kInitFlag, marker);

    const int32_t day = front_->GetTradingDay();
    bool any = false;
    for (const auto& broker : lots::RecordsOf<hwlib::future::Position>(*client_db_->GetReader(0), login_key)) {
      const auto& position = *broker;
      const std::string symbol = position.Symbol();
      auto old = Record(name, symbol);
      auto record = old ? lots::CopyRecord(*old) : std::make_shared<PositionDetailInfo>();
      record->user_key = name;
      record->symbol = symbol;
      for (const SubPosition* sub : {&position.subpos_long_other, &position.subpos_long_spec,
                                     &position.subpos_short_other, &position.subpos_short_spec}) {
        // Empty sides get no detail, so a position with 5 long and 2 short lots yields two.
        if (sub->Volume() > 0) ConvertSubposToDetail(*sub, record.get(), day);
      }
      Replace(name, symbol, record);
      any = true;
    }
    // Clearing once does what clearing per broker position would.
    if (!any) return;
    auto group = users_->GetGroup(trader->group_id);
    if (!group) return;
    for (const auto& [id, member] : users_->GetChildTraders(group)) {
      // The backend's lots were just recorded as its own; what the front members hold is cleared
      // so the same lots are not counted twice.
      if (!member || member->trader_type == TraderType::BACKEND) continue;
      for (const auto& position : lots::RecordsOf<LmPosition>(*front_->GetDb()->GetReader(0), member->trader_name)) {
        ClearFrontPosition(member->trader_name, position->Symbol());
      }
    }
  }

  // The front position's lots go to zero through the front core, journaled, margins following,
  // and into the day's rows that a restart loads, like a move's.
  void ClearFrontPosition(const std::string& user_key, const std::string& symbol) {
    const std::string key = hwlib::future::PositionBase::MakeKey(user_key, 0, symbol);
    front_->InputPosition(
        key,
        [](std::shared_ptr<LmPosition> position) {
          // Only the counters are reset. The list of single lots stays, so a position of 2 lots
          // ends with volume 0 and its one list entry still there.
          for (SubPosition* sub : {&position->subpos_long_spec, &position->subpos_long_other,
                                   &position->subpos_short_spec, &position->subpos_short_other}) {
            sub->volume_yesterday = sub->volume_today = sub->volume_his = sub->volume_comb = sub->volume_today_frozen =
                sub->volume_his_frozen = 0;
          }
        },
        false);
    std::string err;
    // Comes after the input so that the rewritten rows show the zeroed position. A failure is
    // logged and the position in memory stays cleared.
    if (!rows_->RewriteSnaps(key, user_key, &err)) {
      logger_.With("fun", "ClearFrontPosition").With("key", key).With("error", err).Error("snapshot rewrite failed");
    }
  }

  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<FrontCore> front_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<TradeModeConfigManager> modes_;
  std::shared_ptr<lots::FrontSnapRows> rows_;
  jotlog::Logger logger_;
  // Records by lots::RecordKey; a stored version is never changed, only replaced.
  std::map<std::string, std::shared_ptr<PositionDetailInfo>> records_;
  // Record keys changed since the last Commit, plus inserts that failed in it.
  std::set<std::string> dirty_;
  std::shared_ptr<hwlib::TradingNodeDb> client_db_;
  std::shared_ptr<hwlib::NodeDbView<hwlib::future::LoginContent>> login_view_;
  std::set<std::string> warned_keys_;
};

}  // namespace

std::shared_ptr<PositionLotBook> PositionLotBook::Create(std::shared_ptr<DBAccess> db, std::shared_ptr<FrontCore> front,
                                                         std::shared_ptr<UserGroupRole> users,
                                                         std::shared_ptr<Backend> backend,
                                                         std::shared_ptr<TradeModeConfigManager> modes,
                                                         std::shared_ptr<lots::FrontSnapRows> rows,
                                                         jotlog::Logger& logger, std::string* err) {
  auto book = std::make_shared<LotBook>(std::move(db), std::move(front), std::move(users), std::move(backend),
                                        std::move(modes), std::move(rows), logger);
  // Loading comes before the watch: otherwise a login could find no records for an account that
  // has rows and seed it again.
  if (!book->Load(err)) return nullptr;
  book->Init();
  return book;
}

}  // namespace lm
