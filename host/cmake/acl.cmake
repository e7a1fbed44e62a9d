# Command access rules, resolved at build time from the capability definition
# and the permission manifests into generated/acl_rules.cpp.

add_executable(resolve_acl ${CMAKE_CURRENT_SOURCE_DIR}/tools/resolve_acl.cpp)
target_link_libraries(resolve_acl PRIVATE nlohmann_json::nlohmann_json)

set(FOLVANE_ACL_CAPABILITY ${CMAKE_CURRENT_SOURCE_DIR}/capabilities/main.json)
file(GLOB FOLVANE_ACL_MANIFESTS CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/capabilities/manifests/*.json)
set(FOLVANE_ACL_RULES ${CMAKE_CURRENT_BINARY_DIR}/generated/acl_rules.cpp)

add_custom_command(
  OUTPUT ${FOLVANE_ACL_RULES}
  COMMAND resolve_acl ${FOLVANE_ACL_CAPABILITY} ${FOLVANE_ACL_RULES} ${FOLVANE_ACL_MANIFESTS}
  DEPENDS resolve_acl ${FOLVANE_ACL_CAPABILITY} ${FOLVANE_ACL_MANIFESTS}
  COMMENT "Resolving command access rules"
  VERBATIM)

list(APPEND FOLVANE_GENERATED_SOURCES ${FOLVANE_ACL_RULES})
