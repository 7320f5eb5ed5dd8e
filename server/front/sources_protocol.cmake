# The client protocol: request messages, data records, the user data tree and the session pack.
list(APPEND FRONT_SOURCES kdp_protocol.cpp kdp_protocol_json.cpp kdp_user.cpp)
list(APPEND FRONT_DEPS lm_front_core hwlib_serialize hwlib_model)
list(APPEND FRONT_TEST_SOURCES kdp_protocol_test.cpp)
