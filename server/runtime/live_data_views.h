// The live data views of the administration API, hosted on the data server's thread: a
// data-view core built on the data server's reader 1 at the first look (a day nobody views
// keeps no second copy of its orders and trades), fed after each of the data server's
// catch-ups, rebuilt at once at a trading-day switch when it was viewed during the old day,
// and cleaned up at the data server's stop.
#pragma once

#include <memory>

#include "data_view/data_view_feed.h"
#include "history/data_server.h"
#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace lm {

// Builds the views' host over server, which runs on io, and makes it the server's follower.
// feed: the views take each catch-up ("lm" mode); without it they keep what they loaded when
// built. The data server holds the result weakly: the caller keeps it.
std::shared_ptr<DataViewFeed> CreateLiveDataViews(boost::asio::io_context* io, std::shared_ptr<DataServer> server,
                                                  jotlog::Logger& logger, bool feed);

}  // namespace lm
