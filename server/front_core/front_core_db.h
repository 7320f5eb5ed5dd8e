// The front core's node database: every front account's records, in this type order.
#pragma once

#include "front_core/lm_records.h"
#include "model/model_future.h"
#include "nodedb/node_db.h"

namespace lm {

using FrontCoreDb = hwlib::NodeDb<LmAccount, LmPosition, LmOrder, LmTrade, LmExecOrder, LmNotice, LmBank,
                                  hwlib::future::TransferLog>;

}  // namespace lm

extern template class hwlib::NodeDb<lm::LmAccount, lm::LmPosition, lm::LmOrder, lm::LmTrade, lm::LmExecOrder,
                                    lm::LmNotice, lm::LmBank, hwlib::future::TransferLog>;
