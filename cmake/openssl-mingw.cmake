# OpenSSL for the mingw-w64 builds: Debian has none for mingw-w64, so its
# openssl source package is cross-built once per version and bitness
# (scripts/build-openssl-mingw.sh) when the build is configured, and its
# static libraries are offered as OpenSSL::SSL and OpenSSL::Crypto, the
# names CMake's FindOpenSSL gives on Linux. At configure time rather than
# in the test command, so that `cmake --preset win64` alone gives a build
# with TLS, and so that whether the targets exist is known while the
# CMakeLists are read. A version already built costs a look at apt's lists.
option(QUENBY_MINGW_OPENSSL "Cross-build Debian's OpenSSL for this Windows build (once per version)" ON)
set(QUENBY_MINGW_OPENSSL_ROOT ${PROJECT_SOURCE_DIR}/build/third_party CACHE PATH
    "Folder where OpenSSL is kept, built once per version and bitness")
if(NOT QUENBY_MINGW_OPENSSL)
  message(STATUS "OpenSSL for mingw-w64: not built (QUENBY_MINGW_OPENSSL is OFF)")
  return()
endif()
if(NOT QUENBY_MINGW_TRIPLE)
  message(FATAL_ERROR "OpenSSL for mingw-w64: QUENBY_MINGW_TRIPLE is not set (cmake/toolchain-mingw-*.cmake sets it)")
endif()

execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-openssl-mingw.sh ${QUENBY_MINGW_TRIPLE} ${QUENBY_MINGW_OPENSSL_ROOT}
  OUTPUT_VARIABLE quenby_openssl_out OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE quenby_openssl_status)
string(REGEX REPLACE ".*\n" "" quenby_openssl_prefix "${quenby_openssl_out}")
if(NOT quenby_openssl_status EQUAL 0 OR NOT EXISTS ${quenby_openssl_prefix}/lib/libssl.a)
  message(FATAL_ERROR "OpenSSL for mingw-w64 (${QUENBY_MINGW_TRIPLE}) could not be built (said above); "
                      "-DQUENBY_MINGW_OPENSSL=OFF configures without it")
endif()

# What static libcrypto needs of Windows, as OpenSSL's own build states it.
file(STRINGS ${quenby_openssl_prefix}/lib/pkgconfig/libcrypto.pc quenby_openssl_pc REGEX "^(Version|Libs.private):")
string(REGEX MATCH "Version: *([^;]+)" unused "${quenby_openssl_pc}")
set(QUENBY_MINGW_OPENSSL_VERSION ${CMAKE_MATCH_1})
string(REGEX MATCH "Libs.private:([^;]*)" unused "${quenby_openssl_pc}")
string(REGEX MATCHALL "-l[^ ]+" quenby_openssl_system_libs "${CMAKE_MATCH_1}")
list(TRANSFORM quenby_openssl_system_libs REPLACE "^-l" "")

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${quenby_openssl_prefix}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${quenby_openssl_prefix}/include
  INTERFACE_LINK_LIBRARIES "${quenby_openssl_system_libs}")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${quenby_openssl_prefix}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${quenby_openssl_prefix}/include
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
message(STATUS "OpenSSL for mingw-w64: ${QUENBY_MINGW_OPENSSL_VERSION} (static, with ${quenby_openssl_system_libs}) "
               "from ${quenby_openssl_prefix}")
