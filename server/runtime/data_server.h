// The data server: the front core's second consumer, on the IO thread. It follows every
// committed change of front orders, trades and exercise orders through reader 1 of the front
// core's node database and appends their history rows ("OrderLog", "TradeLog", "CloseLog",
// "ExecOrderLog") on a database connection of its own, feeds the live data views (in "lm"
// mode), and stores an in-day snapshot of the accounts and positions every
// snap_refresh_interval seconds when the front core changed.
// Recovery does not rely on these rows: the front core's journal is written (and flushed)
// before anything is told to a client; these rows are history for queries and settlement.
//
// Threads: constructed on the main thread during the boot; everything else runs on the IO
// io_context given to it. CleanUp is called from the main thread and hands its work to the
// IO thread. Database error notices are handed to the main thread (main_io).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace lm {

class DataViewCore;
class FrontCore;
class MessageCore;
class UserGroupRole;

class DataServer : public std::enable_shared_from_this<DataServer> {
 public:
  // Opens the connection and starts the 50 ms tick on io. Without a connection (the message
  // "连接数据库失败, 原因:..." is printed) the data server stays inert. main_io carries the
  // user-group-role service and the message core; message_core may be null.
  // A tick that fails (a throw, a refused write) is logged and retried with a growing delay;
  // the first failure of a run of them alerts the administrators. History rows are written in
  // one batch a tick. before_write, when set, runs on the data server's thread before each
  // history write (tests make it throw).
  static std::shared_ptr<DataServer> Create(boost::asio::io_context* io, boost::asio::io_context* main_io,
                                            std::shared_ptr<FrontCore> front_core, jotlog::Logger& logger,
                                            std::shared_ptr<UserGroupRole> users,
                                            std::shared_ptr<MessageCore> message_core,
                                            std::function<void()> before_write = nullptr);
  virtual ~DataServer() = default;

  // Queues fn on the data server's thread.
  virtual void Post(std::function<void()> fn) = 0;
  // Switches to a new trading day: pending commits are logged under the old indexes, then every
  // user's index is reset so that everything of the new day is logged. Data server's thread.
  virtual void InitTradingday() = 0;
  // Stops the tick after writing every pending history row (waiting for that up to 10 s);
  // safe to call more than once, from the main thread.
  virtual void CleanUp() = 0;
  // True when the connection opened.
  virtual bool Active() const = 0;
  // The live data views of the current trading day, built at the first call from the day so
  // far and followed from then on; lock it for each use (InitTradingday replaces them). Empty
  // when the connection did not open. Data server's thread.
  virtual std::weak_ptr<DataViewCore> GetDataViewCore() = 0;
};

}  // namespace lm
