# The broker-backed paths (PROXY and REAL), their backend update dispatch and the local order numbers.
list(APPEND TRADE_CORE_SOURCES local_order_seq_manager.cpp trade_paths_util.cpp trade_core_proxy.cpp
     trade_core_real.cpp backend_dispatch.cpp)
list(APPEND TRADE_CORE_DEPS lm_front_core lm_market lm_users lm_rates lm_foundation platform_trading_client
     hwlib_nodedb)
list(APPEND TRADE_CORE_TEST_SOURCES trade_core_proxy_test.cpp trade_core_real_test.cpp
)
list(APPEND TRADE_CORE_TEST_DEPS lm_front_views SQLite::SQLite3 PostgreSQL::PostgreSQL)
