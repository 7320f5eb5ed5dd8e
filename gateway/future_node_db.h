// The gateway's node database: the records of one futures account as its back end reports
// them. Instantiated once, in future_node_db.cpp.
#pragma once

#include "model/model_future.h"
#include "nodedb/node_db.h"

namespace hwlib::future {

using FutureNodeDb = hwlib::NodeDb<Account, Position, LoginContent, Order, Trade, Rate, Bank,
                                   TransferLog, BankBalance, Notice, ExecOrder, OptionSelfClose,
                                   Quote>;

}  // namespace hwlib::future

extern template class hwlib::NodeDb<hwlib::future::Account, hwlib::future::Position,
                                    hwlib::future::LoginContent, hwlib::future::Order,
                                    hwlib::future::Trade, hwlib::future::Rate, hwlib::future::Bank,
                                    hwlib::future::TransferLog, hwlib::future::BankBalance,
                                    hwlib::future::Notice, hwlib::future::ExecOrder,
                                    hwlib::future::OptionSelfClose, hwlib::future::Quote>;
