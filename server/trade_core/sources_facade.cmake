# The facade: routing, admission, login and sessions, self-trade prevention, administrator transfers.
list(APPEND TRADE_CORE_SOURCES
  trade_core.cpp trade_core_checks.cpp trade_core_login.cpp trade_core_create.cpp
  self_trade_manager.cpp transfer_core.cpp)
list(APPEND TRADE_CORE_DEPS lm_front_core lm_users lm_rates lm_market lm_message lm_foundation)
list(APPEND TRADE_CORE_TEST_SOURCES trade_core_facade_test.cpp)
list(APPEND TRADE_CORE_TEST_DEPS lm_front_core lm_users lm_rates lm_market lm_message lm_foundation)
