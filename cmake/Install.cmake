# What `cmake --install` puts under the prefix and `cpack -G DEB` packs: the
# program, its crash handler, the desktop entry (which opens qzv:, tel: and
# callto: links), the AppStream metainfo and the pictures in hicolor (the
# tray looks for them beside the program, in ../share/icons).
include(GNUInstallDirs)
if(TARGET quorivox)
  install(TARGETS quorivox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET vx_crash_handler)
  install(TARGETS vx_crash_handler RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quorivox)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/quorivox.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/com.quorivox.Quorivox.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "*.png")

set(CPACK_PACKAGE_NAME quorivox)
set(CPACK_PACKAGE_VENDOR Quorivox)
string(REGEX REPLACE "-.*" "" vx_package_version "${VX_APP_VERSION}")
set(CPACK_PACKAGE_VERSION ${vx_package_version})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Online meetings, team chat and calls")
set(CPACK_PACKAGE_CONTACT "Quorivox <support@quorivox.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Depends computed from the installed programs' shared libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
