#pragma once
// What the writers put into the own columns of the order, trade, close-log
// and position rows, beyond the fields copied from the front records.

#include <set>
#include <string>
#include <vector>

#include "db_tables/order_tables.h"
#include "db_tables/snapshot_tables.h"
#include "db_tables/weights.h"

namespace lm {

namespace db {

// Stamps an order row with its day and time and fills its weights and traded
// volume from volume_multiple, volume_orign and volume_left.
void FillOrderRow(DbOrder& row, int trading_day, long timestamp);

// Stamps a trade row and fills its weight from volume and volume_multiple.
void FillTradeRow(DbTrade& row, int trading_day, long timestamp);

// Stamps an exercise-order row.
void FillExecOrderRow(DbExecOrderLog& row, int trading_day, long timestamp);

// Fills the derived columns of a position row (volume, weights, net figures).
void FillPositionRow(DbPositionSnap& row);

// One "CloseLog" row for one closed lot of a closing trade.
DbCloseLog ConvertDbCloseLog(int trading_day, long timestamp, const DbTrade& trade,
                             const hwlib::future::CloseLog& entry);

// The "CloseLog" rows of a closing trade, one per entry in the given order,
// each carrying tags. A trade whose offset is ANY fails with "开平标志无效",
// an opening trade with "开仓没有平仓记录"; both produce no row. A closing
// trade without entries succeeds with no row.
bool BuildCloseLogRows(int trading_day, long timestamp, const DbTrade& trade,
                       const std::vector<hwlib::future::CloseLog>& entries,
                       const std::set<std::string>& tags, std::vector<DbCloseLog>* rows,
                       std::string* err);

}  // namespace db

}  // namespace lm
