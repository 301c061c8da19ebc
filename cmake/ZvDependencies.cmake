# Third-party libraries as targets zv::pugixml, zv::sqlite3, zv::jpeg and GoogleTest's
# GTest::gtest / GTest::gtest_main / GTest::gmock, on both platforms.
if(CMAKE_CROSSCOMPILING AND WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/ZvWinThirdParty.cmake)
else()
  find_package(pugixml REQUIRED)
  find_package(SQLite3 REQUIRED)
  if(ZV_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  add_library(zv_pugixml INTERFACE)
  target_link_libraries(zv_pugixml INTERFACE pugixml::pugixml)
  add_library(zv::pugixml ALIAS zv_pugixml)
  add_library(zv_sqlite3 INTERFACE)
  target_link_libraries(zv_sqlite3 INTERFACE SQLite::SQLite3)
  add_library(zv::sqlite3 ALIAS zv_sqlite3)
  # libjpeg-turbo, for the simulated cameras only; the plug-in never links it.
  find_package(JPEG REQUIRED)
  add_library(zv_jpeg INTERFACE)
  target_link_libraries(zv_jpeg INTERFACE JPEG::JPEG)
  add_library(zv::jpeg ALIAS zv_jpeg)
  # libpq for the line database (forwarder and zv-report); Linux only, as
  # Debian has no MinGW build of it.
  find_package(PostgreSQL REQUIRED)
  add_library(zv_libpq INTERFACE)
  target_link_libraries(zv_libpq INTERFACE PostgreSQL::PostgreSQL)
  add_library(zv::libpq ALIAS zv_libpq)
endif()
