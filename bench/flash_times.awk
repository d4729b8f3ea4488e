# SPDX-License-Identifier: Apache-2.0
# Times an update run's flash and the check after it from a trace of
# `strace -f -q -ttt -e trace=write -o FILE fwrun`: the program's own writes
# (the first process id in the trace) to its log and standard error mark the
# phases.
#   flash: from the program's last write before "Flash Engine exit code: " (the
#          engine's command line, written before the engine starts) to that
#          line, i.e. starting the engine, its run and its reaping;
#   check: from "Flash complete [" to the program's line on standard error that
#          the flash was not verified, i.e. reading the adapters again and
#          comparing them with the package; the benchmark's engines write
#          nothing (bench/scenario.sh), so that line ends every check.
# strace pads a process id to five columns ("812   1797355867.0 write(..."), so
# a line is read by its fields, never by the spaces between them.
# Prints one line: flash_us=N check_us=N exit=E (E: the program's exit code).
#
#   awk -f flash_times.awk writes.txt
NR == 1 { main = $1 }
$1 != main { next }
/ exited with [0-9]+ \+\+\+$/ { code = $(NF - 1) }
$3 !~ /^write\(/ { next }
/ write\([0-9]+, "Flash Engine exit code: / { if (engine_end == "") engine_end = $2 }
/ write\([0-9]+, "Flash complete \[/ { if (check_start == "") check_start = $2 }
check_start != "" && / write\(2, "[^"]*: the flash was not verified: / { if (check_end == "") check_end = $2 }
engine_end == "" { last = $2 }
END {
  if (engine_end == "" || check_end == "" || last == "") { print "flash_us= check_us= exit=" code; exit }
  printf "flash_us=%.0f check_us=%.0f exit=%s\n", 1e6 * (engine_end - last), 1e6 * (check_end - check_start), code
}
