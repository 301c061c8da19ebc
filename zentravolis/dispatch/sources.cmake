list(APPEND ZV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp)
list(APPEND ZV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/host_directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_id.cpp)
