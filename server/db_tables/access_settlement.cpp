// The record operations of the settlement tables, compiled once.
#include "db_tables/table_access.h"

namespace lm {

LM_DB_ACCESS_TEMPLATES(, DbSettlement);
LM_DB_ACCESS_TEMPLATES(, SysConfig);

}  // namespace lm
