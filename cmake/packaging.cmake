# SPDX-License-Identifier: Apache-2.0
# What an administrator gets beside the programs and the manual. The
# packages are built from their own sources, debian/ (dpkg-buildpackage)
# and packaging/fwrun-rpm.in (rpmbuild), both installing through these rules.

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
