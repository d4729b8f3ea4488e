# SPDX-License-Identifier: Apache-2.0
# Checks that the benchmark's raw lines (see bench/run.sh) hold every figure
# that results.md is made of, from runs that did their job: each program's
# timed runs in the number asked for, with the exit code of a whole discovery,
# the memory of both programs, the counts, and each kind of shell command timed
# alone, the system calls (the baseline build's too, when one is given), the
# runs with a large catalogue, and the update runs' flash and check. Never judges a timing. Prints
# one line per missing figure on standard error and exits 1 when there is any.
#
#   awk -v sizes="1 8 64" -v routes="A B" -v runs=15 -v pad=50000 -v pad_runs=3 \
#     -v catalogue=200000 -v baseline=PATH -f check.awk timing.txt memory.txt counts.txt commands.txt \
#     catalogue.txt syscalls.txt flash.txt

function field(name,   i, kv) {
  for (i = 1; i <= NF; i++) {
    split($i, kv, "=")
    if (kv[1] == name) return kv[2]
  }
  return ""
}

function missing(what) {
  print "bench: missing figure: " what > "/dev/stderr"
  failed = 1
}

# Each label's exit code when its run did the whole job.
BEGIN { expected_exit["fwrun"] = "3"; expected_exit["probe"] = "0"
        expected_exit["listing"] = "0"; expected_exit["candidate"] = "0"; expected_exit["ids"] = "0" }

{
  route = field("route"); n = field("adapters"); sys = field("sys"); label = field("label")
  if (sys == "") sys = "plain"
  cfg = route " " n " " sys
  exit_ok = (label in expected_exit) && (field("exit") "") == expected_exit[label]
}

field("devices") != "" {
  if (exit_ok && field("wall_us") > 0 && field("bytes") > 0 &&
      (field("measure") == "time" || field("max_rss_kb") > 0)) catalogued[field("devices"), field("measure")] = 1
  next
}
field("flash_us") != "" {
  if (field("exit") == "1" && field("flash_us") > 0 && field("check_us") != "") flashed[cfg]++
  next
}
field("program") != "" {
  if (field("own") > 0 && field("children") > 0) syscalls[cfg, field("program")] = 1
  next
}
field("round") != "" {
  if (exit_ok && field("wall_us") > 0 && field("own_us") > 0) timed[cfg, label]++
  next
}
field("max_rss_kb") != "" {
  if (exit_ok && field("max_rss_kb") > 0) rss[cfg, label] = 1
  next
}
field("processes") != "" {
  if (field("processes") > 0 && field("shells") > 0 && field("hba_loads") > 0 &&
      (route == "A" || field("vendor_loads") > 0)) counted[cfg] = 1
  next
}
label != "" {
  if (exit_ok && field("wall_us") > 0) alone[cfg, label] = 1
}

END {
  nsizes = split(sizes, size_list, " ")
  nroutes = split(routes, route_list, " ")
  largest = size_list[nsizes]
  split("fwrun probe", programs, " ")
  split("listing candidate ids", kinds, " ")
  for (r = 1; r <= nroutes; r++) {
    route = route_list[r]
    for (s = 1; s <= nsizes; s++) {
      cfg = route " " size_list[s] " plain"
      for (p = 1; p <= 2; p++) {
        if (timed[cfg, programs[p]] != runs)
          missing(sprintf("%s: %d of %d timed runs of %s did the whole job", cfg, timed[cfg, programs[p]], runs, programs[p]))
        if (!((cfg, programs[p]) in rss)) missing(cfg ": peak memory of " programs[p])
      }
      if (!(cfg in counted)) missing(cfg ": processes, shell commands and library loads")
      if (!((cfg, "fwrun") in syscalls)) missing(cfg ": system calls")
      if (baseline != "" && !((cfg, "baseline") in syscalls)) missing(cfg ": system calls of the baseline build")
      want = runs < 3 ? runs : 3
      if (flashed[cfg] != want)
        missing(sprintf("%s: %d of %d update runs flashed with the flash and the check timed", cfg, flashed[cfg], want))
    }
    cfg = route " " largest " plain"
    for (k = 1; k <= 3; k++)
      if (!((cfg, kinds[k]) in alone)) missing(cfg ": the " kinds[k] " command timed alone")
    if (pad > 0) {
      cfg = route " " largest " padded"
      want = runs < pad_runs ? runs : pad_runs
      for (p = 1; p <= 2; p++)
        if (timed[cfg, programs[p]] != want)
          missing(sprintf("%s: %d of %d timed runs of %s did the whole job", cfg, timed[cfg, programs[p]], want, programs[p]))
      if (!((cfg, "listing") in alone)) missing(cfg ": the listing command timed alone")
    }
  }
  if (catalogue > 0) {
    split("time memory", measures, " ")
    for (m = 1; m <= 2; m++) {
      if (!((1, measures[m]) in catalogued)) missing("catalogue of 1 device: " measures[m])
      if (!((catalogue, measures[m]) in catalogued)) missing("catalogue of " catalogue " devices: " measures[m])
    }
  }
  exit failed
}
