# cpp-httplib for the Windows build: the header and implementation split from Debian's
# source package of the same version as the Linux library (libcpp-httplib-dev), exactly
# as Debian's build splits it, fetched at build time by scripts/fetch-httplib.sh and kept
# in the build folder. Built without TLS, zlib or Brotli: the page is served in the
# clear on the track's own network, and uncompressed.
include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
vavi_debian_source(libcpp-httplib-dev VAVI_HTTPLIB_PACKAGE VAVI_HTTPLIB_VERSION)
message(STATUS "cpp-httplib for Windows from Debian source ${VAVI_HTTPLIB_PACKAGE} ${VAVI_HTTPLIB_VERSION}")

set(_vavi_httplib_dir ${CMAKE_BINARY_DIR}/httplib)
file(CONFIGURE OUTPUT ${_vavi_httplib_dir}/wanted-version CONTENT "${VAVI_HTTPLIB_VERSION}\n")

add_custom_command(
  OUTPUT ${_vavi_httplib_dir}/include/httplib.h ${_vavi_httplib_dir}/httplib.cc
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-httplib.sh
          ${_vavi_httplib_dir} ${VAVI_HTTPLIB_PACKAGE} ${VAVI_HTTPLIB_VERSION}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/fetch-httplib.sh ${PROJECT_SOURCE_DIR}/scripts/fetch-kept.sh
          ${PROJECT_SOURCE_DIR}/scripts/fetch-debian-source.sh
          ${_vavi_httplib_dir}/wanted-version
  COMMENT "cpp-httplib from Debian's source package ${VAVI_HTTPLIB_VERSION}"
  VERBATIM)
add_custom_target(vavi_httplib_source DEPENDS ${_vavi_httplib_dir}/include/httplib.h ${_vavi_httplib_dir}/httplib.cc)

add_library(vavi_httplib STATIC ${_vavi_httplib_dir}/httplib.cc)
add_dependencies(vavi_httplib vavi_httplib_source)
target_include_directories(vavi_httplib SYSTEM PUBLIC ${_vavi_httplib_dir}/include)
# select(), the library's way on Windows: Debian's Linux build takes poll() because a
# POSIX select() set cannot hold descriptors numbered 1024 and above, which a Windows set,
# a list of handles, can (the library waits on one socket at a time).
# The Windows the rest of the program is built for (WSAPoll is declared from Vista on).
target_compile_definitions(vavi_httplib PRIVATE _WIN32_WINNT=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)
target_compile_options(vavi_httplib PRIVATE -O2 -g0)
target_link_libraries(vavi_httplib PUBLIC ws2_32)
