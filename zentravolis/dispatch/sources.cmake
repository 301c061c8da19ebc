list(APPEND ZV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/plugin_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp)
