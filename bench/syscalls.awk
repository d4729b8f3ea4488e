# SPDX-License-Identifier: Apache-2.0
# Counts the system calls in a trace of `strace -f -o FILE PROGRAM ...`, those
# of the program's own process (the first process id in the trace) apart from
# those of every process it started, by name. A call that strace splits into
# "<unfinished ...>" and "<... resumed>" counts once. Prints one line:
#
#   own=N children=N own_kinds=name:N,name:N,... children_kinds=...
#
#   awk -f syscalls.awk strace.txt
NR == 1 { main = $1 }
$2 ~ /^(\+\+\+|---|<\.\.\.)/ { next }
{
  name = $2
  sub(/\(.*/, "", name)
  if (name !~ /^[a-z_0-9]+$/) next
  if ($1 == main) { own++; ownkind[name]++ } else { children++; childkind[name]++ }
}
function kinds(counts,   k, text) {
  text = ""
  for (k in counts) text = text (text == "" ? "" : ",") k ":" counts[k]
  return text
}
END { printf "own=%d children=%d own_kinds=%s children_kinds=%s\n", own, children, kinds(ownkind), kinds(childkind) }
