// The record operations of the service tables, compiled once.
#include "db_tables/table_access.h"

namespace lm {

LM_DB_ACCESS_TEMPLATES(, BackendAccount);
LM_DB_ACCESS_TEMPLATES(, RateConfig);
LM_DB_ACCESS_TEMPLATES(, TradeModeConfig);
LM_DB_ACCESS_TEMPLATES(, Message);
LM_DB_ACCESS_TEMPLATES(, Channel);
LM_DB_ACCESS_TEMPLATES(, RiskControlRule);
LM_DB_ACCESS_TEMPLATES(, DbExerciseStatement);
LM_DB_ACCESS_TEMPLATES(, AbnormalExerciseStatement);
LM_DB_ACCESS_TEMPLATES(, AbnormalTradeLog);
LM_DB_ACCESS_TEMPLATES(, PositionDetailInfo);

}  // namespace lm
