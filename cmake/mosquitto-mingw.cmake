# libmosquitto for the mingw-w64 builds: Debian has none for mingw-w64,
# so its mosquitto source package's client library is cross-built once per
# version and bitness (scripts/build-mosquitto-mingw.sh), static and with
# TLS against the OpenSSL cmake/openssl-mingw.cmake offers, when the build
# is configured; it is offered as quenby_mosquitto, the target the rig's
# Linux build makes of Debian's own. Kept beside that OpenSSL. Without
# OpenSSL (QUENBY_MINGW_OPENSSL off) there is no libmosquitto either, and
# the rig is not built.
if(NOT TARGET OpenSSL::SSL)
  message(STATUS "libmosquitto for mingw-w64: not built: it needs the cross-built OpenSSL (said above)")
  return()
endif()

execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-mosquitto-mingw.sh ${QUENBY_MINGW_TRIPLE} ${QUENBY_MINGW_OPENSSL_ROOT}
  OUTPUT_VARIABLE quenby_mosquitto_out OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE quenby_mosquitto_status)
string(REGEX REPLACE ".*\n" "" quenby_mosquitto_prefix "${quenby_mosquitto_out}")
if(NOT quenby_mosquitto_status EQUAL 0 OR NOT EXISTS ${quenby_mosquitto_prefix}/lib/libmosquitto_static.a)
  message(FATAL_ERROR "libmosquitto for mingw-w64 (${QUENBY_MINGW_TRIPLE}) could not be built (said above); "
                      "-DQUENBY_MINGW_OPENSSL=OFF configures without it and without the rig")
endif()
string(REGEX MATCH "mosquitto-([^/]+)-${QUENBY_MINGW_TRIPLE}$" unused "${quenby_mosquitto_prefix}")
set(quenby_mosquitto_version "${CMAKE_MATCH_1} (static, cross-built, from ${quenby_mosquitto_prefix})")

# A static libmosquitto's header declares its calls plain, not dllimport,
# only with LIBMOSQUITTO_STATIC. It needs Winsock and threads of its own.
find_package(Threads REQUIRED)
add_library(quenby_mosquitto INTERFACE)
target_include_directories(quenby_mosquitto INTERFACE ${quenby_mosquitto_prefix}/include)
target_compile_definitions(quenby_mosquitto INTERFACE LIBMOSQUITTO_STATIC)
target_link_libraries(quenby_mosquitto INTERFACE ${quenby_mosquitto_prefix}/lib/libmosquitto_static.a
                      OpenSSL::SSL Threads::Threads ws2_32)
