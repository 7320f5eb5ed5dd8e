// The one instantiation of the views over the market data and futures records.
#include "model/model_node_views.h"

HWLIB_MODEL_NODE_VIEWS();
