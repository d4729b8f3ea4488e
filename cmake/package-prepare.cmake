# SPDX-License-Identifier: Apache-2.0
# Run by cpack for each package after staging its files (CPACK_GENERATOR is
# the package being made). A package without the manual page (scdoc missing
# when the build was configured) is refused. Each package gets the licence
# and changelog in its platform's own form: the .deb a machine-readable
# copyright file, changelog.Debian.gz and its lintian overrides, the RPM its licence file (the
# changelog goes into the RPM build file through CPACK_RPM_CHANGELOG_FILE). The programs lose the sections that only
# name the compiler, as Debian's own packages do.
# file(COPY), not file(INSTALL): cpack sets DESTDIR, which file(INSTALL)
# would put in front of the staging directory a second time.
set(staged ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE pages "${staged}/fwrun.8.gz")
if(NOT pages)
  message(FATAL_ERROR "the package needs the manual page fwrun.8: install scdoc and configure again")
endif()

function(fwrun_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "package preparation failed: ${ARGN}")
  endif()
endfunction()

foreach(program fwrun fwrun-qlogic fwrun-emulex)
  fwrun_run(${CPACK_FWRUN_OBJCOPY} --remove-section=.comment --remove-section=.note ${staged}/usr/sbin/${program})
endforeach()

set(doc ${staged}/usr/share/doc/fwrun)
if(CPACK_GENERATOR STREQUAL "DEB")
  file(COPY ${CPACK_FWRUN_SOURCE_DIR}/debian/copyright DESTINATION ${doc}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(COPY ${CPACK_FWRUN_SOURCE_DIR}/debian/lintian-overrides DESTINATION ${staged}/usr/share/lintian/overrides
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(RENAME ${staged}/usr/share/lintian/overrides/lintian-overrides ${staged}/usr/share/lintian/overrides/fwrun)
  fwrun_run(sh -c "gzip -9n < \"$1\" > \"$2\" && chmod 0644 \"$2\"" gzip
            ${CPACK_FWRUN_PACKAGING_DIR}/changelog.Debian ${doc}/changelog.Debian.gz)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  file(COPY ${CPACK_FWRUN_SOURCE_DIR}/LICENSE DESTINATION ${staged}/usr/share/licenses/fwrun
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
