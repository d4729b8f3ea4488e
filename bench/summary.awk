# SPDX-License-Identifier: Apache-2.0
# Turns the benchmark's raw lines (key=value fields; see bench/run.sh) into
# Markdown tables: medians per server, growth per adapter, the shell commands
# by kind, the cost of a large catalogue, the system calls of a run (with
# what they add to a baseline build's), and an update run's flash against the
# check after it. Input files: timing, memory, counts,
# commands, catalogue, syscalls, flash (any order: each line says what it is by its
# fields).

function field(name,   i, kv) {
  for (i = 1; i <= NF; i++) {
    split($i, kv, "=")
    if (kv[1] == name) return kv[2]
  }
  return ""
}

# "name:N,name:N" into counts[name] = N.
function parsekinds(text, counts,   parts, m, i, kv) {
  m = split(text, parts, ",")
  for (i = 1; i <= m; i++) {
    split(parts[i], kv, ":")
    counts[kv[1]] = kv[2]
  }
}

# What `now` has more (or fewer) of than `before`, by name, largest change
# first: "newfstatat +40, openat -2".
function kinddiff(now, before,   a, b, k, names, deltas, m, i, j, t, text) {
  parsekinds(now, a)
  parsekinds(before, b)
  m = 0
  for (k in a) if (a[k] - b[k] != 0) { names[++m] = k; deltas[m] = a[k] - b[k] }
  for (k in b) if (!(k in a)) { names[++m] = k; deltas[m] = -b[k] }
  for (i = 2; i <= m; i++)
    for (j = i; j > 1 && (deltas[j] < 0 ? -deltas[j] : deltas[j]) > (deltas[j - 1] < 0 ? -deltas[j - 1] : deltas[j - 1]); j--) {
      t = deltas[j]; deltas[j] = deltas[j - 1]; deltas[j - 1] = t
      t = names[j]; names[j] = names[j - 1]; names[j - 1] = t
    }
  text = ""
  for (i = 1; i <= m; i++) text = text (i > 1 ? ", " : "") names[i] " " (deltas[i] > 0 ? "+" : "") deltas[i]
  return text == "" ? "none" : text
}

# Sorts list[1..m] in place (insertion sort: a few dozen values at most).
function sortlist(list, m,   i, j, v) {
  for (i = 2; i <= m; i++) {
    v = list[i]
    for (j = i - 1; j >= 1 && list[j] > v; j--) list[j + 1] = list[j]
    list[j + 1] = v
  }
}

# Median, or quartile q (0.25, 0.5, 0.75) of the values stored under key.
function quantile(key, q,   m, i, tmp, pos, lo) {
  m = cnt[key]
  if (m == 0) return ""
  for (i = 1; i <= m; i++) tmp[i] = val[key, i]
  sortlist(tmp, m)
  pos = 1 + q * (m - 1)
  lo = int(pos)
  if (lo >= m) return tmp[m]
  return tmp[lo] + (pos - lo) * (tmp[lo + 1] - tmp[lo])
}
function median(key) { return quantile(key, 0.5) }

function add(key, v) {
  cnt[key]++
  val[key, cnt[key]] = v
}

{
  route = field("route"); n = field("adapters"); sys = field("sys"); label = field("label")
  if (sys == "") sys = "plain"
  cfg = route SUBSEP n SUBSEP sys
}

# Update runs: the flash and the check after it.
field("flash_us") != "" {
  key = route SUBSEP n
  if (!(key in flashseen)) { flashseen[key] = 1; flashorder[++nflash] = key }
  add("flash" SUBSEP key, field("flash_us") / 1000)
  add("check" SUBSEP key, field("check_us") / 1000)
  next
}

# System-call lines name the program counted (fwrun or the baseline build).
field("program") != "" {
  prog = field("program")
  key = route SUBSEP n
  if (!(key in sysseen)) { sysseen[key] = 1; sysorder[++nsys] = key }
  if (prog == "baseline") hasbaseline = 1
  sysown[key, prog] = field("own"); syschildren[key, prog] = field("children")
  syskinds[key, prog] = field("own_kinds"); syschildkinds[key, prog] = field("children_kinds")
  next
}

# Catalogue lines carry the catalogue's size, and say which measure they are.
field("devices") != "" {
  d = field("devices")
  if (!(d in catbytes)) catorder[++ncat] = d
  catbytes[d] = field("bytes")
  if (field("measure") == "memory") catrss[d] = field("max_rss_kb")
  else { catwall[d] = field("wall_us") / 1e6; catown[d] = field("own_us") / 1e6 }
  next
}

# Timing lines carry a round number.
field("round") != "" {
  if (!(cfg in seen)) { seen[cfg] = 1; order[++ncfg] = cfg }
  r = field("round")
  wall = field("wall_us") / 1000
  own = field("own_us") / 1000
  children = field("children_us") / 1000
  add(cfg SUBSEP label SUBSEP "wall", wall)
  add(cfg SUBSEP label SUBSEP "own", own)
  add(cfg SUBSEP label SUBSEP "children", children)
  uticks[cfg, label] += field("own_user_ticks")
  sticks[cfg, label] += field("own_sys_ticks")
  if (label == "fwrun") {
    add(cfg SUBSEP "share", own + children > 0 ? 100 * own / (own + children) : 0)
    fwrunwall[cfg, r] = wall
  } else if (label == "probe") {
    probewall[cfg, r] = wall
  }
  next
}

field("max_rss_kb") != "" { rss[cfg, label] = field("max_rss_kb"); next }

field("processes") != "" {
  processes[route, n] = field("processes")
  shells[route, n] = field("shells")
  listing[route, n] = field("listing"); candidate[route, n] = field("candidate")
  ids[route, n] = field("ids"); other[route, n] = field("other")
  loads[route, n] = field("hba_loads") + field("vendor_loads")
  hbaloads[route, n] = field("hba_loads"); vendorloads[route, n] = field("vendor_loads")
  next
}

label != "" {  # a shell command timed alone
  key = "cmd" SUBSEP cfg SUBSEP label
  if (!(key in cmdseen)) { cmdseen[key] = 1; cmdorder[++ncmd] = key }
  add(key SUBSEP "wall", field("wall_us") / 1000)
  add(key SUBSEP "cpu", (field("own_us") + field("children_us")) / 1000)
  next
}

END {
  # Per-round ratios, then their median.
  for (k in fwrunwall) {
    split(k, p, SUBSEP)
    c = p[1] SUBSEP p[2] SUBSEP p[3]
    if ((k in probewall) && probewall[k] > 0) add(c SUBSEP "ratio", fwrunwall[k] / probewall[k])
  }

  print "## Self-discovery runs (medians)"
  print ""
  print "Wall: median [quartiles] in ms. Ratio: median over rounds of fwrun's wall time to the probe's in the"
  print "same round. Own CPU: fwrun's own process (user/system split from clock ticks over all runs); share: own"
  print "CPU of the run's total (own + children). RSS: peak resident set of fwrun's own process (probe's in"
  print "brackets). Loads: HBA-library loads (register + load) + vendor-library loads."
  print ""
  print "| route | adapters | /sys | runs | fwrun wall ms | probe wall ms | ratio | own CPU ms (user/sys %) | own share | children CPU ms | max RSS KB | processes | shell commands | library loads |"
  print "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for (i = 1; i <= ncfg; i++) {
    c = order[i]
    split(c, p, SUBSEP)
    f = c SUBSEP "fwrun"
    pr = c SUBSEP "probe"
    tu = uticks[c, "fwrun"]; ts = sticks[c, "fwrun"]
    split_text = (tu + ts > 0) ? sprintf("%d/%d", 100 * tu / (tu + ts) + 0.5, 100 * ts / (tu + ts) + 0.5) : "n/a"
    mem = (c SUBSEP "fwrun") in rss ? sprintf("%d (%d)", rss[c, "fwrun"], rss[c, "probe"]) : "-"
    counted = (p[3] == "plain") && ((p[1], p[2]) in processes)
    printf "| %s | %d | %s | %d | %.0f [%.0f–%.0f] | %.1f | %.0f× | %.1f (%s) | %.1f%% | %.0f | %s | %s | %s | %s |\n",
      p[1], p[2], p[3], cnt[f SUBSEP "wall"],
      median(f SUBSEP "wall"), quantile(f SUBSEP "wall", 0.25), quantile(f SUBSEP "wall", 0.75),
      median(pr SUBSEP "wall"), median(c SUBSEP "ratio"),
      median(f SUBSEP "own"), split_text, median(c SUBSEP "share"), median(f SUBSEP "children"),
      mem,
      counted ? processes[p[1], p[2]] : "-",
      counted ? sprintf("%d (%d+%d+%d+%d)", shells[p[1], p[2]], listing[p[1], p[2]], candidate[p[1], p[2]], ids[p[1], p[2]], other[p[1], p[2]]) : "-",
      counted ? sprintf("%d (%d+%d)", loads[p[1], p[2]], hbaloads[p[1], p[2]], vendorloads[p[1], p[2]]) : "-"
  }
  print ""
  print "Shell commands: listing + candidate test + id read + other (the release file)."
  print ""

  # Growth: the cost of each further adapter between consecutive sizes.
  print "## Cost of one more adapter (ms per adapter, between consecutive sizes, plain /sys)"
  print ""
  print "| route | sizes | fwrun wall | fwrun own CPU | children CPU | probe wall |"
  print "|---|---|---:|---:|---:|---:|"
  for (i = 1; i <= ncfg; i++) {
    split(order[i], p, SUBSEP)
    if (p[3] != "plain") continue
    if (prev[p[1]] != "") {
      a = prev[p[1]]; b = order[i]
      split(a, q, SUBSEP)
      d = p[2] - q[2]
      printf "| %s | %d→%d | %.1f | %.2f | %.1f | %.2f |\n", p[1], q[2], p[2],
        (median(b SUBSEP "fwrun" SUBSEP "wall") - median(a SUBSEP "fwrun" SUBSEP "wall")) / d,
        (median(b SUBSEP "fwrun" SUBSEP "own") - median(a SUBSEP "fwrun" SUBSEP "own")) / d,
        (median(b SUBSEP "fwrun" SUBSEP "children") - median(a SUBSEP "fwrun" SUBSEP "children")) / d,
        (median(b SUBSEP "probe" SUBSEP "wall") - median(a SUBSEP "probe" SUBSEP "wall")) / d
    }
    prev[p[1]] = order[i]
  }
  print ""

  if (ncmd > 0) {
    print "## Each kind of shell command, timed alone (median ms per command)"
    print ""
    print "| route | adapters | /sys | command | wall | CPU (shell + its children) | runs per fwrun run | wall × runs |"
    print "|---|---:|---|---|---:|---:|---:|---:|"
    for (i = 1; i <= ncmd; i++) {
      k = cmdorder[i]
      split(k, p, SUBSEP)
      kind = p[5]
      times = (kind == "listing") ? listing[p[2], p[3]] : (kind == "candidate") ? candidate[p[2], p[3]] : ids[p[2], p[3]]
      printf "| %s | %d | %s | %s | %.2f | %.2f | %d | %.0f |\n", p[2], p[3], p[4], kind,
        median(k SUBSEP "wall"), median(k SUBSEP "cpu"), times, times * median(k SUBSEP "wall")
    }
    print ""
  }

  if (ncat > 0) {
    print "## A large catalogue (one adapter, one run each)"
    print ""
    print "Per device: the difference to the smallest catalogue, divided by the devices added."
    print ""
    print "| catalogue devices | file KB | fwrun wall s | own CPU s | max RSS KB | per device: file bytes | own CPU µs | RSS bytes |"
    print "|---:|---:|---:|---:|---:|---:|---:|---:|"
    for (i = 1; i <= ncat; i++) {
      d = catorder[i]; b = catorder[1]
      added = d - b
      if (added > 0)
        per = sprintf("%.0f | %.1f | %.0f", (catbytes[d] - catbytes[b]) / added, 1e6 * (catown[d] - catown[b]) / added,
                      1024 * (catrss[d] - catrss[b]) / added)
      else
        per = "- | - | -"
      printf "| %d | %.1f | %.2f | %.2f | %d | %s |\n", d, catbytes[d] / 1024, catwall[d], catown[d], catrss[d], per
    }
    print ""
  }

  if (nsys > 0) {
    print "## System calls of one discovery run (strace -f)"
    print ""
    if (hasbaseline) {
      print "Own: fwrun's own process; children: every process it started. Baseline: the build given as"
      print "BENCH_BASELINE, on the same servers; added: this build less the baseline."
      print ""
      print "| route | adapters | own | children | baseline own | baseline children | own added | children added | own added, by call | children added, by call |"
      print "|---|---:|---:|---:|---:|---:|---:|---:|---|---|"
    } else {
      print "Own: fwrun's own process; children: every process it started."
      print ""
      print "| route | adapters | own | children |"
      print "|---|---:|---:|---:|"
    }
    for (i = 1; i <= nsys; i++) {
      k = sysorder[i]
      split(k, p, SUBSEP)
      if (hasbaseline)
        printf "| %s | %d | %d | %d | %d | %d | %+d | %+d | %s | %s |\n", p[1], p[2], sysown[k, "fwrun"], syschildren[k, "fwrun"],
          sysown[k, "baseline"], syschildren[k, "baseline"], sysown[k, "fwrun"] - sysown[k, "baseline"],
          syschildren[k, "fwrun"] - syschildren[k, "baseline"], kinddiff(syskinds[k, "fwrun"], syskinds[k, "baseline"]),
          kinddiff(syschildkinds[k, "fwrun"], syschildkinds[k, "baseline"])
      else
        printf "| %s | %d | %d | %d |\n", p[1], p[2], sysown[k, "fwrun"], syschildren[k, "fwrun"]
    }
    print ""
  }

  if (nflash > 0) {
    print "## An update run: the flash and the check after it (medians, ms)"
    print ""
    print "Flash: starting the flash engine, its run and its reaping. Check: the check after the flash, reading"
    print "the adapters again and comparing them with the package (the engines write nothing, so it ends by"
    print "saying the flash was not verified). Discovery: the wall of a whole discovery run (first table)."
    print ""
    print "| route | adapters | runs | flash | check | check / flash | discovery run | check / discovery |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|"
    for (i = 1; i <= nflash; i++) {
      k = flashorder[i]
      split(k, p, SUBSEP)
      f = median("flash" SUBSEP k); c = median("check" SUBSEP k)
      d = median(p[1] SUBSEP p[2] SUBSEP "plain" SUBSEP "fwrun" SUBSEP "wall")
      printf "| %s | %d | %d | %.1f | %.1f | %.2f | %.0f | %.3f |\n", p[1], p[2], cnt["flash" SUBSEP k], f, c,
        (f > 0 ? c / f : 0), d, (d > 0 ? c / d : 0)
    }
    print ""
  }
}
