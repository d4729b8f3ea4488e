# SPDX-License-Identifier: Apache-2.0
# Sorts the CPU samples of fwrun's own process (perf script -F comm,tid,ip,sym,dso
# of a `perf record --no-inherit --call-graph dwarf` run) by who asked for the
# work, looking along each sample's call chain:
#
#   management libraries  a frame of an HBA API or vendor library (their own
#                         code, and the C/C++ runtime they call: here the
#                         simulated library, which re-reads its scenario on
#                         every load)
#   dynamic loader        dlopen/dlclose: mapping, relocating, unmapping
#   shell commands        starting them (popen, system, posix_spawn), reading
#                         their output and waiting for them, and the kernel's
#                         side of it (clone; being switched back in after
#                         waiting)
#   process start/exit    the loader before main, exit handlers, teardown
#   fwrun's own code      everything else, by the innermost function of fwrun
#
# Prints "share% samples category" lines, then the top functions of fwrun's
# own code. LIBS is a regular expression for the library file names.
function flush(   i, own, cat, chain) {
  if (n == 0) return
  total++
  cat = ""
  chain = ""
  own = ""
  for (i = 1; i <= n; i++) {
    chain = chain " " sym[i]
    if (own == "" && dso[i] ~ /\/fwrun\)$/) own = sym[i]
    if (cat == "" && dso[i] ~ LIBS) cat = "management libraries"
  }
  if (cat == "" && chain ~ / (___dlopen|dlopen_doit|__dlclose|_dl_close|_dl_catch_exception|dlsym|___dlsym)/) cat = "dynamic loader"
  if (cat == "" && (chain ~ / (_IO_new_popen|_IO_new_proc_close|__libc_system|do_system|__spawni|__spawnix|clone3|__clone_internal)/ ||
                    own ~ /SystemEnv::(CaptureCommand|RunCommand)|SpawnShell|WaitFor/)) cat = "shell commands"
  if (cat == "" && own == "" && chain ~ / (copy_process|kernel_clone|dup_fd|pidfs_add_pid|copy_namespaces|copy_creds|prepare_creds|wait_task_zombie|do_wait|finish_task_switch[.a-z0-9]*)/) cat = "shell commands"
  if (cat == "" && (chain ~ / (_dl_start|_dl_start_user|_dl_init|_dl_fini|exit|__run_exit_handlers|do_exit|exit_mmap|load_elf_binary|bprm_execve)( |$)/ || own == "")) cat = "process start/exit"
  if (cat == "" && own != "") {
    cat = "fwrun's own code"
    fn[own]++
  }
  if (cat == "") cat = "other"
  count[cat]++
  n = 0
}
/^[^ \t]/ { flush(); next }
/^\t/ {
  n++
  line = $0
  sub(/^[ \t]*[0-9a-f]+ /, "", line)
  d = line
  sub(/ \([^()]*\)$/, "", line)
  if (match(d, /\([^()]*\)$/)) d = substr(d, RSTART); else d = ""
  sym[n] = line
  dso[n] = d
  next
}
END {
  flush()
  if (total == 0) { print "no samples"; exit }
  for (c in count) printf "%5.1f%% %6d  %s\n", 100 * count[c] / total, count[c], c | "sort -rn"
  close("sort -rn")
  print "fwrun's own code, by innermost function:"
  for (f in fn) printf "%5.1f%% %6d    %s\n", 100 * fn[f] / total, fn[f], f | "sort -rn | head -12"
  close("sort -rn | head -12")
}
