// Replaying divided trades and exercise statements onto one account's day snapshot: the share
// cut out of a source record, then its effect on the positions (by instrument id) and the
// account. The caller owns the snapshot objects and loads and stores them.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db_tables/order_tables.h"
#include "db_tables/service_tables.h"
#include "db_tables/user_tables.h"
#include "front_core/lm_records.h"
#include "jotlog/jotlog.h"
#include "model/model_future.h"
#include "model/model_md.h"

namespace lm {

class MdService;

using PositionMap = std::unordered_map<std::string, std::shared_ptr<LmPosition>>;

// Money to cents, halves away from zero.
double Round(double x);
// Takes n lots off sub, today's first; a negative n adds its magnitude to today's lots.
void AdjustVolume(hwlib::future::SubPosition& sub, int n);

// The share of n lots of source for user_key (commission in proportion, unrounded).
DbTrade GenerateTrade(const std::string& user_key, int n, const DbTrade& source, const Trader& trader);
DbExerciseStatement GenerateExecStatement(const std::string& user_key, int n, const DbExerciseStatement& source);

// The sub-position of direction letter "B"/"S" and hedge letter "S"/"H"; null otherwise.
hwlib::future::SubPosition* GetSubPosition(LmPosition& position, const std::string& direction,
                                           const std::string& hedge);

// "SB"-style availability key letters of a record.
std::string DirectionLetter(hwlib::future::Direction direction);
std::string HedgeLetter(bool speculation);

void UpdatePositionSnapFromTrade(const DbTrade& trade, const hwlib::md::Instrument& ins, LmPosition& position,
                                 jotlog::Logger& logger);
std::shared_ptr<LmPosition> GeneratePositionByTrade(const DbTrade& trade, const hwlib::md::Instrument& ins,
                                                    const Trader& trader, jotlog::Logger& logger);
void UpdatePositionByExerciseStatement(LmPosition& position, const DbExerciseStatement& statement);
void UpdateAccountSnapByPotionSnaps(const std::vector<std::shared_ptr<LmPosition>>& positions, LmAccount& account);

// Replays trades in order, then recomputes the account. Every instrument must be known to md:
// otherwise false with "合约:" + id + "不存在" before anything changes.
bool UpdateSnapsFromTrades(const std::vector<DbTrade>& trades, MdService& md, const Trader& trader,
                           const std::shared_ptr<LmAccount>& account, PositionMap& positions, jotlog::Logger& logger,
                           std::string* err);
// Replays exercise statements in order, then recomputes the account; a statement without a
// position is logged and ends the replay without the recomputation.
void UpdateSnapsFromExecStatement(const std::vector<DbExerciseStatement>& statements,
                                  const std::shared_ptr<LmAccount>& account, PositionMap& positions,
                                  jotlog::Logger& logger);

}  // namespace lm
