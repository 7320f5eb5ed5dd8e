// Division of a backend account's physical delivery among the front accounts trading through
// it, on their SETTLE snapshot of one day, in two flows over one DeliveryContext: by ratio after
// a settlement upload (FrontAccountDeliveryProcessor), or by an administrator's balanced
// adjustment schema (DeliverySchemaAdjustment). One object serves one request, on the main
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db_tables/order_tables.h"
#include "jotlog/jotlog.h"
#include "model/model_enum.h"

namespace lm {

class Backend;
class DBAccess;
class FrontCore;
class MdService;
class TradeModeConfigManager;
class UserGroupRole;
struct AbnormalOrder;
struct FrontCoreSnap;
struct Trader;

// One line of an adjustment schema: lots moved to (positive) or from (negative) a front account.
struct AdjustDeliverySchema {
  std::string user_key;
  int64_t adjust_volume = 0;
};

// Body of "/v1/delivery-adjust": one backend account's delivery of one instrument and side.
struct AdjustFrontTraderDeliverySchema {
  std::string backend_user_key;
  int32_t delivery_trading_day = 0;
  std::string exchange_id;
  std::string instrument_id;
  hwlib::future::Direction direction = hwlib::future::Direction::INVALID;
  std::vector<AdjustDeliverySchema> adjust_schema;
};

// The division of an uploaded settlement's deliveries by ratio.
class FrontAccountDeliveryProcessor {
 public:
  using AbnormalOrders = std::map<int64_t, std::shared_ptr<AbnormalOrder>>;
  using Traders = std::vector<std::shared_ptr<Trader>>;

  // trading_day and backend_user_key name the uploaded settlement. logger is cloned.
  static std::unique_ptr<FrontAccountDeliveryProcessor> Create(int trading_day, std::string backend_user_key,
                                                               std::shared_ptr<FrontCore> front,
                                                               std::shared_ptr<UserGroupRole> users,
                                                               std::shared_ptr<DBAccess> db, jotlog::Logger& logger);
  virtual ~FrontAccountDeliveryProcessor() = default;

  // False with "交割合约存在异常订单未处理，无法自动调整交割" when an abnormal order has the
  // instrument and direction of one of the backend account's deliveries in snap (the snapshot
  // loaded for the upload; grouped here, so the check needs no earlier call).
  virtual bool CheckAutoAdjustDeliverySchema(const std::shared_ptr<FrontCoreSnap>& snap, const AbnormalOrders& abnormal,
                                             std::string* err) = 0;
  // Divides the backend account's deliveries of snap among the positions of its front
  // accounts and rewrites their deliveries, delivery transfers, positions and accounts in
  // snap. traders: the front traders followed by the backend trader, as loaded. Only this
  // run's deliveries count: a repeated upload of the day first takes back what the earlier
  // one gave the front accounts. Refused with "非当日结算数据, 请使用交割调整" unless the
  // front core is SETTLED on the uploaded day. Writes neither the database nor the front
  // core: call SaveSettlementSnap next.
  virtual bool InputSettlementSnap(const std::shared_ptr<FrontCoreSnap>& snap, const Traders& traders,
                                   std::string* err) = 0;
  // Stores the front traders' rewritten snapshot (accounts, positions, transfers, deliveries)
  // in one transaction, then enters its positions and accounts into the front core.
  virtual bool SaveSettlementSnap(std::string* err) = 0;
};

// The administrator's adjustment of a delivery between front accounts of one backend account,
// and the default schema it starts from.
class DeliverySchemaAdjustment {
 public:
  using Traders = std::vector<std::shared_ptr<Trader>>;

  // backend is the registry that maps a backend trader to its BackendAccount id (trade modes
  // name that id); md tells delisted instruments. logger is cloned.
  static std::unique_ptr<DeliverySchemaAdjustment> Create(std::shared_ptr<FrontCore> front,
                                                          std::shared_ptr<UserGroupRole> users,
                                                          std::shared_ptr<DBAccess> db, std::shared_ptr<MdService> md,
                                                          std::shared_ptr<TradeModeConfigManager> modes,
                                                          std::shared_ptr<Backend> backend, jotlog::Logger& logger);
  virtual ~DeliverySchemaAdjustment() = default;

  // The stored delivery logs of the past year up to the front core's day, one merged row per
  // account on its group's backend delivery day. False with the database's text.
  virtual bool GenerateDeliverySchema(std::vector<DbDeliveryLog>* rows, std::string* err) = 0;
  // The schema's lines are balanced, name existing front accounts of the backend account.
  virtual bool IsDeliverySchemaValid(const AdjustFrontTraderDeliverySchema& schema, std::string* err) = 0;
  // Applies the schema to snap, the SETTLE snapshot of trading_day of the backend account's
  // front traders. Writes neither the database nor the front core.
  virtual bool InputAdjustDeliverySchema(int trading_day, const AdjustFrontTraderDeliverySchema& schema,
                                         const std::shared_ptr<FrontCoreSnap>& snap, std::string* err) = 0;
  // The whole adjustment: checks, applies the schema to the delivery day's snapshot and, when
  // the front core is on a later day, to that day's too; saves both in one transaction, then
  // enters the front core's day into it. traders: the backend account's front traders.
  virtual bool ApplyDeliverySchema(const AdjustFrontTraderDeliverySchema& schema, const Traders& traders,
                                   std::string* err) = 0;
};

}  // namespace lm
