/*
 * Holds the single compiled copy of the futures node database: first the class with its ordinary
 * members, then its member templates for each record type, which the class instantiation leaves
 * out.
 */
#include "gateway/future_node_db.h"

template class hwlib::NodeDb<hwlib::future::Account, hwlib::future::Position,
                             hwlib::future::LoginContent, hwlib::future::Order,
                             hwlib::future::Trade, hwlib::future::Rate, hwlib::future::Bank,
                             hwlib::future::TransferLog, hwlib::future::BankBalance,
                             hwlib::future::Notice, hwlib::future::ExecOrder,
                             hwlib::future::OptionSelfClose, hwlib::future::Quote>;

HWLIB_FUTURE_NODE_DB_RECORDS();
