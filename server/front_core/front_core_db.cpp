/*
 * Compiles the database's templates once, where other sources see them declared extern.
 */
#include "front_core/front_core_db.h"

template class hwlib::NodeDb<lm::LmAccount, lm::LmPosition, lm::LmOrder, lm::LmTrade, lm::LmExecOrder, lm::LmNotice,
                             lm::LmBank, hwlib::future::TransferLog, lm::LmCoreDay>;

LM_FRONT_CORE_DB_RECORDS();
