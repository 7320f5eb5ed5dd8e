/*
 * Sends one settlement-statement query as a trading client command and reduces its completion to a
 * single ok/text pair for the caller.
 */
#include "settlement/statement_query.h"

#include "trading_client/jr_api.h"
#include "model/model_future_command.h"

namespace lm {

void QueryStatement(hwlib::JrApi& api, long backend_account_id, const std::string& trading_day,
                    std::function<void(bool ok, const std::string& text)> done, int timeout_ms) {
  auto query = std::make_shared<hwlib::future::QuerySettlementInfo>(std::to_string(backend_account_id));
  query->trading_day = trading_day;
  // The client adds its grace to the command's own limit; together they make the cap.
  const int grace_ms = static_cast<int>(hwlib::JrApi::kDeadlineGraceNs / 1'000'000);
  // At timeout_ms = grace_ms + 1000 both branches give 1000, the floor a shorter timeout_ms also
  // gets.
  query->time_out_interval = timeout_ms > grace_ms + 1000 ? timeout_ms - grace_ms : 1000;
  api.AsyncRequest<hwlib::future::QuerySettlementInfo>(
      query, [done = std::move(done)](std::shared_ptr<hwlib::future::QuerySettlementInfo> answered) {
        // Code 0 with an empty text still fails; the broker's code and message are not passed on.
        if (answered->result_code != 0 || answered->result_msg.empty()) {
          done(false, "查询结算单失败");
          return;
        }
        done(true, answered->result_msg);
      });
}

}  // namespace lm
