#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The run-cost benchmark: how the cost of a self-discovery run (fwrun /d) grows
# with the adapters of a server and with the vendor-library route. Run through
# scripts/bench, which builds what this needs; docs/performance.md explains the
# method and the results.
#
#   bench/run.sh BUILD_DIR OUT_DIR
#
# Environment: BENCH_SIZES (default "1 8 32 64"), BENCH_RUNS (timed rounds,
# default 15), BENCH_PAD (entries added to /sys for the large-/sys rows,
# default 50000; 0 leaves those rows out), BENCH_PAD_RUNS (default 3),
# BENCH_CATALOGUE (devices in the large catalogue, default 200000; 0 leaves
# that row out), BENCH_BASELINE_FWRUN (an fwrun built from an earlier
# revision: its system calls are counted beside this one's; scripts/bench
# builds it from BENCH_BASELINE).
#
# For every size and route it lays out a simulated server and, inside that
# server's private mount namespace (simserver/fcsim-run):
#   1. checks that fwrun finds every adapter with its PCI ids and that the
#      probe (fwprobe) does too;
#   2. counts, in one pass under strace -f, the processes a run starts, the
#      shell commands by kind, the management-library loads and the system
#      calls of fwrun's own process and of its children (and of the baseline);
#   3. reads fwrun's own peak memory (fwmeasure -m);
#   4. times fwrun and the probe in interleaved rounds, all servers in every
#      round, so that the machine's noise falls on all of them alike.
# Then, for the largest size, it times each kind of shell command that fwrun
# ran, alone, and samples fwrun's own CPU with perf to see where it goes.
# Then, on a server with one adapter, it times a run and reads its peak memory
# with a catalogue of one device and with one of BENCH_CATALOGUE devices.
# Last, it runs updates (a flash) on every server and times the flash and the
# check after it that reads the adapters again.
# Results: OUT_DIR/results.md (tables), OUT_DIR/raw/ (every measurement).
# Exits non-zero when a run fails its job or a figure of the tables is missing
# (bench/check.awk); never because of a timing.
set -euo pipefail

build=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/.." && pwd)
sizes=${BENCH_SIZES:-"1 8 32 64"}
runs=${BENCH_RUNS:-15}
pad=${BENCH_PAD:-50000}
pad_runs=${BENCH_PAD_RUNS:-3}
catalogue=${BENCH_CATALOGUE:-200000}
baseline=${BENCH_BASELINE_FWRUN:-}
routes="A B"

fwrun=$build/fwrun
probe=$build/bench/fwprobe
measure=$build/bench/fwmeasure
layout=$build/simserver/fcsim-layout
runner=$source/simserver/fcsim-run
for f in "$fwrun" "$probe" "$measure" "$layout" ${baseline:+"$baseline"}; do
  [ -x "$f" ] || { echo "bench: $f is missing; build it first (scripts/bench does)" >&2; exit 1; }
done
command -v strace >/dev/null || { echo "bench: strace is needed" >&2; exit 1; }

# shellcheck source=bench/scenario.sh
. "$here/scenario.sh"

mkdir -p "$out/raw"
rm -f "$out"/raw/*
work=$(mktemp -d /tmp/fwbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$source/simserver/examples/reference.xml" "$work/reference.xml"

log() { printf '[%s] %s\n' "$(date +%T)" "$*" >&2; }

# Runs a measuring tool on server NAME that writes its findings to /tmp/FILE.
# Inside the server's namespace only the server's own directory can be
# written, and its /tmp is the server's tmp/, so that is where the file lands:
# SERVER/tmp/FILE outside. Fails when the tool left nothing there; the exit
# code of the program it measured is not the tool's concern.
#
#   in_server NAME FILE TOOL [ARGS...]
in_server() {
  local name=$1 file=$2
  shift 2
  rm -f "$work/$name/tmp/$file"
  "$runner" "$work/$name" "$@" >/dev/null 2>&1 || true
  [ -s "$work/$name/tmp/$file" ] ||
    { echo "bench: $(basename "$1") on $name left nothing in its /tmp/$file" >&2; exit 1; }
}

# Adds about COUNT entries to a server's /sys (module parameter files), so that
# the listing walks a tree of a real server's order of size.
pad_sysfs() {
  local sys=$1/root/sys count=$2 dirs
  dirs=$(((count + 24) / 25))
  (cd "$sys" && mkdir -p module && cd module &&
    seq -f 'm%05g' 0 $((dirs - 1)) | xargs mkdir -p &&
    seq -f 'm%05g' 0 $((dirs - 1)) | sed 's|$|/parameters|' | xargs mkdir -p &&
    for p in $(seq -w 0 23); do seq -f "m%05g/parameters/p$p" 0 $((dirs - 1)); done | xargs touch)
}

# servers: "name route adapters sys" lines
servers=()
for n in $sizes; do
  for r in $routes; do servers+=("$r$n $r $n plain"); done
done
largest=${sizes##* }
if [ "$pad" -gt 0 ]; then
  for r in $routes; do servers+=("$r${largest}pad $r $largest padded"); done
fi

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
log "laying out ${#servers[@]} servers in $work"
for s in "${servers[@]}"; do
  read -r name route n sys <<<"$s"
  bench_scenario "$n" "$route" >"$work/$name.scenario"
  "$layout" "$work/$name.scenario" "$work/$name" >/dev/null
  [ "$sys" = padded ] && pad_sysfs "$work/$name" "$pad"
  echo "$name sys_entries=$(find "$work/$name/root/sys" | wc -l)" >>"$out/raw/servers.txt"
done

# 1. Both programs must do the whole job on every server.
log "checking fwrun and the probe on every server"
for s in "${servers[@]}"; do
  read -r name route n sys <<<"$s"
  code=0
  "$runner" "$work/$name" "$fwrun" /d out.xml >/dev/null 2>&1 || code=$?
  found=$(grep -c 'device_id value="1657.0013.1657.0014"' "$work/$name/package/out.xml" || true)
  [ "$code" = 3 ] && [ "$found" = "$n" ] ||
    { echo "bench: fwrun on $name: exit $code, $found of $n adapters with full device ids" >&2; exit 1; }
  got=$("$runner" "$work/$name" "$probe")
  [ "$got" = "adapters=$n pci_found=$n" ] || { echo "bench: probe on $name: $got" >&2; exit 1; }
done

# 2. Counting pass: processes, shell commands by kind, library loads, system
# calls (fwrun's own and its children's; and the baseline build's, if given).
log "counting processes, library loads and system calls (strace -f)"
for s in "${servers[@]}"; do
  read -r name route n sys <<<"$s"
  [ "$sys" = plain ] || continue
  trace=$out/raw/strace-$name.txt
  in_server "$name" strace.txt "$(command -v strace)" -f -qq -s 1024 -o /tmp/strace.txt "$fwrun" /d out.xml
  cp "$work/$name/tmp/strace.txt" "$trace"
  awk -f "$here/syscalls.awk" "$trace" | sed "s/^/route=$route adapters=$n program=fwrun /" >>"$out/raw/syscalls.txt"
  if [ -n "$baseline" ]; then
    in_server "$name" strace.txt "$(command -v strace)" -f -qq -o /tmp/strace.txt "$baseline" /d out.xml
    awk -f "$here/syscalls.awk" "$work/$name/tmp/strace.txt" |
      sed "s/^/route=$route adapters=$n program=baseline /" >>"$out/raw/syscalls.txt"
  fi
  awk -v name="$name" -v route="$route" -v n="$n" '
    NR == 1 { main = $1 }
    { pids[$1] = 1 }
    $1 == main && /openat\(/ && !/= -1/ {
      # The file is reached by a walk (O_PATH) and then opened to be read.
      if ($0 ~ /"(\/etc\/)?hba\.conf"/ && $0 !~ /O_PATH/) conf++
      if ($0 ~ /"(\/usr\/lib\/bfahbaapi|\/usr\/lib64\/bfahbaapi|\/lib\/cim\/bfahbaapi)\.so"/) vendor++
    }
    /execve\("\/bin\/sh"/ {
      if ($0 ~ /"find \/sys/) listing++
      else if ($0 ~ /"cat [^"]*\/subsystem_vendor /) candidate++
      else if ($0 ~ /"cat [^"]*\/vendor [^"]*\/device"/) ids++
      else other++
    }
    END {
      procs = 0; for (p in pids) procs++
      # Every pass over /etc/hba.conf opens and registers its one library.
      printf "route=%s adapters=%d processes=%d shells=%d listing=%d candidate=%d ids=%d other=%d hba_loads=%d vendor_loads=%d\n",
        route, n, procs - 1, listing + candidate + ids + other, listing, candidate, ids, other, conf, vendor
    }' "$trace" >>"$out/raw/counts.txt"
done

# 3. Peak memory of fwrun's own process, and the probe's.
log "peak memory (fwmeasure -m)"
for s in "${servers[@]}"; do
  read -r name route n sys <<<"$s"
  [ "$sys" = plain ] || continue
  "$runner" "$work/$name" "$measure" -m -n 1 @fwrun "$fwrun" /d out.xml @probe "$probe" |
    sed "s/^/route=$route adapters=$n sys=$sys /" >>"$out/raw/memory.txt"
done

# 4. Timed rounds, interleaved: every server in every round, fwrun then probe.
log "timing: $runs rounds over ${#servers[@]} servers"
for ((round = 1; round <= runs; round++)); do
  for s in "${servers[@]}"; do
    read -r name route n sys <<<"$s"
    if [ "$sys" = padded ] && [ "$round" -gt "$pad_runs" ]; then continue; fi
    "$runner" "$work/$name" "$measure" -n 1 @fwrun "$fwrun" /d out.xml @probe "$probe" |
      sed "s/^/round=$round route=$route adapters=$n sys=$sys /" >>"$out/raw/timing.txt"
  done
  log "  round $round done"
done

# 5. Each kind of shell command, timed alone on the largest servers: the first
# command of each kind that fwrun ran there, as strace recorded it.
log "timing each kind of shell command"
unescape='{ s = ""; for (i = 1; i <= length($0); i++) { c = substr($0, i, 1);
  if (c == "\\") { i++; c = substr($0, i, 1) } s = s c } print s }'
for s in "${servers[@]}"; do
  read -r name route n sys <<<"$s"
  [ "$n" = "$largest" ] && [ "$sys" = plain ] || continue
  trace=$out/raw/strace-$name.txt
  pick() { awk -v pattern="$1" '/execve\("\/bin\/sh"/ && $0 ~ pattern { print; exit }' "$trace" |
    sed 's/^.*"-c", "//; s/"\], 0x[0-9a-f]* \/\*.*$//' | awk "$unescape"; }
  listing=$(pick '"find /sys')
  candidate=$(pick '"cat [^"]*/subsystem_vendor ')
  ids=$(pick '"cat [^"]*/vendor [^"]*/device"')
  [ -n "$listing" ] && [ -n "$candidate" ] && [ -n "$ids" ] ||
    { echo "bench: fwrun on $name ran no listing, candidate test or id read (raw/strace-$name.txt)" >&2; exit 1; }
  printf '%s\n%s\n%s\n' "$listing" "$candidate" "$ids" >"$out/raw/commands-$name.txt"
  "$runner" "$work/$name" "$measure" -n 7 -w 1 @listing /bin/sh -c "$listing" @candidate /bin/sh -c "$candidate" \
    @ids /bin/sh -c "$ids" | sed "s/^/route=$route adapters=$n sys=$sys /" >>"$out/raw/commands.txt"
  if [ "$pad" -gt 0 ]; then
    "$runner" "$work/$route${largest}pad" "$measure" -n 3 -w 1 @listing /bin/sh -c "$listing" |
      sed "s/^/route=$route adapters=$n sys=padded /" >>"$out/raw/commands.txt"
  fi
done

# 6. Where fwrun's own CPU goes, on the largest servers.
if command -v perf >/dev/null && perf record -q -o /dev/null -e cpu-clock true >/dev/null 2>&1; then
  log "sampling fwrun's own CPU (perf)"
  for s in "${servers[@]}"; do
    read -r name route n sys <<<"$s"
    [ "$n" = "$largest" ] && [ "$sys" = plain ] || continue
    in_server "$name" perf.data "$(command -v perf)" record -q -e cpu-clock -F 10000 --no-inherit \
      --call-graph dwarf,16384 -o /tmp/perf.data "$fwrun" /d out.xml
    "$runner" "$work/$name" "$(command -v perf)" script -i /tmp/perf.data -F comm,tid,ip,sym,dso 2>/dev/null |
      awk -v LIBS='/(libfcsim|bfahbaapi)[^/]*\\.so\\)$' -f "$here/perf_attribution.awk" >"$out/raw/perf-$name.txt"
    [ -s "$out/raw/perf-$name.txt" ] || { echo "bench: perf on $name gave no samples" >&2; exit 1; }
  done
else
  log "perf is not usable here: no CPU attribution"
fi

# 7. What the catalogue's size costs: one adapter, a catalogue of one device,
# then one of $catalogue devices (timed, then its peak memory).
: >"$out/raw/catalogue.txt"
if [ "$catalogue" -gt 0 ]; then
  log "a catalogue of $catalogue devices"
  bench_scenario 1 A >"$work/catalogue.scenario"
  "$layout" "$work/catalogue.scenario" "$work/catalogue" >/dev/null
  for devices in 1 "$catalogue"; do
    bench_catalogue "$devices" >"$work/catalogue/package/reference.xml"
    bytes=$(wc -c <"$work/catalogue/package/reference.xml")
    for how in time memory; do
      traced=()
      [ "$how" = memory ] && traced=(-m)
      "$runner" "$work/catalogue" "$measure" "${traced[@]}" -n 1 @fwrun "$fwrun" /d out.xml |
        sed "s/^/devices=$devices bytes=$bytes measure=$how /" >>"$out/raw/catalogue.txt"
    done
    found=$(grep -c 'device_id value="1657.0013.1657.0014"' "$work/catalogue/package/out.xml" || true)
    [ "$found" = 1 ] || { echo "bench: fwrun with a catalogue of $devices devices found $found adapters" >&2; exit 1; }
  done
fi

# 8. Update runs: the flash, and the check after it that reads the adapters
# again, timed from the program's own writes (strace traces the writes alone).
# The servers' engines write nothing into the adapters (bench/scenario.sh), so
# every run on the same server flashes them all again.
flash_runs=$((runs < 3 ? runs : 3))
log "update runs: the flash and the check after it ($flash_runs per server)"
for s in "${servers[@]}"; do
  read -r name route n sys <<<"$s"
  [ "$sys" = plain ] || continue
  for ((i = 1; i <= flash_runs; i++)); do
    in_server "$name" writes.txt "$(command -v strace)" -f -q --seccomp-bpf -ttt -e trace=write -s 64 \
      -o /tmp/writes.txt "$fwrun"
    awk -f "$here/flash_times.awk" "$work/$name/tmp/writes.txt" |
      sed "s/^/route=$route adapters=$n run=$i /" >>"$out/raw/flash.txt"
  done
done

log "summarising"
awk -f "$here/summary.awk" "$out/raw/timing.txt" "$out/raw/memory.txt" "$out/raw/counts.txt" \
  "$out/raw/commands.txt" "$out/raw/catalogue.txt" "$out/raw/syscalls.txt" "$out/raw/flash.txt" >"$out/results.md"
for f in "$out"/raw/perf-*.txt; do
  [ -e "$f" ] || continue
  name=$(basename "$f" .txt)
  printf '\n### Own CPU of fwrun, %s (perf samples)\n\n```\n' "${name#perf-}" >>"$out/results.md"
  cat "$f" >>"$out/results.md"
  printf '```\n' >>"$out/results.md"
done
printf '\nLoad average (1, 5, 15 min) of this %d-CPU machine at the start: %s; at the end: %s.\n' \
  "$(nproc)" "$load_start" "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/results.md"
printf '\nServers (entries under /sys):\n\n```\n' >>"$out/results.md"
cat "$out/raw/servers.txt" >>"$out/results.md"
printf '```\n' >>"$out/results.md"
cat "$out/results.md"

log "checking that every figure is there"
awk -v sizes="$sizes" -v routes="$routes" -v runs="$runs" -v pad="$pad" -v pad_runs="$pad_runs" \
  -v catalogue="$catalogue" -v baseline="$baseline" -f "$here/check.awk" "$out/raw/timing.txt" \
  "$out/raw/memory.txt" "$out/raw/counts.txt" "$out/raw/commands.txt" "$out/raw/catalogue.txt" \
  "$out/raw/syscalls.txt" "$out/raw/flash.txt"
