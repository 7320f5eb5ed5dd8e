# The facade: routing, admission, login and sessions, self-trade prevention, administrator transfers.
list(APPEND TRADE_CORE_SOURCES
  trade_core.cpp trade_core_checks.cpp trade_core_login.cpp trade_core_create.cpp
  self_trade_manager.cpp transfer_core.cpp)
list(APPEND TRADE_CORE_DEPS lm_front_core lm_users lm_rates lm_market lm_message lm_foundation)
list(APPEND TRADE_CORE_TEST_SOURCES trade_core_facade_test.cpp trade_core_facade_sim_test.cpp)
list(APPEND TRADE_CORE_TEST_DEPS lm_front_core lm_users lm_rates lm_market lm_message lm_foundation)

if(LM_BENCH)
  lm_bench(trade
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_trade.cpp ${CMAKE_SOURCE_DIR}/server/db_tables/test_db.cpp
    DEPS lm_trade_core lm_front_views SQLite::SQLite3 PostgreSQL::PostgreSQL)
endif()
