# Sources made at build time: the asset table from the built interface, the
# window icon's pixels and the resolved access rules.

add_library(folvane_support STATIC support/sha256.cpp support/base64.cpp)
target_include_directories(folvane_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

set(FOLVANE_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${FOLVANE_GENERATED_DIR})

add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE folvane_support PkgConfig::BROTLI)

file(GLOB_RECURSE FOLVANE_FRONTEND_FILES CONFIGURE_DEPENDS ${FOLVANE_FRONTEND_DIR}/*)
add_custom_command(
  OUTPUT ${FOLVANE_GENERATED_DIR}/asset_table.cpp
  COMMAND embed_assets ${FOLVANE_FRONTEND_DIR} ${FOLVANE_GENERATED_DIR}/asset_table.cpp
  DEPENDS embed_assets ${FOLVANE_FRONTEND_FILES}
  COMMENT "Compressing the built interface into the asset table")

# The scripts the shell runs in every page, compiled in the same way.
set(FOLVANE_PAGE_SCRIPTS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/../ui/page-scripts)
file(GLOB FOLVANE_PAGE_SCRIPT_FILES CONFIGURE_DEPENDS ${FOLVANE_PAGE_SCRIPTS_DIR}/*.js)
add_custom_command(
  OUTPUT ${FOLVANE_GENERATED_DIR}/page_script_table.cpp
  COMMAND embed_assets ${FOLVANE_PAGE_SCRIPTS_DIR} ${FOLVANE_GENERATED_DIR}/page_script_table.cpp page_script_table
  DEPENDS embed_assets ${FOLVANE_PAGE_SCRIPT_FILES}
  COMMENT "Compressing the page scripts")

add_executable(embed_icon tools/embed_icon.cpp)
target_link_libraries(embed_icon PRIVATE PkgConfig::PIXBUF)
add_custom_command(
  OUTPUT ${FOLVANE_GENERATED_DIR}/window_icon.cpp
  COMMAND embed_icon ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png ${FOLVANE_GENERATED_DIR}/window_icon.cpp
  DEPENDS embed_icon ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png
  COMMENT "Decoding the window icon")

set(FOLVANE_GENERATED_SOURCES ${FOLVANE_GENERATED_DIR}/asset_table.cpp
    ${FOLVANE_GENERATED_DIR}/page_script_table.cpp
    ${FOLVANE_GENERATED_DIR}/window_icon.cpp)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/acl.cmake)
  include(cmake/acl.cmake)
endif()
