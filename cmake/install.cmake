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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvada-schedulehelper)
set(CPACK_PACKAGE_VENDOR "Quillbrook Labs")
set(CPACK_PACKAGE_CONTACT "Quillbrook Labs")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Background helper that starts the scheduled jobs of Corvada")
set(CPACK_PACKAGE_DESCRIPTION
    "ScheduleHelper runs once a minute in the user's session, reads the job \
schedule of the Corvada database application and starts every job that is \
due. It comes with a systemd user unit: \
systemctl --user enable --now schedulehelper.service")
set(CPACK_PACKAGING_INSTALL_PREFIX ${SH_PACKAGE_PREFIX})
set(CPACK_INSTALL_PREFIX ${SH_PACKAGE_PREFIX})  # used with CPACK_SET_DESTDIR
# The package's tree is the helper plus the unit outside the prefix.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};helper;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};package_unit;/")
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the binary links (expat, libc).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
