/*
 * Turns core inputs into changes of one account record per user and currency. The constructor
 * hooks the handlers to the core; each one flags the snapshot as changed, completes the account
 * with InitAccount, applies its amounts and ends in RegulateAccount, which must see the final
 * amounts. Orders, exercise orders, transfers and adjustments go through the database's
 * ReplaceRecord, while a trade goes through edits_, shared with the other views. The trade handler
 * therefore depends on the trade and order views having run before it.
 */
#include "front_views/front_core_account_view.h"
#include "foundation/soft_assert.h"

#include <cmath>

#include "front_core/account_helpers.h"
#include "front_core/front_core.h"
#include "front_views/front_core_calculator.h"
#include "front_views/record_edits.h"
#include "front_views/view_util.h"
#include "market/md_service.h"

namespace lm {

using hwlib::future::Offset;
using namespace front_views_detail;

namespace {

// Commissions are summed to the cent so that 0.1 + 0.2 stays 0.3.
double RoundCent(double value) { return std::round(value * 100) / 100; }

}  // namespace

FrontCoreAccountView::FrontCoreAccountView(std::shared_ptr<FrontCoreInterface> core,
                                           std::shared_ptr<FrontCoreCalculator> calculator,
                                           std::shared_ptr<MdService> md, std::shared_ptr<FrontCoreDb> db,
                                           std::shared_ptr<RecordEdits> edits, std::atomic<bool>* snap_changed,
                                           jotlog::Logger& logger)
    : core_(core),
      calculator_(std::move(calculator)),
      md_(std::move(md)),
      db_(std::move(db)),
      edits_(std::move(edits)),
      snap_changed_(snap_changed),
      logger_(logger) {
  // Without a core nothing is registered. The callbacks capture this, so the core must not call
  // them once the view is gone; core_ is weak, so the view does not keep the core alive.
  if (!core) return;
  // exec_steps_ remembers how far each exercise order has come, so it is rebuilt from the database
  // at every status change.
  core->RegisterSetStatus([this](int, const CoreStatus&) { exec_steps_.Reload(*db_); });
  core->RegisterInputOrder([this](const std::shared_ptr<const LmOrder>& order) {
    if (IsTrading(core_)) InputOrder(order);
  });
  core->RegisterInputExecOrder([this](std::shared_ptr<const LmExecOrder> exec_order) {
    if (IsTrading(core_)) InputExecOrder(std::move(exec_order));
  });
  core->RegisterInputTrade([this](const std::shared_ptr<LmTrade>& trade) {
    if (IsTrading(core_)) InputTrade(trade);
  });
  core->RegisterInputTransfer(
      [this](const hwlib::future::TransferMoney& transfer, long id) { InputTransfer(transfer, id); });
  core->RegisterInputAdjustCommission(
      [this](const std::string& key, double amount) { InputAdjustCommission(key, amount); });
}

FrontCoreAccountView::~FrontCoreAccountView() = default;

void FrontCoreAccountView::InputOrder(const std::shared_ptr<const LmOrder>& order) {
  MarkChanged(snap_changed_);
  LM_SOFT_ASSERT(logger_, !order->user_key.empty());
  // The sign carries the direction: a new order for 10 gives +10, and one cancelled after 4 trades
  // gives -6. That is why ApplyFrozen gets the factor 1.0 in both cases.
  const int v = order->status == hwlib::future::OrderStatus::DEAD ? -order->volume_left : order->volume_orign;
  db_->ReplaceRecord<LmAccount>(AccountKey(order->UserKey()), [&](std::shared_ptr<LmAccount> account) {
    InitAccount(order->UserKey(), order->UserID(), order->lm_account_id, account);
    ApplyFrozen(account.get(), edits_->OrderFreeze(*calculator_, *md_, order, v, logger_), 1.0, logger_);
    RegulateAccount(account);
  });
}

void FrontCoreAccountView::InputExecOrder(std::shared_ptr<const LmExecOrder> exec_order) {
  MarkChanged(snap_changed_);
  LM_SOFT_ASSERT(logger_, !exec_order->user_key.empty());
  // Asked once per input and outside the record edit, because the answer depends on the steps
  // already seen. kNone leaves the frozen margin alone.
  const ExecStep step = exec_steps_.Next(*exec_order);
  db_->ReplaceRecord<LmAccount>(AccountKey(exec_order->UserKey()), [&](std::shared_ptr<LmAccount> account) {
    InitAccount(exec_order->UserKey(), exec_order->InvestorID(), exec_order->lm_account_id, account);
    if (step != ExecStep::kNone) {
      const int v = step == ExecStep::kFreeze ? exec_order->volume : -exec_order->volume;
      const double margin = calculator_->CalcExerciseCommission() +
                            calculator_->CalcOptionExerciseMargin(exec_order->UserKey(), exec_order->Symbol(),
                                                                  exec_order->hedge_flag, v);
      LM_SOFT_ASSERT(logger_, AddFinite(&account->frozen_margin, margin));
    }
    RegulateAccount(account);
  });
}

void FrontCoreAccountView::InputTrade(const std::shared_ptr<LmTrade>& trade) {
  MarkChanged(snap_changed_);
  LM_SOFT_ASSERT(logger_, !trade->user_key.empty());
  // The trade view completed the trade first; without it there is nothing to book.
  const auto& keys = edits_->KeysOf(*trade);
  // The amounts are read from the stored record, not from the argument. If the trade or its order
  // is absent, the account is only initialised and re-balanced.
  const std::shared_ptr<const LmTrade> stored = edits_->Get<LmTrade>(keys.trade);
  auto account = edits_->Edit<LmAccount>(keys.account);
  InitAccount(trade->UserKey(), trade->UserID(), trade->lm_account_id, account);
  // The order as the order view left it in this trade.
  auto order = stored ? edits_->Get<LmOrder>(keys.order) : nullptr;
  if (stored && order) {
    const LmTrade& t = *stored;
    // The factor -1.0 takes the released amounts off the frozen sums; the trade's real costs are
    // added separately below.
    ApplyFrozen(account.get(), edits_->TradeRelease(*calculator_, *md_, t, keys.trade, *order), -1.0, logger_);
    // A NaN or infinity let into the running sum would stay in it for good, so such a commission
    // is reported and left out.
    if (LM_SOFT_ASSERT(logger_, std::isfinite(t.commission))) {
      account->commission = RoundCent(account->commission + t.commission);
    }
    // The addition happens inside the asserted expression, so removing the assertion would also
    // remove the booking.
    LM_SOFT_ASSERT(logger_, AddFinite(&account->premium, t.premium));
    if (t.offset != Offset::OPEN) {
      LM_SOFT_ASSERT(logger_, AddFinite(&account->close_profit, t.close_profit_spec + t.close_profit_other));
    }
  }
  RegulateAccount(account);
}

void FrontCoreAccountView::InputTransfer(hwlib::future::TransferMoney transfer, long lm_account_id) {
  if (std::isnan(transfer.amount)) return;
  MarkChanged(snap_changed_);
  LM_SOFT_ASSERT(logger_, !transfer.user_key.empty());
  db_->ReplaceRecord<LmAccount>(
      hwlib::future::AccountBase::MakeKey(transfer.user_key, 0, transfer.currency),
      [&](std::shared_ptr<LmAccount> account) {
        // Leaves only the lambda, before InitAccount, so a real account's fields stay as they are.
        if (account->is_real_account) return;
        InitAccount(transfer.user_key, transfer.user_key, lm_account_id, account);
        // InitAccount names the CNY account; a transfer in another currency keeps its own.
        account->currency = transfer.currency;
        if (transfer.is_deposit) {
          account->deposit += transfer.amount;
        } else {
          account->withdraw += transfer.amount;
        }
        RegulateAccount(account);
      });
}

void FrontCoreAccountView::InputAdjustCommission(const std::string& account_key, double amount) {
  if (std::isnan(amount)) return;
  LM_SOFT_ASSERT(logger_, !account_key.empty());
  auto node = db_->GetReader(0)->GetNode<LmAccount>(account_key);
  // An unknown key is ignored: unlike a transfer, an adjustment does not create an account, and it
  // does not flag the snapshot either.
  if (!node || !node->content) return;
  MarkChanged(snap_changed_);
  db_->ReplaceRecord<LmAccount>(account_key, [&](std::shared_ptr<LmAccount> account) {
    if (account->is_real_account) return;
    account->adjust_commission += amount;
    RegulateAccount(account);
  });
}

}  // namespace lm
