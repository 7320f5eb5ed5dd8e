# Include roots: each library sees its own folder and, through its links, the folders of the
# libraries it links; nothing else. A folder's headers are reached as "<folder>/<file>.h"
# through a per-target directory that holds one link to the folder, so an include of a folder
# the target does not link fails to compile.
function(lm_include_root target scope)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
  lm_layer(${target})
endfunction()

# The layer of a target is its folder's place in LM_FOLDERS (see lm_check_layers).
function(lm_layer target)
  list(FIND LM_FOLDERS_ABS ${CMAKE_CURRENT_SOURCE_DIR} layer)
  set_property(TARGET ${target} PROPERTY LM_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY LM_LAYERED_TARGETS ${target})
endfunction()

# The sources of a library that the ThreadSanitizer tests link (cmake/tsan_sources.cmake); a
# library they use none of gets an empty unit, so that every target keeps its type.
include(tsan_sources)
function(lm_tsan_sources out)
  set(kept)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(rel IN_LIST LM_TSAN_SOURCES)
      list(APPEND kept ${src})
    endif()
  endforeach()
  if(NOT kept)
    set(empty ${CMAKE_BINARY_DIR}/lm_tsan_empty.cpp)
    if(NOT EXISTS ${empty})
      file(WRITE ${empty} "// A library the ThreadSanitizer tests do not link.\n")
    endif()
    set(kept ${empty})
  endif()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# lm_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One library per folder (#include "base/nstring.h").
function(lm_library target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(LM_TSAN)
    lm_tsan_sources(A_SOURCES ${A_SOURCES})
  endif()
  add_library(${target} STATIC ${A_SOURCES})
  lm_unity_sources(${A_SOURCES})
  lm_include_root(${target} PUBLIC)
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# lm_header_library(<target> [DEPS ...]): a folder of header-only templates.
function(lm_header_library target)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_library(${target} INTERFACE)
  lm_include_root(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${A_DEPS})
endfunction()

# Refuses a library that links one of a later folder: the folders' order in LM_FOLDERS is the
# layering, and an edge up (or to a folder of the same rank listed later) breaks it.
function(lm_check_layers)
  get_property(targets GLOBAL PROPERTY LM_LAYERED_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} LM_LAYER)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    foreach(dep IN LISTS links)
      if(TARGET ${dep})
        get_target_property(dep_layer ${dep} LM_LAYER)
        if(dep_layer AND dep_layer GREATER layer)
          message(FATAL_ERROR "${target} links ${dep}, which stands in a later folder (see LM_FOLDERS)")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# The GoogleTest cases that a test program's sources define, found by reading them at configure
# time (the sources are configure dependencies, so a new case reconfigures): "<Suite>.<Test>" for
# each TEST, TEST_F, TEST_P, TYPED_TEST and TYPED_TEST_P, in source order.
function(lm_gtest_cases out)
  set(cases)
  foreach(src IN LISTS ARGN)
    get_filename_component(src ${src} ABSOLUTE)
    if(NOT src MATCHES "_test\\.cpp$" OR NOT EXISTS ${src})
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    file(READ ${src} text)
    string(REGEX MATCHALL "(^|[^A-Za-z0-9_])(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*,[ \t\r\n]*[A-Za-z0-9_]+[ \t\r\n]*\\)"
           found "${text}")
    foreach(macro IN LISTS found)
      string(REGEX REPLACE ".*\\([ \t\r\n]*([A-Za-z0-9_]+)[ \t\r\n]*,[ \t\r\n]*([A-Za-z0-9_]+).*" "\\1.\\2" case "${macro}")
      list(APPEND cases ${case})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES cases)
  set(${out} ${cases} PARENT_SCOPE)
endfunction()

# The --gtest_filter patterns that select a suite or a case however GoogleTest names it: plain
# "S.T", value-parameterised "P/S.T/N", typed "S/N.T" and type-parameterised "P/S/N.T".
function(lm_gtest_patterns out suite test)
  set(${out} "${suite}.${test}:*/${suite}.${test}/*:${suite}/*.${test}:*/${suite}/*.${test}" PARENT_SCOPE)
endfunction()

# lm_test(<target> SOURCES ... [DEPS ...] [POSTGRES] [SERIAL] [SPLIT SUITE|CASE] [TIMEOUT s]
#         [COST s] [LABELS ...])
# One GoogleTest executable per folder. POSTGRES tests get the private cluster fixture.
# SPLIT registers the program as one CTest entry per suite ("<target>/<Suite>") or per case
# ("<target>/<Suite>.<Test>") so that ctest -j runs a long program's parts side by side, plus
# "<target>/rest" for any case the source scan missed; ctest -R <target> still selects them all.
# Only for programs whose cases share no fixed files, ports or databases.
# COST is the seconds an entry roughly takes: a fresh tree has no timings of an earlier run, and
# ctest -j starts the costliest entries first, so that a long one does not finish the run alone.
function(lm_test target)
  if(NOT LM_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "POSTGRES;SERIAL" "TIMEOUT;SPLIT;COST" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  lm_unity_sources(${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A library folder's tests stand in its layer too: they test it with what lies below. The
  # programs under tests/ stand above everything.
  list(FIND LM_FOLDERS_ABS ${CMAKE_CURRENT_SOURCE_DIR} layer)
  set(labels ${A_LABELS})
  if(layer GREATER -1)
    lm_layer(${target})
    # The unit tests (ctest -L unit), which hold in every build.
    list(APPEND labels unit)
  endif()
  set(tests)
  set(all_filters)
  if(A_SPLIT)
    if(NOT A_SPLIT MATCHES "^(SUITE|CASE)$")
      message(FATAL_ERROR "lm_test(${target}): SPLIT takes SUITE or CASE")
    endif()
    lm_gtest_cases(cases ${A_SOURCES})
    set(parts)
    foreach(case IN LISTS cases)
      string(REPLACE "." ";" suite_test ${case})
      list(GET suite_test 0 suite)
      list(GET suite_test 1 test)
      if(A_SPLIT STREQUAL "SUITE")
        set(test "*")
        set(case ${suite})
      endif()
      if(NOT case IN_LIST parts)
        list(APPEND parts ${case})
        lm_gtest_patterns(filter ${suite} ${test})
        add_test(NAME ${target}/${case} COMMAND ${target} --gtest_filter=${filter}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        list(APPEND tests ${target}/${case})
        list(APPEND all_filters ${filter})
      endif()
    endforeach()
    list(JOIN all_filters ":" all_filters)
    add_test(NAME ${target}/rest COMMAND ${target} --gtest_filter=-${all_filters}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    list(APPEND tests ${target}/rest)
  else()
    add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(tests ${target})
  endif()
  set(timeout 600)
  if(A_TIMEOUT)
    set(timeout ${A_TIMEOUT})
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${timeout})
  if(A_COST)
    set_tests_properties(${tests} PROPERTIES COST ${A_COST})
  endif()
  if(A_POSTGRES)
    list(APPEND labels postgres)
    set_tests_properties(${tests} PROPERTIES
      FIXTURES_REQUIRED postgres
      ENVIRONMENT "LM_PG_CONNINFO_FILE=${LM_PG_DIR}/conninfo")
  endif()
  if(labels)
    set_tests_properties(${tests} PROPERTIES LABELS "${labels}")
  endif()
  if(A_SERIAL)
    set_tests_properties(${tests} PROPERTIES RUN_SERIAL ON)
  endif()
endfunction()

# lm_starts_server(<target> <dependency> <binary>): a test program or benchmark (or a helper
# library of theirs) that starts lm_server as a program: <dependency> builds <binary> first, and
# the target's sources know it as LM_SERVER_BINARY and the source tree as LM_SOURCE_DIR.
function(lm_starts_server target dependency binary)
  add_dependencies(${target} ${dependency})
  target_compile_definitions(${target} PRIVATE LM_SERVER_BINARY="${binary}" LM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# lm_bench(<area> SOURCES ... DEPS ...) -> bench_<area>, collected in <build>/bench.
# Sources live under bench/; each folder registers its own benchmarks.
function(lm_bench area)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${area} ${A_SOURCES})
  target_link_libraries(bench_${area} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(bench_${area} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
