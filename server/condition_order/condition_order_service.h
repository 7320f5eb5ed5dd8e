// What the client sessions hand to the condition-order service. The service parses each raw
// request itself and answers the session through its FrontSessionBase (notices 5000-5061)
// and through whole messages of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "trade_core/front_session_base.h"

namespace lm {

class ConditionOrderService {
 public:
  virtual ~ConditionOrderService() = default;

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
