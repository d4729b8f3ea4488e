# SPDX-License-Identifier: Apache-2.0
# What an administrator gets beside the programs and the manual, and the two
# packages made of it: a .deb for Debian and an RPM for Red Hat Enterprise
# Linux and SUSE Linux Enterprise Server, with the same files and modes.

set(FWRUN_MAINTAINER "fwrun maintainers <fwrun-maintainers@zvr.example.org>"
    CACHE STRING "Maintainer named in the packages and their changelogs: \"Name <address>\"")
set(FWRUN_HOMEPAGE "https://zvr.example.org/fwrun" CACHE STRING "Homepage named in the packages")

# Documentation: the README and the schema that --result records follow.
install(FILES README.md docs/run-record.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The log's rotation. Its path is fixed and logrotate reads only
# /etc/logrotate.d, so the policy goes there whatever the prefix.
install(FILES packaging/logrotate/fwrun DESTINATION /etc/logrotate.d)

# Completion for the three programs: bash-completion loads a file by the
# command's name, so the other two names link to the one script.
set(completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
install(FILES packaging/bash-completion/fwrun DESTINATION ${completions})
foreach(program fwrun-qlogic fwrun-emulex)
  file(CREATE_LINK fwrun ${CMAKE_BINARY_DIR}/packaging/${program} SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${program} DESTINATION ${completions})
endforeach()

# The changelogs of both packages, from NEWS.
include(${CMAKE_CURRENT_LIST_DIR}/news-changelogs.cmake)
fwrun_news_changelogs(${CMAKE_SOURCE_DIR}/NEWS ${PROJECT_VERSION} "${FWRUN_MAINTAINER}"
                      ${CMAKE_BINARY_DIR}/packaging/changelog.Debian ${CMAKE_BINARY_DIR}/packaging/changelog.rpm)

set(CPACK_PACKAGE_NAME fwrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the fwrun developers")
set(CPACK_PACKAGE_CONTACT ${FWRUN_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${FWRUN_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update for Fibre Channel host bus adapters")
set(CPACK_PACKAGE_DESCRIPTION
    "fwrun, fwrun-qlogic and fwrun-emulex update the boot firmware of Brocade,
QLogic and Emulex Fibre Channel host bus adapters from an unpacked firmware
package: they discover the adapters, compare their firmware with the
package's catalogue, report what they found and run the vendor's flash
engine when an upgrade is due.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
find_program(RPMBUILD_EXECUTABLE rpmbuild)
if(RPMBUILD_EXECUTABLE)
  list(APPEND CPACK_GENERATOR RPM)
endif()

# Debian: dependencies from the binaries (dpkg-shlibdeps) and unzip, which
# fwrun-emulex runs to unpack its kit and which is not Essential.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FWRUN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${FWRUN_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS unzip)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Release 1 of the upstream version, as the Debian changelog says; the
# logrotate policy is a conffile, so an administrator's edits survive upgrades.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "/etc/logrotate.d/fwrun\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)

# RPM: the same files; requirements from the binaries (rpmbuild's own
# dependency generator), unzip and logrotate (Debian's package recommends
# it); the logrotate policy is configuration the administrator may edit;
# directories other packages own are not ours.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE Apache-2.0)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_URL ${FWRUN_HOMEPAGE})
set(CPACK_RPM_PACKAGE_SUMMARY "Firmware update for Fibre Channel host bus adapters")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${FWRUN_MAINTAINER}")
set(CPACK_RPM_PACKAGE_REQUIRES "unzip, logrotate")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.rpm)
set(CPACK_RPM_USER_FILELIST "%config(noreplace) /etc/logrotate.d/fwrun"
                            "%license /usr/share/licenses/fwrun/LICENSE")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /etc/logrotate.d /usr/sbin /usr/share/man /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/share/licenses /usr/share/man/man8)

# Per generator, after staging: the manual must be there, and each package
# gets the files of its own platform's kind (see the script).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/package-prepare.cmake)
set(CPACK_FWRUN_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_FWRUN_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
set(CPACK_FWRUN_OBJCOPY ${CMAKE_OBJCOPY})
include(CPack)
