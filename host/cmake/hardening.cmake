# The distribution's hardening flags (dpkg-buildflags: fortified functions,
# stack protector, read-only relocations, immediate binding) in the release
# build. Its -g and -O2 are left out: the build type sets optimisation, and the
# packages strip debug data anyway; the file-path map is left out because it
# names the source folder, which would keep the compiler cache from being shared.
find_program(FOLVANE_DPKG_BUILDFLAGS dpkg-buildflags)
if(FOLVANE_DPKG_BUILDFLAGS AND CMAKE_BUILD_TYPE STREQUAL "Release")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath"
              "DEB_CXXFLAGS_MAINT_STRIP=-g -O2" ${FOLVANE_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
  endforeach()
endif()
