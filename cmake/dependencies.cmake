# Every outside library comes from a Debian 12 package (scripts/packages.txt).
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS system iostreams program_options date_time thread filesystem)
find_package(OpenSSL REQUIRED)
find_package(PostgreSQL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBCRYPT REQUIRED IMPORTED_TARGET libcrypt)
# The server's allocator; the sanitizers bring their own.
if(NOT LM_SANITIZE AND NOT LM_TSAN)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
endif()
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
if(LM_TESTS)
  find_package(GTest REQUIRED)
endif()
if(LM_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Boost.Asio and Boost.Beast: their compiled code lives in platform_asio alone. The definitions
# hold for every target (a unit compiled without them would carry inline copies of what
# platform_asio defines out of line, against the one-definition rule).
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)

# RapidJSON: NaN and Infinity are part of the house JSON dialect; std::string support on.
add_library(lm_rapidjson INTERFACE)
target_include_directories(lm_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIR})
target_compile_definitions(lm_rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)
