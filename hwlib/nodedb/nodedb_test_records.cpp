// The one instantiation of the tests' node database.
#include "nodedb/nodedb_test_records.h"

template class hwlib::NodeDb<nodedb_test::Item, nodedb_test::Note>;
