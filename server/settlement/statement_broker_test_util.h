// Test helper: a stand-in broker behind the real trading client that answers statement queries.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "trading_client/jr_api.h"

namespace lm::testing {

// Answers each statement query by user key: code and text as scripted; unscripted keys wait.
struct StatementBroker : hwlib::GatewayLink {
  struct Answer {
    int code;
    std::string text;
  };
  bool Submit(const std::shared_ptr<hwlib::future::FutureCommand>& command) override {
    pending.push_back(command);
    return true;
  }
  void Poll(hwlib::TradingNodeDb&) override {
    std::vector<std::shared_ptr<hwlib::future::FutureCommand>> still;
    for (auto& command : pending) {
      auto query = std::dynamic_pointer_cast<hwlib::future::QuerySettlementInfo>(command);
      auto it = answers.find(command->user_key);
      if (!query || it == answers.end()) {
        still.push_back(command);
        continue;
      }
      days.push_back(query->trading_day);
      hwlib::SetCommandFinished(command, it->second.code, it->second.text);
    }
    pending = std::move(still);
  }
  std::map<std::string, Answer> answers;
  std::vector<std::string> days;
  std::vector<std::shared_ptr<hwlib::future::FutureCommand>> pending;
};

}  // namespace lm::testing
