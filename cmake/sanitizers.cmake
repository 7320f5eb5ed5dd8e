if(LM_SANITIZE AND LM_TSAN)
  message(FATAL_ERROR "LM_SANITIZE and LM_TSAN exclude each other")
endif()
if(LM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LM_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Every library is instrumented for coverage; only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LM_TSAN)
  # Boost.Asio's fences draw GCC's "not supported with -fsanitize=thread" warning in every
  # file that runs a handler.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
if(LM_SANITIZE OR LM_TSAN)
  # The checked build is several times the size of a plain one (check-site data and the relocations
  # that point at it), and CI runs on disks of unknown size: keep its footprint down. Non-PIE
  # executables need no run-time relocations for that data, debug sections are compressed, and
  # static libraries only reference their objects instead of copying them.
  add_compile_options(-gz)
  add_link_options(-gz -no-pie)
  # Each test program links the large checked libraries again: lld does it in a fraction of the
  # default linker's time.
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld LM_HAVE_LLD)
  if(LM_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()
