// The node release over the futures orders, trades and quotes.
#pragma once

#include "model/model_future.h"
#include "nodedb/node_release.h"

namespace hwlib {

// Releases finished futures orders, trades and quotes of the node database Db.
template <typename Db>
using FutureNodeRelease = NodeRelease<Db, future::Order, future::Trade, future::Quote>;

}  // namespace hwlib
