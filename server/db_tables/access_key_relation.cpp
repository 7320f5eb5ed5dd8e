// The record operations of the key relation tables, compiled once.
#include "db_tables/table_access.h"

namespace lm {

LM_DB_ACCESS_TEMPLATES(, ProxyOrderKeyRelation);
LM_DB_ACCESS_TEMPLATES(, ProxyExecOrderKeyRelation);
LM_DB_ACCESS_TEMPLATES(, RealOrderKeyRelation);
LM_DB_ACCESS_TEMPLATES(, RealExecOrderKeyRelation);

}  // namespace lm
