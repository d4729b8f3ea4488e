# SPDX-License-Identifier: Apache-2.0
# Run by cpack after staging the files: a package without the manual page
# (scdoc missing when the build was configured) is refused.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/fwrun.8.gz")
if(NOT pages)
  message(FATAL_ERROR "the package needs the manual page fwrun.8: install scdoc and configure again")
endif()
