# SQLite for the Windows build: the amalgamation generated from Debian's source
# package of the same version as the Linux library (libsqlite3-dev), fetched and
# generated at build time by scripts/fetch-sqlite.sh and kept in the build folder.
# Provides the same target name as find_package(SQLite3) does on Linux.
include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
vavi_debian_source(libsqlite3-dev VAVI_SQLITE_PACKAGE VAVI_SQLITE_VERSION)
message(STATUS "SQLite for Windows from Debian source ${VAVI_SQLITE_PACKAGE} ${VAVI_SQLITE_VERSION}")

set(_vavi_sqlite_dir ${CMAKE_BINARY_DIR}/sqlite)
# Rewritten only when the version changes, so that a new version fetches again.
file(CONFIGURE OUTPUT ${_vavi_sqlite_dir}/wanted-version CONTENT "${VAVI_SQLITE_VERSION}\n")

add_custom_command(
  OUTPUT ${_vavi_sqlite_dir}/sqlite3.c ${_vavi_sqlite_dir}/sqlite3.h
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-sqlite.sh
          ${_vavi_sqlite_dir} ${VAVI_SQLITE_PACKAGE} ${VAVI_SQLITE_VERSION}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/fetch-sqlite.sh ${PROJECT_SOURCE_DIR}/scripts/fetch-kept.sh
          ${PROJECT_SOURCE_DIR}/scripts/fetch-debian-source.sh ${_vavi_sqlite_dir}/wanted-version
  COMMENT "SQLite amalgamation from Debian's source package ${VAVI_SQLITE_VERSION}"
  VERBATIM)
add_custom_target(vavi_sqlite3_source DEPENDS ${_vavi_sqlite_dir}/sqlite3.c ${_vavi_sqlite_dir}/sqlite3.h)

add_library(vavi_sqlite3 STATIC ${_vavi_sqlite_dir}/sqlite3.c)
add_library(SQLite::SQLite3 ALIAS vavi_sqlite3)
add_dependencies(vavi_sqlite3 vavi_sqlite3_source)
target_include_directories(vavi_sqlite3 SYSTEM PUBLIC ${_vavi_sqlite_dir})
# The options of Debian's Linux library that change how SQL behaves, so both
# platforms answer alike; its extension modules (full-text search, R-tree, sessions)
# are left out, as is extension loading: the bridge loads none, and on Windows it
# would be a way to run a DLL. Serialized threading as on Linux: the connection
# passes between two threads.
target_compile_definitions(vavi_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_SECURE_DELETE
  SQLITE_OMIT_LOOKASIDE=1
  SQLITE_ALLOW_ROWID_IN_VIEW
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_USE_URI=1
  SQLITE_MAX_SCHEMA_RETRY=25
  SQLITE_MAX_VARIABLE_NUMBER=250000
  SQLITE_ENABLE_STMTVTAB
  SQLITE_ENABLE_DBSTAT_VTAB
  SQLITE_ENABLE_COLUMN_METADATA)
# One 8 MB file: -O1 without debug information builds it in a third of the time of
# -O2 -g, and the bridge's two statements per passing do not notice the difference.
target_compile_options(vavi_sqlite3 PRIVATE -O1 -g0)
