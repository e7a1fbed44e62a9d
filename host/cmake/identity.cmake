# The program's identity, in one place: the project version and these names
# feed the compiled-in configuration, the desktop entry and the packages.

set(FOLVANE_PRODUCT_NAME "Folvane")
set(FOLVANE_PACKAGE_NAME "folvane-tmp")
# Reverse-domain: the GTK application id, the window's class and the desktop
# entry's and icons' names, so that launchers group the window under the icon.
set(FOLVANE_APPLICATION_ID "app.folvane.Editor")
set(FOLVANE_EXECUTABLE "folvane")
set(FOLVANE_VENDOR "Folvane developers")
# The project states no licence: SPDX's word for that, in the package headers
# and the copyright file. The AppStream file needs a licence of its own.
set(FOLVANE_LICENSE "NONE")
set(FOLVANE_METADATA_LICENSE "CC0-1.0")

# The interface's package.json carries a version too; it must not drift.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/../ui/package.json FOLVANE_UI_PACKAGE)
string(JSON FOLVANE_UI_VERSION GET ${FOLVANE_UI_PACKAGE} version)
if(NOT FOLVANE_UI_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ui/package.json has version ${FOLVANE_UI_VERSION}, the project ${PROJECT_VERSION}: "
                      "set both to the same version")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/../ui/package.json)

# A development build (`make dev`) loads the interface from Vite's development
# server at this address, whose origin then counts as the program's own. Empty
# in every other build: they serve the interface from the compiled-in table only.
set(FOLVANE_DEV_URL "" CACHE STRING "Development server address; empty outside development builds")
set(FOLVANE_DEV_ORIGIN "")
if(FOLVANE_DEV_URL)
  string(REGEX MATCH "^https?://[^/?#]+" FOLVANE_DEV_ORIGIN "${FOLVANE_DEV_URL}")
  if(NOT FOLVANE_DEV_ORIGIN)
    message(FATAL_ERROR "FOLVANE_DEV_URL must be an http or https address, not ${FOLVANE_DEV_URL}")
  endif()
  message(STATUS "Development build: the interface comes from ${FOLVANE_DEV_URL}")
endif()

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/build_settings.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
