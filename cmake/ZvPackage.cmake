# The packages are made while the rest of the tree may still build: making
# one installs what is built and builds nothing (scripts/test builds the
# installed targets first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
# The Linux release: install rules and the Debian package (CPack), made by
# scripts/package. Everything private to the product lives in
# lib/zentravolis: the plug-in, its window module beside it, and the host
# library; the programs find them there through their run path.
set(ZV_PRIVATE_LIB lib/zentravolis)
set_target_properties(Zentravolis ZentravolisGtk Plenkor PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(zv-station zv-sim zv-report PROPERTIES
                      INSTALL_RPATH "$ORIGIN/../${ZV_PRIVATE_LIB}")
install(TARGETS Zentravolis ZentravolisGtk Plenkor
        LIBRARY DESTINATION ${ZV_PRIVATE_LIB} RUNTIME DESTINATION ${ZV_PRIVATE_LIB})
install(TARGETS zv-station zv-sim zv-report RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION share/zentravolis/examples)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/zentravolis)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/zentravolis/docs)

set(CPACK_PACKAGE_NAME zentravolis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Zentravolis)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Feature-phone functional test plug-in, test station, fixture simulator and line report")
set(CPACK_PACKAGE_CONTACT "Zentravolis developers <zentravolis@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The shared libraries it needs, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
