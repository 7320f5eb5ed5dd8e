# The client listener and its sessions.
list(APPEND FRONT_SOURCES front_server.cpp front_session.cpp front_session_lockout.cpp)
list(APPEND FRONT_DEPS lm_front_core lm_users lm_market lm_rates lm_foundation platform_websocket
     platform_trading_client)
list(APPEND FRONT_TEST_SOURCES front_session_test.cpp front_server_test.cpp)
list(APPEND FRONT_TEST_DEPS lm_trade_core Boost::headers Threads::Threads)
if(LM_BENCH)
  lm_bench(front SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_front.cpp
           DEPS lm_front lm_users lm_front_core Boost::headers Threads::Threads)
endif()
