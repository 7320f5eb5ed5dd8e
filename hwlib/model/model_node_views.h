// The node database's views over the market data and futures records, compiled once
// (in model_node_views.cpp) for every database that holds them. Include this instead of
// nodedb/node_db.h wherever such a database or view is used.
#pragma once

#include "model/model_future.h"
#include "model/model_md.h"
#include "nodedb/node_db.h"

// Declares the views of every record type here compiled elsewhere (`kind` extern) or
// compiles them (`kind` empty).
#define HWLIB_MODEL_NODE_VIEWS(kind)                             \
  HWLIB_NODEDB_VIEWS(kind, hwlib::md::Exchange);                 \
  HWLIB_NODEDB_VIEWS(kind, hwlib::md::Product);                  \
  HWLIB_NODEDB_VIEWS(kind, hwlib::md::Instrument);               \
  HWLIB_NODEDB_VIEWS(kind, hwlib::md::Session);                  \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::LoginContent);         \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::Account);              \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::Position);             \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::Order);                \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::Trade);                \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::ExecOrder);            \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::Notice);               \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::Bank);                 \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::BankBalance);          \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::TransferLog);          \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::Rate);                 \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::Quote);                \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::OptionSelfClose);      \
  HWLIB_NODEDB_VIEWS(kind, hwlib::future::CusCombinePosition)

HWLIB_MODEL_NODE_VIEWS(extern);
