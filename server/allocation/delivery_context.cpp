/*
 * Holds the steps that delivery flows take alike: logging a changed record as JSON, building the
 * transfer that settles a delivery log, and entering a finished snapshot into the live front core.
 * Records are copied one by one on entry, so the flow's own objects and the core's stay separate.
 * Logging and building transfers need no front core; entering a snapshot without one does nothing.
 */
#include "allocation/delivery_context.h"

#include <cstdio>
#include <set>

#include "allocation/delivery_ratio.h"
#include "base/date_time.h"
#include "front_core/front_core.h"
#include "front_core/front_core_json.h"
#include "users/user_group_role.h"

namespace lm {

namespace {

std::string TransferDescription(const std::string& user_key, TransferTransactionType type, double amount,
                                const std::string& instrument_id) {
  char number[64];
  std::snprintf(number, sizeof number, "%f", amount);
  return user_key + "交割货款 : " + (type == TransferTransactionType::DELIVERYWITHDRAW ? " 出金 " : " 入金 ") + number +
         " " + instrument_id;
}

}  // namespace

DeliveryContext::DeliveryContext(std::shared_ptr<FrontCore> front_core, std::shared_ptr<UserGroupRole> user_group_role,
                                 std::shared_ptr<DBAccess> database, jotlog::Logger& parent)
    : front(std::move(front_core)),
      users(std::move(user_group_role)),
      db(std::move(database)),
      logger(parent.With("c3", "front_account_delivery_processor").Clone()) {}

template <class T>
void DeliveryContext::LoggerRawData(const std::shared_ptr<T>& record, const char* msg, const std::string& user_key,
                                    int day) {
  const std::string json = record ? ToFrontCoreJson(*record) : std::string("null");
  logger.With("fun", "LoggerRawData")
      .With("user_key", user_key)
      .With("trading_day", day)
      .With("raw_data", jotlog::JsonRawMessage<std::string>(json))
      .Info(msg);
}

// The template's body is visible only in this source file, so a new record type needs its own line
// here or callers elsewhere fail to link.
template void DeliveryContext::LoggerRawData(const std::shared_ptr<LmAccount>&, const char*, const std::string&, int);
template void DeliveryContext::LoggerRawData(const std::shared_ptr<LmDelivery>&, const char*, const std::string&, int);
template void DeliveryContext::LoggerRawData(const std::shared_ptr<LmTransfer>&, const char*, const std::string&, int);
template void DeliveryContext::LoggerRawData(const std::shared_ptr<LmPosition>&, const char*, const std::string&, int);

void DeliveryContext::UpdateMemoryDB(const FrontCoreSnap& snap,
                                     const std::vector<std::shared_ptr<LmPosition>>& removed) const {
  if (!front) return;
  std::set<std::string> entered;
  for (const auto& p : snap.positions) {
    // The callback owns this copy, so later changes to the snapshot's record cannot reach the core
    // through it.
    auto copy = std::make_shared<LmPosition>(*p);
    entered.insert(p->GetKey());
    front->InputPosition(
        p->GetKey(), [copy](std::shared_ptr<LmPosition> core) { *core = *copy; }, true);
  }
  for (const auto& p : removed) {
    // A key that is still in the snapshot wins: entering its emptied record afterwards would
    // overwrite the live lots.
    if (entered.count(p->GetKey())) continue;
    auto copy = std::make_shared<LmPosition>(*p);
    front->InputPosition(
        p->GetKey(), [copy](std::shared_ptr<LmPosition> core) { *core = *copy; }, true);
  }
  for (const auto& a : snap.accounts) {
    auto copy = std::make_shared<LmAccount>(*a);
    front->InputAccount(
        a->GetKey(), [copy](std::shared_ptr<LmAccount> core) { *core = *copy; }, true);
  }
}

std::shared_ptr<LmTransfer> MakeDeliveryTransfer(const Trader& trader, const LmDelivery& log, bool pays, int day) {
  auto t = std::make_shared<LmTransfer>();
  t->id = 0;
  t->date_time = hwlib::NowAsEpochNano();
  t->trading_day = day;
  t->trader_id = trader.id;
  t->operator_id = 1;
  t->transaction_type = pays ? TransferTransactionType::DELIVERYWITHDRAW : TransferTransactionType::DELIVERYDEPOSIT;
  // Rounded before it is described, so the text shows the amount that is booked. The sign is kept
  // as given; the direction is carried by the type alone.
  t->amount = RoundCents(log.amount);
  t->description = TransferDescription(trader.trader_name, t->transaction_type, t->amount, log.instrument_id);
  return t;
}

}  // namespace lm
