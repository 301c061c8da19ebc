list(APPEND ZV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/file_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comm_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comm_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mem_port.cpp)
# The text rules the platform layer stands on (text/CMakeLists.txt).
list(APPEND ZV_CORE_LINK zv_text)
if(WIN32)
  list(APPEND ZV_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/windows/system_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows/codepage_win.cpp)
else()
  list(APPEND ZV_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/linux/termios_port.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/system_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/codepage_linux.cpp)
endif()
