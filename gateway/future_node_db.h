// The gateway's node database: the records of one futures account as its back end reports
// them. Instantiated once, in future_node_db.cpp.
#pragma once

#include "model/model_node_views.h"

namespace hwlib::future {

using FutureNodeDb = hwlib::NodeDb<Account, Position, LoginContent, Order, Trade, Rate, Bank,
                                   TransferLog, BankBalance, Notice, ExecOrder, OptionSelfClose,
                                   Quote>;

}  // namespace hwlib::future

// Stops files that include this header from instantiating the class themselves; they link to the
// copy in future_node_db.cpp. The types must be the same and in the same order as in FutureNodeDb
// and in that file: with two of them swapped, this would name a different class, and the one in
// use would no longer be covered.
extern template class hwlib::NodeDb<hwlib::future::Account, hwlib::future::Position,
                                    hwlib::future::LoginContent, hwlib::future::Order,
                                    hwlib::future::Trade, hwlib::future::Rate, hwlib::future::Bank,
                                    hwlib::future::TransferLog, hwlib::future::BankBalance,
                                    hwlib::future::Notice, hwlib::future::ExecOrder,
                                    hwlib::future::OptionSelfClose, hwlib::future::Quote>;

// The database's member templates for each record type: declared here (`kind`
// extern), compiled in future_node_db.cpp (`kind` empty).
#define HWLIB_FUTURE_NODE_DB_RECORDS(kind)                                              \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::Account);         \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::Position);        \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::LoginContent);    \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::Order);           \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::Trade);           \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::Rate);            \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::Bank);            \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::TransferLog);     \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::BankBalance);     \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::Notice);          \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::ExecOrder);       \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::OptionSelfClose); \
  HWLIB_NODEDB_RECORD(kind, hwlib::future::FutureNodeDb, hwlib::future::Quote)

// Needed besides the class declaration above, because an explicit instantiation of a class does
// not reach its member templates. The macro stays defined so that future_node_db.cpp can expand
// the same list with an empty kind, after these declarations. Its last entry has no semicolon; the
// use supplies it. A new record type has to be added to the alias, to both class instantiations
// and to this list.
HWLIB_FUTURE_NODE_DB_RECORDS(extern);
