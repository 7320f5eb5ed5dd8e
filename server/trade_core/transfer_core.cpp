/*
 * Records administrators' deposits and withdrawals and carries them into the front core's funds. A
 * request is checked, inserted into the database, added to the list in memory and then applied to
 * the front core under its row id. On start in mode LM the stored rows are loaded, and those of
 * the current day that the core lacks are applied through the same last step. The row id ties the
 * two paths together, as it tells which transfers the core already holds.
 */
#include "trade_core/transfer_core.h"

#include <algorithm>
#include <cmath>

#include "base/date_time.h"
#include "db/db_access.h"
#include "db/db_where.h"
#include "db_tables/table_access.h"
#include "db_tables/table_ops.h"
#include "db_tables/trade_route_tables.h"
#include "db_tables/user_tables.h"
#include "foundation/soft_assert.h"
#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "jotlog/jotlog.h"
#include "model/model_future_command.h"
#include "trade_core/trade_core.h"
#include "users/user_group_role.h"

namespace lm {
namespace {

// The list in records_ mirrors the stored rows: Load fills it once, and Store adds a record only
// after its insert has succeeded.
class TransferCoreImpl : public TransferCore {
 public:
  TransferCoreImpl(std::shared_ptr<DBAccess> db, std::shared_ptr<UserGroupRole> users,
                   std::shared_ptr<FrontCore> front, jotlog::Logger& logger)
      : db_(std::move(db)),
        users_(std::move(users)),
        front_(std::move(front)),
        logger_(logger.With("c2", "transfer").Clone()) {}

  // Loads the stored records and applies the day's rest; false with err when they cannot be read.
  bool Load(std::string* err) {
    std::vector<TransferRecord> rows;
    if (!db::SelectChecked(*db_, Where(), &rows, err)) {
      logger_.With("fun", "Load").With("error", *err).Error("transfer records not read");
      return false;
    }
    for (auto& row : rows) records_.push_back(std::make_shared<TransferRecord>(std::move(row)));
    // Runs after the list is filled, because it picks the day's rows from there. In other states
    // the rows are listed but not applied.
    if (front_->GetStatus() == CoreStatus::TRADING) ApplyTheDaysRest();
    return true;
  }

  std::shared_ptr<TransferRecord> Deposit(std::shared_ptr<User> op, std::shared_ptr<Trader> trader, double amount,
                                          const std::string& description, std::string* error) override {
    if (!CheckRequest(op, trader, amount, error)) return nullptr;
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmAccount>(
        hwlib::future::AccountBase::MakeKey(trader->trader_name, 0, "CNY"));
    // A deposit may go to a trader who has no CNY account record yet; the check is then given
    // null, whereas Withdraw refuses that case.
    if (!KeepsFundsFinite(node ? node->content.get() : nullptr, true, amount, error)) return nullptr;
    return Store(*op, *trader, TransferTransactionType::DEPOSIT, amount, description, error);
  }

  std::shared_ptr<TransferRecord> Withdraw(std::shared_ptr<User> op, std::shared_ptr<Trader> trader, double amount,
                                           const std::string& description, std::string* error) override {
    if (!CheckRequest(op, trader, amount, error)) return nullptr;
    auto node = front_->GetDb()->GetReader(0)->GetNode<LmAccount>(
        hwlib::future::AccountBase::MakeKey(trader->trader_name, 0, "CNY"));
    if (!LM_SOFT_ASSERT_TEXT(logger_, node && node->content, "account != nullptr")) {
      SetError(error, "资金账户不存在, 出金失败");
      return nullptr;
    }
    const double available = node->content->available;
    // A request for the whole available balance, to the cent, takes all of it.
    if (std::llround(amount * 100) == std::llround(available * 100)) amount = available;
    if (amount > available) {
      SetError(error, "可取资金不足, 出金失败");
      return nullptr;
    }
    if (!KeepsFundsFinite(node->content.get(), false, amount, error)) return nullptr;
    return Store(*op, *trader, TransferTransactionType::WITHDRAW, amount, description, error);
  }

  std::shared_ptr<TransferRecord> SetCredit(std::shared_ptr<Trader>, double, const std::string&,
                                            std::string*) override {
    return nullptr;
  }

  // Hands out the live list, not a copy: a later deposit or withdrawal may grow it and invalidate
  // iterators a caller still holds.
  const Records& ListTransferRecord() override { return records_; }

 private:
  static void SetError(std::string* error, const char* text) {
    if (error) *error = text;
  }

  // Funds that stop being numbers are lost for good (stored as null, read back as nothing).
  static bool KeepsFundsFinite(const LmAccount* account, bool deposit, double amount, std::string* error) {
    if (TransferKeepsFundsFinite(account, deposit, amount)) return true;
    SetError(error, kFundsNotFinite);
    return false;
  }

  // Callers promise an operator, a trader and a positive amount; what breaks the promise is
  // refused here rather than stored or dereferenced.
  bool CheckRequest(const std::shared_ptr<User>& op, const std::shared_ptr<Trader>& trader, double amount,
                    std::string* error) {
    // The single & evaluates both checks, so a request lacking both parties trips both asserts.
    const bool parties = LM_SOFT_ASSERT_TEXT(logger_, trader, "trader != nullptr") &
                         LM_SOFT_ASSERT_TEXT(logger_, op, "user != nullptr");
    // Infinity is above 0, so the sign test alone would let it through.
    const bool valid_amount = LM_SOFT_ASSERT_TEXT(logger_, std::isfinite(amount) && amount > 0, "amount > 0");
    if (!parties) {
      SetError(error, "账户不存在");
      return false;
    }
    if (!valid_amount) {
      SetError(error, "出入金金额必须大于0");
      return false;
    }
    if (front_->GetStatus() != CoreStatus::TRADING) {
      SetError(error, "当前状态不能出入金");
      return false;
    }
    // Tested before anything is stored, so a request refused for a failed journal leaves no row
    // behind.
    if (jotlog::JournalFailed()) {
      SetError(error, kJournalFailedReason);
      return false;
    }
    return true;
  }

  // The restored state holds some of the day's stored transfers already, known by their ids:
  // the other rows of front accounts are applied, in id order. A backend account's rows are its
  // broker's (settlement uploads and statement rewrites replace them) and never enter the front
  // core here. A state from an older journal holds a count of the day's first rows instead.
  void ApplyTheDaysRest() {
    const int day = front_->GetTradingDay();
    const HeldTransfers held = front_->TransfersHeld();  // applying adds to the core's
    Records today;
    for (const auto& record : records_) {
      if (record->trading_day == day) today.push_back(record);
    }
    // Sorting by id matters for the older count, which stands for the first rows of the day in
    // this order.
    std::stable_sort(today.begin(), today.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    int64_t older = held.older_count;
    for (const auto& record : today) {
      auto trader = users_->GetTrader(record->trader_id);
      // A row whose trader is not found is passed over before the count and uses up none of it.
      if (!trader) continue;
      // With older_count 2 and rows 5, 6, 7 and 8, rows 5 and 6 are skipped by count; if the core
      // holds 7 by id, only 8 is applied. Rows of backend accounts use up the count too.
      if (older > 0) {
        --older;
        continue;
      }
      if (held.Holds(record->id) || trader->trader_type != TraderType::FRONT) continue;
      ApplyTransferRecord(*record);
    }
  }

  // The insert comes before the list and the front core: if it fails, neither has changed and the
  // caller gets the database's text. It also has to come first because the core is given the row's
  // id.
  std::shared_ptr<TransferRecord> Store(const User& op, const Trader& trader, TransferTransactionType type,
                                        double amount, const std::string& description, std::string* error) {
    auto record = std::make_shared<TransferRecord>();
    record->date_time = hwlib::NowAsEpochNano();
    record->trading_day = front_->GetTradingDay();
    record->trader_id = trader.id;
    record->operator_id = op.id;
    record->transaction_type = type;
    record->amount = amount;
    record->description = description;
    std::string err;
    if (!db_->Insert(*record, &err)) {
      if (error) *error = err;
      logger_.With("fun", "Store").With("trader_id", trader.id).With("error", err).Error("insert transfer failed");
      return nullptr;
    }
    // An id still at -1 would leave the transfer unrecognisable to the held check on the next
    // start.
    LM_SOFT_ASSERT_TEXT(logger_, record->id != -1, "record->id != -1");
    records_.push_back(record);
    ApplyTransferRecord(*record);
    return record;
  }

  // Shared by new transfers and the replay on start, so both reach the core in the same form. It
  // does no check for repeats itself; callers must pass a record the core does not hold.
  void ApplyTransferRecord(const TransferRecord& record) {
    auto trader = users_->GetTrader(record.trader_id);
    if (!trader) return;
    hwlib::future::TransferMoney money(trader->trader_name);
    money.account_id = trader->trader_name;
    money.currency = "CNY";
    money.amount = record.amount;
    // The amount is positive in both directions; this flag alone tells a withdrawal from a
    // deposit.
    money.is_deposit = record.transaction_type == TransferTransactionType::DEPOSIT;
    front_->InputTransfer(money, trader->id, record.id);
  }

  std::shared_ptr<DBAccess> db_;
  std::shared_ptr<UserGroupRole> users_;
  std::shared_ptr<FrontCore> front_;
  jotlog::Logger logger_;
  Records records_;
};

}  // namespace

std::shared_ptr<TransferCore> TransferCore::Create(std::shared_ptr<DBAccess> db, std::shared_ptr<UserGroupRole> users,
                                                   std::shared_ptr<FrontCore> front, SystemMode mode,
                                                   jotlog::Logger& logger, std::string* err) {
  auto core = std::make_shared<TransferCoreImpl>(std::move(db), std::move(users), std::move(front), logger);
  // Other modes return before Load, so their list starts empty and no stored row is applied.
  if (mode != SystemMode::LM) return core;
  std::string why;
  // A failed load gives up the whole object instead of returning one with an empty list.
  if (!core->Load(&why)) {
    if (err) *err = "转账记录读取失败: " + why;
    return nullptr;
  }
  return core;
}

}  // namespace lm
