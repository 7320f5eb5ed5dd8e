# The simulated path: matching against quotes, simulated accounts, transfers and restore.
list(APPEND TRADE_CORE_SOURCES trade_core_sim.cpp trade_core_sim_accounts.cpp)
list(APPEND TRADE_CORE_DEPS lm_front_core lm_market lm_users lm_rates lm_foundation platform_trading_client sysinfo
     hwlib_nodedb)
list(APPEND TRADE_CORE_TEST_SOURCES trade_core_sim_test.cpp ${CMAKE_SOURCE_DIR}/server/db_tables/test_db.cpp)
list(APPEND TRADE_CORE_TEST_DEPS lm_front_views SQLite::SQLite3 PostgreSQL::PostgreSQL)

if(LM_BENCH)
  lm_bench(trade_sim
    SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_trade_sim.cpp
    DEPS lm_trade_core lm_front_views)
endif()
