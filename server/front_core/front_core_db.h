// The front core's node database: every front account's records, in this type order.
#pragma once

#include "front_core/lm_records.h"
#include "model/model_node_views.h"

namespace lm {

using FrontCoreDb = hwlib::NodeDb<LmAccount, LmPosition, LmOrder, LmTrade, LmExecOrder, LmNotice, LmBank,
                                  hwlib::future::TransferLog, LmCoreDay>;

}  // namespace lm

extern template class hwlib::NodeDb<lm::LmAccount, lm::LmPosition, lm::LmOrder, lm::LmTrade, lm::LmExecOrder,
                                    lm::LmNotice, lm::LmBank, hwlib::future::TransferLog, lm::LmCoreDay>;

// The views of the front core's own record types and the database's member templates
// for each record type: declared here (`kind` extern), compiled in front_core_db.cpp
// (`kind` empty).
#define LM_FRONT_CORE_DB_RECORDS(kind)                                \
  HWLIB_NODEDB_VIEWS(kind, lm::LmAccount);                            \
  HWLIB_NODEDB_VIEWS(kind, lm::LmPosition);                           \
  HWLIB_NODEDB_VIEWS(kind, lm::LmOrder);                              \
  HWLIB_NODEDB_VIEWS(kind, lm::LmTrade);                              \
  HWLIB_NODEDB_VIEWS(kind, lm::LmExecOrder);                          \
  HWLIB_NODEDB_VIEWS(kind, lm::LmNotice);                             \
  HWLIB_NODEDB_VIEWS(kind, lm::LmBank);                               \
  HWLIB_NODEDB_VIEWS(kind, lm::LmCoreDay);                            \
  HWLIB_NODEDB_RECORD(kind, lm::FrontCoreDb, lm::LmAccount);          \
  HWLIB_NODEDB_RECORD(kind, lm::FrontCoreDb, lm::LmPosition);         \
  HWLIB_NODEDB_RECORD(kind, lm::FrontCoreDb, lm::LmOrder);            \
  HWLIB_NODEDB_RECORD(kind, lm::FrontCoreDb, lm::LmTrade);            \
  HWLIB_NODEDB_RECORD(kind, lm::FrontCoreDb, lm::LmExecOrder);        \
  HWLIB_NODEDB_RECORD(kind, lm::FrontCoreDb, lm::LmNotice);           \
  HWLIB_NODEDB_RECORD(kind, lm::FrontCoreDb, lm::LmBank);             \
  HWLIB_NODEDB_RECORD(kind, lm::FrontCoreDb, hwlib::future::TransferLog); \
  HWLIB_NODEDB_RECORD(kind, lm::FrontCoreDb, lm::LmCoreDay)

LM_FRONT_CORE_DB_RECORDS(extern);
