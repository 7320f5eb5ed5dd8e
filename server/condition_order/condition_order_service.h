// What the client sessions hand to the condition-order service. The service parses each raw
// request itself and answers the session through its FrontSessionBase (notices 5000-5061)
// and through whole messages of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "trade_core/front_session_base.h"

namespace boost::asio {
class io_context;
}
namespace hwlib {
class JrApi;
}
namespace jotlog {
class Logger;
}

namespace lm {

class TradeCore;
class FrontCore;
class MdService;

struct ConditionOrderServiceOptions {
  // The configured "user_file_path"; empty: "/var/local/lib/kdpd/".
  std::string user_file_path;
  // Whether a client's broker id names a broker the server offers (a live group or a
  // broker of the broker list); without it no broker id is accepted.
  std::function<bool(const std::string& bid)> known_broker;
  // Period of the books' time and price checks and of placing touched orders.
  int run_interval_ms = 100;
};

class ConditionOrderService {
 public:
  virtual ~ConditionOrderService() = default;

  // One service per server run. Its timers run on io (checks every run_interval_ms, the
  // automatic login every 10 s); every call comes from io's thread.
  static std::shared_ptr<ConditionOrderService> Create(boost::asio::io_context* io, std::shared_ptr<hwlib::JrApi> api,
                                                       std::shared_ptr<TradeCore> trade_core,
                                                       std::shared_ptr<FrontCore> front_core,
                                                       std::shared_ptr<MdService> md_service, jotlog::Logger& logger,
                                                       ConditionOrderServiceOptions options);

  // Each takes the session's user key, the client's message text unchanged and the session
  // to answer; a session gone by then is not answered.
  virtual void InsertConditionOrder(const std::string& user_key, const std::string& text,
                                    std::weak_ptr<FrontSessionBase> session) = 0;
  virtual void CancelConditionOrder(const std::string& user_key, const std::string& text,
                                    std::weak_ptr<FrontSessionBase> session) = 0;
  virtual void PauseConditionOrder(const std::string& user_key, const std::string& text,
                                   std::weak_ptr<FrontSessionBase> session) = 0;
  virtual void ResumeConditionOrder(const std::string& user_key, const std::string& text,
                                    std::weak_ptr<FrontSessionBase> session) = 0;
  virtual void ChangeCOSStatus(const std::string& user_key, const std::string& text,
                               std::weak_ptr<FrontSessionBase> session) = 0;
  // The history is sent to the live session of that id.
  virtual void QryHisConditionOrder(const std::string& user_key, int64_t session_id, const std::string& text) = 0;
};

}  // namespace lm
