// Fetches a backend account's broker statement of one trading day through the trading
// client, without holding the caller's thread: the answer comes from the command's completion.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace hwlib {
class JrApi;
}  // namespace hwlib

namespace lm {

// How long a statement query may take before it counts as failed.
constexpr int kStatementQueryTimeoutMs = 30000;

// Queues the query of backend account backend_account_id (the trading client's user key is its
// decimal id) for trading_day (yyyymmdd text). done runs once, from a later RunOnce of api:
// (true, statement text), or (false, "查询结算单失败") for a failed, refused, timed-out or empty answer.
void QueryStatement(hwlib::JrApi& api, long backend_account_id, const std::string& trading_day,
                    std::function<void(bool ok, const std::string& text)> done,
                    int timeout_ms = kStatementQueryTimeoutMs);

}  // namespace lm
