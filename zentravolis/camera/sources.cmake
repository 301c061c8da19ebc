list(APPEND ZV_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/picture_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/camera_items.cpp)
