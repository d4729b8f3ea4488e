# SPDX-License-Identifier: Apache-2.0
# The packages' changelogs come from the project's own NEWS, so a release is
# described once. NEWS holds one block per release, newest first:
#
#   fwrun 1.0.0 (2026-12-15)
#
#     * What changed, wrapped
#       with four blanks.
#
# Run as a script, it writes the Debian changelog (each release as the
# packages' release 1 of it: the bullets as they are, then the
# maintainer's line) and the RPM %changelog from it, and fails when
# the newest release is not the project's version; scripts/package-check
# compares them with debian/changelog and packaging/fwrun-rpm.in:
#
#   cmake -DNEWS=NEWS -DVERSION=1.0.0 -DMAINTAINER="Name <address>" \
#         -DDEBIAN_OUT=FILE -DRPM_OUT=FILE -P cmake/news-changelogs.cmake
cmake_minimum_required(VERSION 3.16)

function(fwrun_news_changelogs news version maintainer debian_out rpm_out)
  file(STRINGS ${news} lines)
  set(debian "")
  set(rpm "")
  set(newest "")
  set(open FALSE)
  set(trailer "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^fwrun ([0-9][^ ]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
      set(release ${CMAKE_MATCH_1})
      set(day ${CMAKE_MATCH_2})
      if(newest STREQUAL "")
        set(newest ${release})
      endif()
      foreach(format debian rpm)
        set(pattern "+%a, %d %b %Y")
        if(format STREQUAL "rpm")
          set(pattern "+%a %b %d %Y")
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C TZ=UTC date -d ${day} ${pattern}
                        OUTPUT_VARIABLE when_${format} OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR "NEWS: cannot read the date ${day} of release ${release}")
        endif()
      endforeach()
      string(APPEND debian "${trailer}fwrun (${release}-1) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${when_debian} 00:00:00 +0000\n\n")
      if(NOT rpm STREQUAL "")
        string(APPEND rpm "\n")
      endif()
      string(APPEND rpm "* ${when_rpm} ${maintainer} - ${release}-1\n")
      set(open TRUE)
    elseif(line MATCHES "^  \\* (.*)$" AND open)
      string(APPEND debian "${line}\n")
      string(APPEND rpm "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)$" AND open)
      string(APPEND debian "${line}\n")
      string(APPEND rpm "  ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "NEWS: a line that is neither a release, a bullet nor its continuation: ${line}")
    endif()
  endforeach()
  if(NOT newest STREQUAL version)
    message(FATAL_ERROR "NEWS: the newest release is '${newest}', the project's version ${version}: "
                        "describe the release in NEWS")
  endif()
  string(APPEND debian "${trailer}")
  string(REGEX REPLACE "\n\n$" "\n" debian "${debian}")
  file(WRITE ${debian_out} "${debian}")
  file(WRITE ${rpm_out} "${rpm}")
endfunction()

fwrun_news_changelogs(${NEWS} ${VERSION} "${MAINTAINER}" ${DEBIAN_OUT} ${RPM_OUT})
