# A private PostgreSQL cluster for the tests labelled "postgres": started once per ctest run.
# It lives under /tmp (not the build tree) so that the postgres user can reach it even when
# the checkout sits in a directory only root may enter.
string(MD5 lm_pg_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${lm_pg_hash}" 0 12 lm_pg_hash)
set(LM_PG_DIR /tmp/lm_pg_${lm_pg_hash})
add_test(NAME postgres_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/pg start ${LM_PG_DIR})
add_test(NAME postgres_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/pg stop ${LM_PG_DIR})
set_tests_properties(postgres_start PROPERTIES FIXTURES_SETUP postgres LABELS postgres TIMEOUT 120)
set_tests_properties(postgres_stop PROPERTIES FIXTURES_CLEANUP postgres LABELS postgres TIMEOUT 120)
