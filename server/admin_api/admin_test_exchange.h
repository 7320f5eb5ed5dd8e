// Test helper: one admin request without a connection, holding the answer it got. (Not in
// lm::testing: a source may name ::testing from inside namespace lm before that is declared.)
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "http_server/http_server.h"

namespace lm::admin_testing {

class FakeExchange : public hwlib::HttpExchange {
 public:
  explicit FakeExchange(std::string body = "") { request_.body = std::move(body); }
  const hwlib::HttpRequest& Request() const override { return request_; }
  bool Respond(hwlib::HttpResponse response) override {
    if (response_) return false;
    response_ = std::move(response);
    return true;
  }
  bool Answered() const override { return response_.has_value(); }
  void OnEnd(std::function<void()>) override {}
  const std::optional<hwlib::HttpResponse>& Response() const { return response_; }

 private:
  hwlib::HttpRequest request_;
  std::optional<hwlib::HttpResponse> response_;
};

}  // namespace lm::admin_testing
