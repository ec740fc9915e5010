# Installation and the Debian package.
#
# `cmake --install <build> --prefix P` lays the helper out inside the host's
# bundle, where its launch rule finds the host at P/Contents/MacOS, and puts a
# systemd user unit for that very path in P/lib/systemd/user. The Debian
# package (`cpack -G DEB` in the build folder) holds the same tree under the
# fixed prefix SH_PACKAGE_PREFIX and the unit where systemd looks for user
# units of packages.

set(SH_HELPER_MACOS_DIR
    "Contents/Library/LoginItems/ScheduleHelper.app/Contents/MacOS")
set(SH_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE STRING
    "Folder of the systemd user unit, relative to the install prefix")
set(SH_PACKAGE_PREFIX "/opt/corvada" CACHE STRING
    "Install prefix of the Debian package (the host's bundle folder)")
set(SH_PACKAGE_UNIT_DIR "/usr/lib/systemd/user" CACHE STRING
    "Folder of the systemd user unit in the Debian package")
set(SH_UNIT_TEMPLATE ${PROJECT_SOURCE_DIR}/packaging/schedulehelper.service.in)

# Installing and packaging take what was built and never start a build
# themselves (cpack would otherwise build every target, tests included).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS ScheduleHelper
        RUNTIME DESTINATION ${SH_HELPER_MACOS_DIR} COMPONENT helper)
# A stripped install (the package's) also drops the compilers' .comment
# notes, as dh_strip does; CMake's own strip keeps them.
function(sh_install_strip_comment path component)  # [EXCLUDE_FROM_ALL]
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}${path}\" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"cannot strip .comment from ${path}\")
    endif()
  endif()" COMPONENT ${component} ${ARGN})
endfunction()
sh_install_strip_comment(
  "\${CMAKE_INSTALL_PREFIX}/${SH_HELPER_MACOS_DIR}/ScheduleHelper" helper)

include(${CMAKE_CURRENT_LIST_DIR}/schedulehelper_unit.cmake)
# Kept in the build folder so that installing needs nothing from the source.
configure_file(${PROJECT_SOURCE_DIR}/cmake/schedulehelper_unit.cmake
               ${CMAKE_BINARY_DIR}/package/schedulehelper_unit.cmake COPYONLY)
configure_file(${SH_UNIT_TEMPLATE}
               ${CMAKE_BINARY_DIR}/package/schedulehelper.service.in COPYONLY)

# The unit of a prefix install names the prefix given at install time, which
# may differ from the configured one, so it is written then.
string(CONFIGURE [[
  include("@CMAKE_BINARY_DIR@/package/schedulehelper_unit.cmake")
  set(unit_dir "@SH_SYSTEMD_USER_UNIT_DIR@")
  if(NOT IS_ABSOLUTE "${unit_dir}")
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/${unit_dir}")
  endif()
  set(unit "$ENV{DESTDIR}${unit_dir}/schedulehelper.service")
  message(STATUS "Installing: ${unit}")
  sh_write_unit("@CMAKE_BINARY_DIR@/package/schedulehelper.service.in"
                "${CMAKE_INSTALL_PREFIX}/@SH_HELPER_MACOS_DIR@/ScheduleHelper"
                "${unit}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
]] sh_install_unit_code @ONLY)
install(CODE "${sh_install_unit_code}" COMPONENT unit)

# The packaged unit names the package's fixed prefix.
sh_write_unit(${SH_UNIT_TEMPLATE}
              "${SH_PACKAGE_PREFIX}/${SH_HELPER_MACOS_DIR}/ScheduleHelper"
              ${CMAKE_BINARY_DIR}/package/schedulehelper.service)
install(FILES ${CMAKE_BINARY_DIR}/package/schedulehelper.service
        DESTINATION ${SH_PACKAGE_UNIT_DIR}
        COMPONENT package_unit EXCLUDE_FROM_ALL)

# What only the package holds besides the helper and its unit:
# schedule-inspect, which finds the packaged helper (and so the host) by
# default, its manual pages and bash completion, and the Debian documents.
set(SH_PACKAGED_HELPER
    "${SH_PACKAGE_PREFIX}/${SH_HELPER_MACOS_DIR}/ScheduleHelper")
target_compile_definitions(
  schedule-inspect PRIVATE SH_PACKAGED_HELPER="${SH_PACKAGED_HELPER}"
                           SH_VERSION="${PROJECT_VERSION}")
target_compile_definitions(ScheduleHelper PRIVATE
                           SH_VERSION="${PROJECT_VERSION}")
set(SH_DEBIAN_PACKAGE corvada-schedulehelper)
set(SH_DEBIAN_REVISION 1)
set(SH_PACKAGE_DOC_DIR /usr/share/doc/${SH_DEBIAN_PACKAGE})
install(TARGETS schedule-inspect RUNTIME DESTINATION /usr/bin
        COMPONENT package_extra EXCLUDE_FROM_ALL)
sh_install_strip_comment(/usr/bin/schedule-inspect package_extra
                         EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/schedule-inspect.bash
        DESTINATION /usr/share/bash-completion/completions
        RENAME schedule-inspect COMPONENT package_extra EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${SH_PACKAGE_DOC_DIR} COMPONENT package_extra
        EXCLUDE_FROM_ALL)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
               ${CMAKE_BINARY_DIR}/package/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
               ${CMAKE_BINARY_DIR}/package/lintian-overrides COPYONLY)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION /usr/share/lintian/overrides RENAME ${SH_DEBIAN_PACKAGE}
        COMPONENT package_extra EXCLUDE_FROM_ALL)
find_program(SH_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
  COMMAND ${SH_GZIP} -9nkf ${CMAKE_BINARY_DIR}/package/changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.Debian)
add_custom_target(debian_docs ALL
                  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
        DESTINATION ${SH_PACKAGE_DOC_DIR} COMPONENT package_extra
        EXCLUDE_FROM_ALL)

# Manual pages, written in scdoc and turned into roff (and gzipped for the
# package) at build time.
find_program(SH_SCDOC scdoc REQUIRED)
set(SH_MAN_PAGES ScheduleHelper.8 schedule-inspect.1 schedule.plist.5)
set(SH_MAN_OUTPUTS)
foreach(page ${SH_MAN_PAGES})
  string(REGEX MATCH "[0-9]$" section ${page})
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.scd)
  # man's own layout, so that MANPATH=<build>/man finds the pages.
  set(roff ${CMAKE_BINARY_DIR}/man/man${section}/${page})
  add_custom_command(
    OUTPUT ${roff} ${roff}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory
            ${CMAKE_BINARY_DIR}/man/man${section}
    COMMAND ${SH_SCDOC} < ${source} > ${roff}
    COMMAND ${SH_GZIP} -9nkf ${roff}
    DEPENDS ${source}
    COMMENT "Writing the manual page ${page}")
  list(APPEND SH_MAN_OUTPUTS ${roff} ${roff}.gz)
  install(FILES ${roff}.gz DESTINATION /usr/share/man/man${section}
          COMPONENT package_extra EXCLUDE_FROM_ALL)
endforeach()
add_custom_target(man ALL DEPENDS ${SH_MAN_OUTPUTS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${SH_DEBIAN_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Quillbrook Labs")
set(CPACK_PACKAGE_CONTACT "Quillbrook Labs <support@quillbrook-labs.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SH_DEBIAN_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Background helper that starts the scheduled jobs of Corvada")
# The extended description, wrapped as Debian wants it.
set(CPACK_PACKAGE_DESCRIPTION
    "ScheduleHelper runs once a minute in the user's session, reads the job
schedule of the Corvada database application and starts every job that is
due. A systemd user unit starts it with the session. schedule-inspect
checks and explains a schedule and says why a job did or did not run.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${SH_PACKAGE_PREFIX})
set(CPACK_INSTALL_PREFIX ${SH_PACKAGE_PREFIX})  # used with CPACK_SET_DESTDIR
# The package's tree is the helper plus what lies outside the prefix.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};helper;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};package_unit;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};package_extra;/")
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binary links (expat, libc).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time (dlopen) for the jobs' journal streams, so shlibdeps
# cannot see it; without it jobs log where the helper does.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsystemd0")
# The maintainer scripts: /opt made sure of, the user unit enabled for every
# user on install and disabled on removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/preinst
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg would own and on removal try to delete /opt itself; the package owns
# only what is below it.
find_program(SH_PYTHON python3 REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb_post_build.cmake.in
               ${CMAKE_BINARY_DIR}/package/deb_post_build.cmake @ONLY)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/package/deb_post_build.cmake)
include(CPack)
