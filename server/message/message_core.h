// The message core as its senders see it: channels by title and sending a message.
#pragma once

#include <memory>
#include <string>

#include "db_tables/service_tables.h"

namespace lm {

class MessageCore {
 public:
  virtual ~MessageCore() = default;

  // The channel of that title, or null; then err, when given, receives
  // "频道" + title + "不存在".
  virtual std::shared_ptr<Channel> GetChannel(const std::string& title, std::string* err) = 0;

  // Sends message on its channel_id's channel: stamps create_date_time when it is -1,
  // stores it unless transient, and hands it to the channel members' subscribers.
  virtual bool SendLMMessage(const Message& message, std::string* err, bool transient) = 0;
};

}  // namespace lm
