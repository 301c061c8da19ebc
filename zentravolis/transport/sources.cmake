list(APPEND ZV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/runtime_class.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_transaction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_judge.cpp)
list(APPEND ZV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ucs2_hex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handset_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handset_listing.cpp)
