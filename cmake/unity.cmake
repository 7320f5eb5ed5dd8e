# A target's sources share most of what they compile: the headers, and the template and inline
# code those instantiate, which the checked build parses and emits again in every unit. Sources
# are combined in batches of eight (measured on two cores without a cache: the ASan build in 39
# and 47 minutes in two runs, against 52 with a unit per source). Names with internal linkage
# must therefore be unique among a target's sources. A clash is a compile error; two overloads of
# one name in two sources are not, and only the tests guard them. -DLM_UNITY=OFF builds a unit
# per source, which rebuilds quicker while one file is being edited.
if(LM_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# Sources that keep a unit of their own: each shares an internal name (a test fixture, a helper
# in an anonymous namespace, a using-directive's name) with a neighbour of its target.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/unity_own_units.txt LM_OWN_UNITS REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/unity_own_units.txt)

# Called by the target functions with a target's sources, in the target's own folder.
function(lm_unity_sources)
  if(NOT LM_UNITY)
    return()
  endif()
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(rel IN_LIST LM_OWN_UNITS)
      set_source_files_properties(${abs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
