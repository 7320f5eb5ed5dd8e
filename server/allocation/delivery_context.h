// What both delivery flows (the division of an uploaded settlement and the administrator's
// adjustment) work with: the live front core their results enter, the users, the database, the
// processor's logger, and the steps they take alike.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "front_core/front_core_snap.h"
#include "front_core/lm_records.h"
#include "jotlog/jotlog.h"

namespace lm {

class DBAccess;
class FrontCore;
class UserGroupRole;
struct Trader;

struct DeliveryContext {
  // Clones logger with "c3":"front_account_delivery_processor".
  DeliveryContext(std::shared_ptr<FrontCore> front, std::shared_ptr<UserGroupRole> users, std::shared_ptr<DBAccess> db,
                  jotlog::Logger& logger);

  std::shared_ptr<FrontCore> front;  // may be null: nothing is entered then
  std::shared_ptr<UserGroupRole> users;
  std::shared_ptr<DBAccess> db;
  jotlog::Logger logger;

  // One info line with the record's JSON (null for no record) as "raw_data": every record a
  // flow creates or changes is written so. T: LmAccount, LmDelivery, LmTransfer or LmPosition.
  template <class T>
  void LoggerRawData(const std::shared_ptr<T>& record, const char* msg, const std::string& user_key, int day);

  // Enters snap's positions and accounts into the front core as stored records. The positions
  // the delivery emptied (removed, already out of snap) are entered too, without lots, so that
  // the next day, which opens from the front core, does not carry delivered lots.
  void UpdateMemoryDB(const FrontCoreSnap& snap, const std::vector<std::shared_ptr<LmPosition>>& removed) const;
};

// The transfer that pays (DELIVERYWITHDRAW) or refunds (DELIVERYDEPOSIT) a delivery log of
// trader on day; its amount is the log's rounded to cents.
std::shared_ptr<LmTransfer> MakeDeliveryTransfer(const Trader& trader, const LmDelivery& log, bool pays, int day);

namespace delivery {

using Delivery = std::shared_ptr<LmDelivery>;
using Transfer = std::shared_ptr<LmTransfer>;
using Position = std::shared_ptr<LmPosition>;
using Account = std::shared_ptr<LmAccount>;
// A snapshot's records grouped by user key.
template <class T>
using ByUser = std::map<std::string, std::vector<T>>;

}  // namespace delivery
}  // namespace lm
