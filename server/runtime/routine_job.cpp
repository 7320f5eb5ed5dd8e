#include "runtime/routine_job.h"

#include "foundation/soft_assert.h"
#include "front_core/front_core.h"
#include "front_core/front_core_db.h"
#include "users/user_group_role.h"

namespace lm {

RoutineJob::RoutineJob(std::shared_ptr<FrontCore> front_core, std::shared_ptr<UserGroupRole> users,
                       jotlog::Logger& logger)
    : front_core_(std::move(front_core)), users_(std::move(users)), logger_(logger.With("c2", "routine_job").Clone()) {}

void RoutineJob::EnsureEveryTraderHasSnap(bool front_only) {
  auto reader = front_core_->GetDb()->GetReader(0);
  for (const auto& [id, trader] : users_->GetTraderMap()) {
    if (!LM_SOFT_ASSERT_TEXT(logger_, trader != nullptr, "trader != nullptr")) continue;
    LM_SOFT_ASSERT_TEXT(logger_, !trader->trader_name.empty(), "!trader->trader_name.empty()");
    const bool backend = trader->trader_type == TraderType::BACKEND;
    if (front_only && backend) continue;
    const std::string key = hwlib::future::AccountBase::MakeKey(trader->trader_name, 0, "CNY");
    auto node = reader->GetNode<LmAccount>(key);
    if (node && node->content) continue;
    const std::string name = trader->trader_name;
    const long trader_id = trader->id;
    front_core_->InputAccount(
        key,
        [name, trader_id, backend](std::shared_ptr<LmAccount> account) {
          account->user_key = hwlib::NString(name);
          account->investor_id = hwlib::NString(name);
          account->currency = hwlib::NString("CNY");
          account->pre_balance = 0;
          account->lm_account_id = trader_id;
          account->is_real_account = backend;
        },
        backend);
  }
}

void RoutineJob::SetTradingDayChangeListener(const std::string& name, std::function<void()> listener) {
  day_listeners_[name] = std::move(listener);
}

}  // namespace lm
