// The record operations of the user tables, compiled once.
#include "db_tables/table_access.h"

namespace lm {

LM_DB_ACCESS_TEMPLATES(, Role);
LM_DB_ACCESS_TEMPLATES(, Group);
LM_DB_ACCESS_TEMPLATES(, User);
LM_DB_ACCESS_TEMPLATES(, Trader);
LM_DB_ACCESS_TEMPLATES(, UserLoginRecord);
LM_DB_ACCESS_TEMPLATES(, TraderLoginRecords);

}  // namespace lm
