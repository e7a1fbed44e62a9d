# What `cmake --install` puts on a system, and the packages made from it
# (`cpack`, or `make package` at the top): the release executable, a desktop
# entry named after the application id, and the icons in the hicolor theme.

include(GNUInstallDirs)

install(TARGETS ${FOLVANE_EXECUTABLE} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler's version note, which CPack's strip keeps.
add_custom_command(TARGET ${FOLVANE_EXECUTABLE} POST_BUILD
                   COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${FOLVANE_EXECUTABLE}>)

set(FOLVANE_SUMMARY "PDF fill-in editor")
# Wrapped as package descriptions must be; AppStream takes it as one paragraph.
set(FOLVANE_DESCRIPTION "Open a PDF, place text boxes and PNG or JPEG images on its pages,
then save a flattened PDF or a project file to continue later.")
string(REPLACE "\n" " " FOLVANE_DESCRIPTION_PARAGRAPH "${FOLVANE_DESCRIPTION}")
string(TIMESTAMP FOLVANE_RELEASE_DATE "%Y-%m-%d" UTC)

set(FOLVANE_DESKTOP_ENTRY ${CMAKE_CURRENT_BINARY_DIR}/packaging/${FOLVANE_APPLICATION_ID}.desktop)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/desktop-entry.in ${FOLVANE_DESKTOP_ENTRY} @ONLY)
install(FILES ${FOLVANE_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# What software centres read (AppStream).
set(FOLVANE_METAINFO ${CMAKE_CURRENT_BINARY_DIR}/packaging/${FOLVANE_APPLICATION_ID}.metainfo.xml)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/metainfo.xml.in ${FOLVANE_METAINFO} @ONLY)
install(FILES ${FOLVANE_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Each PNG in the theme folder of its size; "@2x" is the same size drawn for
# twice the pixel density. icon.icns and icon.ico are other systems' formats.
foreach(icon 32x32 128x128 128x128@2)
  string(REPLACE "@2" "@2x" icon_file ${icon})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${icon_file}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon}/apps
          RENAME ${FOLVANE_APPLICATION_ID}.png)
endforeach()

# Debian packages must carry a copyright file and a changelog; they go into
# the .deb only, so that `cmake --install` and the .rpm install the program's
# own files and nothing else.
set(FOLVANE_MAINTAINER "Folvane developers <maintainers@folvane.app>")
string(TIMESTAMP FOLVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP FOLVANE_BUILD_YEAR "%Y" UTC)
set(FOLVANE_DEBIAN_DOCS ${CMAKE_CURRENT_BINARY_DIR}/packaging/debian)
include(${CMAKE_CURRENT_SOURCE_DIR}/packaging/third-party.cmake)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright.in ${FOLVANE_DEBIAN_DOCS}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in ${FOLVANE_DEBIAN_DOCS}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${FOLVANE_DEBIAN_DOCS}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${FOLVANE_DEBIAN_DOCS}/copyright ${FOLVANE_DEBIAN_DOCS}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${FOLVANE_PACKAGE_NAME}
        COMPONENT debian_docs EXCLUDE_FROM_ALL)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack-per-format.cmake)

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME ${FOLVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT ${FOLVANE_MAINTAINER})
set(CPACK_PACKAGE_VENDOR ${FOLVANE_VENDOR})
# Both formats require a summary and a description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${FOLVANE_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION ${FOLVANE_DESCRIPTION})

# Dependencies come from the libraries the executable links (dpkg-shlibdeps,
# rpmbuild's own scan), never from a hand-written list.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_LICENSE ${FOLVANE_PACKAGE_LICENSE})
# The project has no web address and no group: rpm's own word for none.
set(CPACK_RPM_PACKAGE_GROUP Unspecified)
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# No build-id links under /usr/lib, and no claim on the system's folders.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\n%define packager ${FOLVANE_MAINTAINER}")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/metainfo /usr/share/icons /usr/share/icons/hicolor
    /usr/share/icons/hicolor/32x32 /usr/share/icons/hicolor/32x32/apps
    /usr/share/icons/hicolor/128x128 /usr/share/icons/hicolor/128x128/apps
    /usr/share/icons/hicolor/128x128@2 /usr/share/icons/hicolor/128x128@2/apps)

include(CPack)
