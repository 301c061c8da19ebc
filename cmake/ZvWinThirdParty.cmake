# Third-party libraries of the Windows cross build, made with the cross
# toolchain from Debian's sources (the Linux build takes Debian's packages):
#   zv::pugixml, zv::sqlite3, zv::jpeg                from scripts/fetch-win-sources
#   zv::libpq_headers, ZV_LIBPQ_DLL                   libpq.dll cross-built by it
#   GTest::gtest, GTest::gtest_main, GTest::gmock     from /usr/src/googletest
# They are built without our warnings and quietly (-w): their warnings are not
# ours to fix, and -Werror on them would break on every new compiler.

if(DEFINED ENV{ZV_DEPS_DIR})
  set(_zv_deps_default "$ENV{ZV_DEPS_DIR}")
else()
  set(_zv_deps_default "${CMAKE_SOURCE_DIR}/.deps")
endif()
set(ZV_DEPS_DIR "${_zv_deps_default}" CACHE PATH
  "Folder with the pugixml and SQLite sources made by scripts/fetch-win-sources")
unset(_zv_deps_default)
get_filename_component(_zv_fetch "${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-win-sources" ABSOLUTE)

foreach(_zv_file pugixml/src/pugixml.cpp pugixml/src/pugixml.hpp sqlite3/sqlite3.c sqlite3/sqlite3.h
                 libjpeg-turbo/jpeglib.h libjpeg-turbo/CMakeLists.txt
                 libpq/libpq.dll libpq/include/libpq-fe.h)
  if(NOT EXISTS "${ZV_DEPS_DIR}/${_zv_file}")
    message(FATAL_ERROR
      "Windows build: ${ZV_DEPS_DIR}/${_zv_file} is missing.\n"
      "Fetch the third-party sources first:\n"
      "  ZV_DEPS_DIR=${ZV_DEPS_DIR} ${_zv_fetch}\n"
      "(or point -DZV_DEPS_DIR at a folder it has filled).")
  endif()
endforeach()
unset(_zv_file)
unset(_zv_fetch)

# pugixml, in its default configuration, as Debian's libpugixml is built.
add_library(zv_pugixml STATIC "${ZV_DEPS_DIR}/pugixml/src/pugixml.cpp")
# SYSTEM: our code includes these headers under -Werror.
target_include_directories(zv_pugixml SYSTEM PUBLIC "${ZV_DEPS_DIR}/pugixml/src")
target_compile_options(zv_pugixml PRIVATE -w)
add_library(zv::pugixml ALIAS zv_pugixml)

# SQLite: thread-safe (the plug-in's dialog threads run beside the caller's),
# no extension loading (nothing loads any, and it is a way to run foreign
# code), no memory statistics (a global lock on every allocation for numbers
# we never read). Nothing here changes what SQL means, so results match the
# Linux build on Debian's libsqlite3.
add_library(zv_sqlite3 STATIC "${ZV_DEPS_DIR}/sqlite3/sqlite3.c")
target_include_directories(zv_sqlite3 SYSTEM PUBLIC "${ZV_DEPS_DIR}/sqlite3")
target_compile_definitions(zv_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_DEFAULT_MEMSTATUS=0)
target_compile_options(zv_sqlite3 PRIVATE -w)
add_library(zv::sqlite3 ALIAS zv_sqlite3)

# libpq: its headers for the forwarder, which loads the DLL at run time
# (plenkor/src/libpq_runtime.cpp); the DLL is shipped beside Plenkor.dll.
add_library(zv_libpq_headers INTERFACE)
target_include_directories(zv_libpq_headers SYSTEM INTERFACE "${ZV_DEPS_DIR}/libpq/include")
add_library(zv::libpq_headers ALIAS zv_libpq_headers)
set(ZV_LIBPQ_DLL "${ZV_DEPS_DIR}/libpq/libpq.dll")

# libjpeg-turbo, for the simulated cameras of the test suites (the plug-in
# never links it): its own CMake build with the same toolchain, the static
# library only, without SIMD (no nasm needed; the photos are small).
include(ExternalProject)
set(_zv_jpeg_bin "${CMAKE_BINARY_DIR}/_deps/libjpeg-turbo")
file(MAKE_DIRECTORY "${_zv_jpeg_bin}")
ExternalProject_Add(zv_libjpeg_build
  SOURCE_DIR "${ZV_DEPS_DIR}/libjpeg-turbo"
  BINARY_DIR "${_zv_jpeg_bin}"
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
             -DWITH_SIMD=0 -DENABLE_SHARED=0 -DWITH_TURBOJPEG=0 -DWITH_JAVA=0
             -DCMAKE_INSTALL_PREFIX=${_zv_jpeg_bin}/install -Wno-dev
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${_zv_jpeg_bin}/libjpeg.a"
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
add_library(zv_jpeg STATIC IMPORTED GLOBAL)
set_target_properties(zv_jpeg PROPERTIES
  IMPORTED_LOCATION "${_zv_jpeg_bin}/libjpeg.a"
  INTERFACE_INCLUDE_DIRECTORIES "${ZV_DEPS_DIR}/libjpeg-turbo;${_zv_jpeg_bin}")
add_dependencies(zv_jpeg zv_libjpeg_build)
add_library(zv::jpeg ALIAS zv_jpeg)
unset(_zv_jpeg_bin)

# GoogleTest from Debian's source package, static, with the same C runtime as
# everything else. No install rules: nothing of it is shipped.
set(_zv_gtest_src /usr/src/googletest)
if(NOT EXISTS "${_zv_gtest_src}/CMakeLists.txt")
  message(FATAL_ERROR "Windows build: ${_zv_gtest_src} is missing (package googletest; run scripts/setup).")
endif()
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_build_tests OFF CACHE BOOL "" FORCE)
set(gmock_build_tests OFF CACHE BOOL "" FORCE)
add_subdirectory("${_zv_gtest_src}" "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL)
unset(_zv_gtest_src)
foreach(_zv_t gtest gtest_main gmock gmock_main)
  target_compile_options(${_zv_t} PRIVATE -w)
  # googletest 1.12 defines the GTest:: names itself; older ones did not.
  if(NOT TARGET GTest::${_zv_t})
    add_library(GTest::${_zv_t} ALIAS ${_zv_t})
  endif()
endforeach()
unset(_zv_t)
