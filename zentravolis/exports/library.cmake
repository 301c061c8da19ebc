# The plug-in library itself: the core's objects behind the export list.
add_library(Zentravolis SHARED ${CMAKE_CURRENT_LIST_DIR}/library_anchor.cpp)
target_link_libraries(Zentravolis PRIVATE zv_core)
set_target_properties(Zentravolis PROPERTIES OUTPUT_NAME Zentravolis PREFIX "")
zv_warnings(Zentravolis)
if(WIN32)
  target_sources(Zentravolis PRIVATE ${CMAKE_CURRENT_LIST_DIR}/zentravolis.def
                 ${CMAKE_CURRENT_LIST_DIR}/dll_main_win.cpp)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/resources/zentravolis.rc)
    target_sources(Zentravolis PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/resources/zentravolis.rc)
  endif()
  target_link_options(Zentravolis PRIVATE -Wl,--whole-archive $<TARGET_FILE:zv_core>
                      -Wl,--no-whole-archive)
else()
  set_target_properties(Zentravolis PROPERTIES PREFIX "lib")
  target_link_options(Zentravolis PRIVATE
    -Wl,--whole-archive $<TARGET_FILE:zv_core> -Wl,--no-whole-archive
    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/zentravolis.map -Wl,--no-undefined)
  set_property(TARGET Zentravolis APPEND PROPERTY LINK_DEPENDS
               ${CMAKE_CURRENT_LIST_DIR}/zentravolis.map)
endif()
