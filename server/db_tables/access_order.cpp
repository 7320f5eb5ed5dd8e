// The record operations of the order tables, compiled once.
#include "db_tables/table_access.h"

namespace lm {

LM_DB_ACCESS_TEMPLATES(, DbOrder);
LM_DB_ACCESS_TEMPLATES(, DbOrderLog);
LM_DB_ACCESS_TEMPLATES(, DbTrade);
LM_DB_ACCESS_TEMPLATES(, DbTradeLog);
LM_DB_ACCESS_TEMPLATES(, DbExecOrderLog);
LM_DB_ACCESS_TEMPLATES(, DbExecOrder);
LM_DB_ACCESS_TEMPLATES(, DbCloseLog);
LM_DB_ACCESS_TEMPLATES(, DbDeliveryLog);

}  // namespace lm
