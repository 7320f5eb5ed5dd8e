/*
 * Emits the NodeDb code and per-record member templates that the header declares extern, so other
 * users of the header link against this one copy.
 */
#include "trading_client/trading_node_db.h"

namespace hwlib {

template class NodeDb<md::Exchange, md::Product, md::Instrument, md::Session, future::LoginContent,
                      future::Account, future::Position, future::Order, future::Trade, future::ExecOrder,
                      future::Notice, future::Bank, future::BankBalance, future::TransferLog, future::Rate,
                      future::Quote, future::OptionSelfClose, future::CusCombinePosition>;

}  // namespace hwlib

HWLIB_TRADING_NODE_DB_RECORDS();
