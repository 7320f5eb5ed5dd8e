add_compile_options(-Wall -Wextra)

# GCC 12 reports a false -Wrestrict inside std::string's inlined copies at -O2 (GCC bug
# 105329); nothing in our code overlaps, so that one warning is off in every build, the plain
# Release build of a new user included.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()

# CI builds with warnings as errors (scripts/test turns this on).
option(LM_WERROR "Treat compiler warnings as errors" OFF)
if(LM_WERROR)
  add_compile_options(-Werror)
endif()
