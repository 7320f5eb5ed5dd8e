// The one instantiation of the tests' node database.
#include "nodedb/nodedb_test_records.h"

template class hwlib::NodeDb<nodedb_test::Item, nodedb_test::Note>;
HWLIB_NODEDB_VIEWS(, nodedb_test::Item);
HWLIB_NODEDB_VIEWS(, nodedb_test::Note);
HWLIB_NODEDB_RECORD(, nodedb_test::TestDb, nodedb_test::Item);
HWLIB_NODEDB_RECORD(, nodedb_test::TestDb, nodedb_test::Note);
