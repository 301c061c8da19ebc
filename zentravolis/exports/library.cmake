# The plug-in library itself: the core's objects behind the export list.
#
# The list of C exports is export_list.h. From it the build writes, into the
# build tree: the Windows .def, the Linux version script, and one names file
# per platform (ZV_EXPORT_NAMES_FILE) that the export checks read.
set(zv_export_list ${CMAKE_CURRENT_LIST_DIR}/export_list.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zv_export_list})
file(STRINGS ${zv_export_list} zv_export_lines REGEX "^ZV_EXPORT\\(")
set(zv_names "")
foreach(line ${zv_export_lines})
  if(NOT line MATCHES "^ZV_EXPORT\\((ALL|LINUX|WINDOWS), *[^,]+, *([A-Za-z_][A-Za-z_0-9]*), *\\(")
    message(FATAL_ERROR "export_list.h: cannot read the line: ${line}")
  endif()
  set(where ${CMAKE_MATCH_1})
  if(where STREQUAL "ALL" OR (WIN32 AND where STREQUAL "WINDOWS") OR
     (NOT WIN32 AND where STREQUAL "LINUX"))
    list(APPEND zv_names ${CMAKE_MATCH_2})
  endif()
endforeach()
list(LENGTH zv_names zv_name_count)
if(zv_name_count EQUAL 0)
  message(FATAL_ERROR "export_list.h names no export")
endif()
set(ZV_EXPORT_NAMES ${zv_names} CACHE INTERNAL "the C exports of this platform's library")
set(ZV_EXPORT_NAMES_FILE ${CMAKE_CURRENT_BINARY_DIR}/c_exports.txt CACHE INTERNAL
    "one C export name a line")
list(JOIN zv_names "\n" zv_names_text)
file(CONFIGURE OUTPUT ${ZV_EXPORT_NAMES_FILE} CONTENT "${zv_names_text}\n")
list(JOIN zv_names "\n    " ZV_DEF_EXPORTS)
set(ZV_DEF_EXPORTS "    ${ZV_DEF_EXPORTS}")
list(JOIN zv_names ";\n    " ZV_MAP_EXPORTS)
set(ZV_MAP_EXPORTS "    ${ZV_MAP_EXPORTS};")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zentravolis.def.in ${CMAKE_CURRENT_BINARY_DIR}/zentravolis.def
               @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zentravolis.map.in ${CMAKE_CURRENT_BINARY_DIR}/zentravolis.map
               @ONLY)

add_library(Zentravolis SHARED ${CMAKE_CURRENT_LIST_DIR}/library_anchor.cpp)
target_link_libraries(Zentravolis PRIVATE zv_core)
set_target_properties(Zentravolis PROPERTIES OUTPUT_NAME Zentravolis PREFIX "")
zv_warnings(Zentravolis)
if(WIN32)
  target_sources(Zentravolis PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/zentravolis.def
                 ${CMAKE_CURRENT_LIST_DIR}/dll_main_win.cpp)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/resources/zentravolis.rc)
    # The version block carries the project's version.
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/zentravolis_version.h.in
                   ${CMAKE_CURRENT_BINARY_DIR}/generated/zentravolis_version.h @ONLY)
    target_include_directories(Zentravolis PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
    target_sources(Zentravolis PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/resources/zentravolis.rc)
  endif()
  target_link_options(Zentravolis PRIVATE -Wl,--whole-archive $<TARGET_FILE:zv_core>
                      -Wl,--no-whole-archive)
else()
  set_target_properties(Zentravolis PROPERTIES PREFIX "lib")
  target_link_options(Zentravolis PRIVATE
    -Wl,--whole-archive $<TARGET_FILE:zv_core> -Wl,--no-whole-archive
    -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/zentravolis.map -Wl,--no-undefined)
  set_property(TARGET Zentravolis APPEND PROPERTY LINK_DEPENDS
               ${CMAKE_CURRENT_BINARY_DIR}/zentravolis.map)
endif()
