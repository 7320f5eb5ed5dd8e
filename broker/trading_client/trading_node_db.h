// The trading client's concrete node database, declared once here and instantiated in
// trading_node_db.cpp only.
#pragma once

#include "model/model_node_views.h"
#include "trading_client/jr_api.h"

namespace hwlib {

// Stops each includer from instantiating this NodeDb itself; it links to the definition in the
// .cpp instead. Template arguments are part of the type, so both lists must name the same records
// in the same order: swap Order and Trade in one of them and the extern declaration names a
// specialization the .cpp does not define.
extern template class NodeDb<md::Exchange, md::Product, md::Instrument, md::Session, future::LoginContent,
                             future::Account, future::Position, future::Order, future::Trade, future::ExecOrder,
                             future::Notice, future::Bank, future::BankBalance, future::TransferLog, future::Rate,
                             future::Quote, future::OptionSelfClose, future::CusCombinePosition>;

// The database's member templates for each record type: declared here (`kind`
// extern), compiled in trading_node_db.cpp (`kind` empty).
#define HWLIB_TRADING_NODE_DB_RECORDS(kind)                                   \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::md::Exchange);       \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::md::Product);        \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::md::Instrument);     \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::md::Session);        \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::LoginContent); \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::Account);    \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::Position);   \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::Order);      \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::Trade);      \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::ExecOrder);  \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::Notice);     \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::Bank);       \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::BankBalance); \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::TransferLog); \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::Rate);       \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::Quote);      \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::OptionSelfClose); \
  HWLIB_NODEDB_RECORD(kind, hwlib::TradingNodeDb, hwlib::future::CusCombinePosition)

// Instantiating a class template leaves out its member templates, so these need their own
// declarations, one row per record type. With `extern` a row only declares; the .cpp passes an
// empty argument to turn the same rows into definitions. A new record type needs a row here as
// well as a place in both NodeDb lists. The last row has no semicolon because the invocation
// supplies it.
HWLIB_TRADING_NODE_DB_RECORDS(extern);

}  // namespace hwlib
