// The record operations of the trade route tables, compiled once.
#include "db_tables/table_access.h"

namespace lm {

LM_DB_ACCESS_TEMPLATES(, TransferRecord);
LM_DB_ACCESS_TEMPLATES(, SelfTradeRule);
LM_DB_ACCESS_TEMPLATES(, DbRateLimit);

}  // namespace lm
