// The record operations of the snapshot tables, compiled once.
#include "db_tables/table_access.h"

namespace lm {

LM_DB_ACCESS_TEMPLATES(, DbFrontCoreStatus);
LM_DB_ACCESS_TEMPLATES(, DbAccountSnap);
LM_DB_ACCESS_TEMPLATES(, DbPositionSnap);
LM_DB_ACCESS_TEMPLATES(, DbPositionDeliveryDetail);
LM_DB_ACCESS_TEMPLATES(, DbInstrumentSnap);
LM_DB_ACCESS_TEMPLATES(, DbTag);
LM_DB_ACCESS_TEMPLATES(, DbLmMemo);

}  // namespace lm
