# The third-party code compiled into the executable, for the copyright file
# and the .rpm's licence field: the packages the interface's build bundled,
# as that build lists them (ui/vite/bundled-licences.js), and nlohmann/json's
# headers, as their SPDX tags give them. Both are read at every configure
# that follows a change, so neither can go stale.

set(FOLVANE_BUNDLED_NOTICES_DIR ${FOLVANE_FRONTEND_DIR}/../dist-third-party
    CACHE PATH "Notices of the packages bundled into the built interface")
set(FOLVANE_BUNDLED_PACKAGES ${FOLVANE_BUNDLED_NOTICES_DIR}/bundled-packages.json)
set(FOLVANE_BUNDLED_COPYRIGHT ${FOLVANE_BUNDLED_NOTICES_DIR}/copyright)
foreach(notices ${FOLVANE_BUNDLED_PACKAGES} ${FOLVANE_BUNDLED_COPYRIGHT})
  if(NOT EXISTS ${notices})
    message(FATAL_ERROR "${notices} is missing: build the interface first (npm run build --prefix ui)")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FOLVANE_BUNDLED_PACKAGES}
                                                              ${FOLVANE_BUNDLED_COPYRIGHT})
file(READ ${FOLVANE_BUNDLED_COPYRIGHT} FOLVANE_BUNDLED_PARAGRAPHS)
string(STRIP "${FOLVANE_BUNDLED_PARAGRAPHS}" FOLVANE_BUNDLED_PARAGRAPHS)
file(READ ${FOLVANE_BUNDLED_PACKAGES} bundled)
string(JSON licence_count LENGTH "${bundled}" licences)
set(FOLVANE_THIRD_PARTY_LICENSES)
math(EXPR last "${licence_count} - 1")
foreach(index RANGE ${last})
  string(JSON licence GET "${bundled}" licences ${index})
  list(APPEND FOLVANE_THIRD_PARTY_LICENSES ${licence})
endforeach()

get_target_property(json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
file(GLOB_RECURSE json_headers ${json_includes}/nlohmann/*.hpp)
set(json_holders)
set(json_licenses)
foreach(header ${json_headers})
  file(STRINGS ${header} tags REGEX "SPDX-(FileCopyrightText|License-Identifier): ")
  foreach(tag ${tags})
    if(tag MATCHES "SPDX-FileCopyrightText: (.+)$")
      list(APPEND json_holders "${CMAKE_MATCH_1}")
    elseif(tag MATCHES "SPDX-License-Identifier: (.+)$")
      list(APPEND json_licenses "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES json_holders)
list(REMOVE_DUPLICATES json_licenses)
if(NOT json_licenses STREQUAL "MIT")
  message(FATAL_ERROR "nlohmann/json's headers name the licences '${json_licenses}'; "
                      "host/packaging/copyright.in gives it MIT's text only")
endif()
list(JOIN json_holders "\n " FOLVANE_JSON_HOLDERS)
set(FOLVANE_JSON_VERSION ${nlohmann_json_VERSION})
list(APPEND FOLVANE_THIRD_PARTY_LICENSES MIT)

# The whole package's licence as an SPDX expression: the project's own
# statement and every licence of the code compiled in with it. SPDX allows
# NONE only as a whole value; inside an expression it is a LicenseRef.
list(REMOVE_DUPLICATES FOLVANE_THIRD_PARTY_LICENSES)
list(SORT FOLVANE_THIRD_PARTY_LICENSES)
list(JOIN FOLVANE_THIRD_PARTY_LICENSES " AND " third_party_expression)
set(FOLVANE_PACKAGE_LICENSE "LicenseRef-${FOLVANE_LICENSE} AND ${third_party_expression}")
