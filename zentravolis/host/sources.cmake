list(APPEND ZV_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_directory.cpp)
