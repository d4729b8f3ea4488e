# SPDX-License-Identifier: Apache-2.0
# The hardening Debian builds its packages with, in every build: the programs
# run as root, so a stack smash or a writable GOT must stop them, not help an
# attacker. Each flag the compiler lacks is left out rather than failing.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# Position-independent executables: -fPIE to compile, -pie to link.
check_pie_supported(LANGUAGES C CXX)

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "FWRUN_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known})
    add_compile_options(${flag})
  endif()
endforeach()

# Fortified string and memory functions need optimisation (glibc warns, and
# -Werror fails, at -O0) and add nothing under AddressSanitizer, which checks
# every access itself: left out of Debug, sanitizer and fuzz builds. A
# compiler that defines its own level is overridden, so every build has one.
if(NOT FWRUN_SANITIZE AND NOT FWRUN_FUZZ)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

# Relocations read-only after start-up, every symbol bound at load.
add_link_options(LINKER:-z,relro LINKER:-z,now)
