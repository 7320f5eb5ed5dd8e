// The trading client's concrete node database, declared once here and instantiated in
// trading_node_db.cpp only.
#pragma once

#include "model/model_future.h"
#include "model/model_md.h"
#include "nodedb/node_db.h"
#include "trading_client/jr_api.h"

namespace hwlib {

extern template class NodeDb<md::Exchange, md::Product, md::Instrument, md::Session, future::LoginContent,
                             future::Account, future::Position, future::Order, future::Trade, future::ExecOrder,
                             future::Notice, future::Bank, future::BankBalance, future::TransferLog, future::Rate,
                             future::Quote, future::OptionSelfClose, future::CusCombinePosition>;

}  // namespace hwlib
