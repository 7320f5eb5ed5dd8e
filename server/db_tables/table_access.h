/*
 * Keeps the DBAccess templates from being instantiated in each source file that includes this
 * header, leaving the linker to find the single compiled copy. A line here and the matching
 * instantiation in an access_<family>.cpp belong together: with only the line, uses of that record
 * can fail to link. A new table therefore needs its record header included above, a line in this
 * list and an instantiation in its family's file. Since the header pulls in the records of every
 * family, a change to one of them recompiles all its includers.
 */
#pragma once
// The record operations of DBAccess for every table of the schema, declared extern:
// each table family's are compiled once, in its access_<family>.cpp, instead of in
// every file that reads or writes the table.

#include "db/db_access.h"
#include "db_tables/key_relation_tables.h"
#include "db_tables/order_tables.h"
#include "db_tables/service_tables.h"
#include "db_tables/settlement_tables.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/trade_route_tables.h"
#include "db_tables/user_tables.h"

namespace lm {

LM_DB_ACCESS_TEMPLATES(extern, ProxyOrderKeyRelation);
LM_DB_ACCESS_TEMPLATES(extern, ProxyExecOrderKeyRelation);
LM_DB_ACCESS_TEMPLATES(extern, RealOrderKeyRelation);
LM_DB_ACCESS_TEMPLATES(extern, RealExecOrderKeyRelation);
LM_DB_ACCESS_TEMPLATES(extern, DbOrder);
LM_DB_ACCESS_TEMPLATES(extern, DbOrderLog);
LM_DB_ACCESS_TEMPLATES(extern, DbTrade);
LM_DB_ACCESS_TEMPLATES(extern, DbTradeLog);
LM_DB_ACCESS_TEMPLATES(extern, DbExecOrderLog);
LM_DB_ACCESS_TEMPLATES(extern, DbExecOrder);
LM_DB_ACCESS_TEMPLATES(extern, DbCloseLog);
LM_DB_ACCESS_TEMPLATES(extern, DbDeliveryLog);
LM_DB_ACCESS_TEMPLATES(extern, BackendAccount);
LM_DB_ACCESS_TEMPLATES(extern, RateConfig);
LM_DB_ACCESS_TEMPLATES(extern, TradeModeConfig);
LM_DB_ACCESS_TEMPLATES(extern, Message);
LM_DB_ACCESS_TEMPLATES(extern, Channel);
LM_DB_ACCESS_TEMPLATES(extern, RiskControlRule);
LM_DB_ACCESS_TEMPLATES(extern, DbExerciseStatement);
LM_DB_ACCESS_TEMPLATES(extern, AbnormalExerciseStatement);
LM_DB_ACCESS_TEMPLATES(extern, AbnormalTradeLog);
LM_DB_ACCESS_TEMPLATES(extern, PositionDetailInfo);
LM_DB_ACCESS_TEMPLATES(extern, DbSettlement);
LM_DB_ACCESS_TEMPLATES(extern, SysConfig);
LM_DB_ACCESS_TEMPLATES(extern, DbFrontCoreStatus);
LM_DB_ACCESS_TEMPLATES(extern, DbAccountSnap);
LM_DB_ACCESS_TEMPLATES(extern, DbPositionSnap);
// Needs a line of its own although it adds no columns to DbPositionSnap: templates are
// instantiated for each record type, and inheritance does not carry that over.
LM_DB_ACCESS_TEMPLATES(extern, DbPositionDeliveryDetail);
LM_DB_ACCESS_TEMPLATES(extern, DbInstrumentSnap);
LM_DB_ACCESS_TEMPLATES(extern, DbTag);
LM_DB_ACCESS_TEMPLATES(extern, DbLmMemo);
LM_DB_ACCESS_TEMPLATES(extern, TransferRecord);
LM_DB_ACCESS_TEMPLATES(extern, SelfTradeRule);
LM_DB_ACCESS_TEMPLATES(extern, DbRateLimit);
LM_DB_ACCESS_TEMPLATES(extern, Role);
LM_DB_ACCESS_TEMPLATES(extern, Group);
LM_DB_ACCESS_TEMPLATES(extern, User);
LM_DB_ACCESS_TEMPLATES(extern, Trader);
LM_DB_ACCESS_TEMPLATES(extern, UserLoginRecord);
LM_DB_ACCESS_TEMPLATES(extern, TraderLoginRecords);

}  // namespace lm
