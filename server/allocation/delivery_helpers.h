// The pieces of the delivery allocation that do not depend on its flow: record keys and the
// position order used when a snapshot is grouped by account, the lot and money arithmetic on
// sub-positions, the account recalculation, the checks of an administrator's schema, the
// window of past deliveries, the delisting test and the write into the front core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/db_where.h"
#include "front_core/front_core_snap.h"
#include "front_core/lm_records.h"
#include "model/model_future.h"

namespace lm {

class Backend;
class FrontCore;
class MdService;
class TradeModeConfigManager;
class UserGroupRole;
struct AdjustFrontTraderDeliverySchema;
struct DbPositionSnap;
struct Trader;

namespace delivery {

// Grouping keys: the record's user key; a transfer's is its trader's name (empty when the
// trader is unknown).
std::string DeliveryKey(const std::shared_ptr<LmDelivery>& delivery);
std::string AccountKey(const std::shared_ptr<LmAccount>& account);
std::string PositionKey(const std::shared_ptr<LmPosition>& position);
std::string TransferKey(UserGroupRole& users, const std::shared_ptr<LmTransfer>& transfer);

// The order of an account's positions: instrument id, then the decimal texts of the long and
// the short contracts, compared as bytes ("10" before "9").
std::string PositionOrderKey(const LmPosition& position);
bool PositionBefore(const std::shared_ptr<LmPosition>& a, const std::shared_ptr<LmPosition>& b);

// The two sub-positions of a delivery's side (BUY: long, else short), speculation first.
std::pair<hwlib::future::SubPosition*, hwlib::future::SubPosition*> Sides(LmPosition& position,
                                                                        hwlib::future::Direction direction);
// The contracts of the position on that side.
int64_t SideVolume(const LmPosition& position, hwlib::future::Direction direction);

// Takes *rest contracts out of sub, today's first; *rest keeps what sub could not give. A
// negative count of lots in sub gives none.
void AdjustVolume(hwlib::future::SubPosition& sub, int64_t* rest);
// Scales float profit, position profit and margin by the contracts left over before (cents).
// before 0 changes nothing.
void RegulateSubPosition(hwlib::future::SubPosition& sub, int64_t before);
// Prices and money of sub from the archived row its contracts came from (row volume not 0).
void UpdatePositionAttributes(hwlib::future::SubPosition& sub, const DbPositionSnap& row);

// Rewrites the first account from the given deliveries, transfers and positions: deposits
// (DEPOSIT and DELIVERYDEPOSIT) and withdrawals added, delivery totals added, close profit
// less the delivery commission, position and float profit replaced by the positions' sums,
// then the account equation. Only the records of this run are to be passed: what the account
// already holds is not taken out. False when accounts is empty.
bool RecalculateAccountDetail(const std::vector<std::shared_ptr<LmAccount>>& accounts,
                              const std::vector<std::shared_ptr<LmDelivery>>& deliveries,
                              const std::vector<std::shared_ptr<LmTransfer>>& transfers,
                              const std::vector<std::shared_ptr<LmPosition>>& positions);

// The checks of an administrator's schema: at least one line, every account an existing
// front trader of the backend account, lots given equal to lots taken, neither side empty.
// False with the schema's refusal text.
bool IsDeliverySchemaValid(const AdjustFrontTraderDeliverySchema& schema, UserGroupRole& users,
                           TradeModeConfigManager& modes, Backend& backend, std::string* err);

// The same month and day a year before (29 February: the 28th).
int GetLastYearTradingDay(int day);
// trading_day from a year before today up to today, both included (bound values).
Where GenerateQueryWhere(int today);

// True when the market data does not list the instrument (or only made it up from its name).
bool IsInstrumentDelist(MdService& md, const std::string& instrument);

// Enters every position, then every account of snap into the front core as stored records
// (skip: no views run).
void UpdateMemoryDB(FrontCore& front, const FrontCoreSnap& snap);

// Money rounded to cents, halves away from zero.
double Round(double x);

}  // namespace delivery
}  // namespace lm
