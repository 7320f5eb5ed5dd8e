// The condition-order configuration ("config-condition-order.json"), loaded at start when
// condition orders are enabled.
#pragma once

#include <vector>

namespace lm {

// A span of the day, HHMM, both ends included.
struct time_span {
  int begin = 0;
  int end = 0;
};

struct weekday_time_span {
  int weekday = 0;  // 0 = Sunday .. 6 = Saturday
  std::vector<time_span> timespan;
};

struct condition_order_config {
  bool run_server = true;
  int max_new_cos_per_day = 20;
  int max_valid_cos_all = 50;
  std::vector<weekday_time_span> auto_start_ctp_time;
  std::vector<weekday_time_span> auto_close_ctp_time;
  std::vector<weekday_time_span> auto_restart_process_time;
};

extern condition_order_config g_condition_order_config;

}  // namespace lm
