#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs one playbook of scripts/fleet-bench and measures what it cost the
controller.

  bench_run.py CONTROL_DIR PORTS LOG -- ansible-playbook ARGS...

Prints one line: wall seconds, the controller's CPU seconds (ansible-playbook
and every process it waited for, plus the SSH master connections it left in
CONTROL_DIR), and the bytes the controller sent to and received from the
servers listening on PORTS (comma-separated), as TCP counted them on those
connections (SSH's framing and encryption included). The master
connections are closed afterwards, so each run opens its own. Exits with the
playbook's exit code.
"""
import glob
import os
import re
import resource
import subprocess
import sys
import time

TICKS = os.sysconf('SC_CLK_TCK')


def connections(ports):
    """(sent, received) over the established TCP connections to `ports`."""
    out = subprocess.run(['ss', '-tniH', 'state', 'established'], stdout=subprocess.PIPE, check=True,
                         universal_newlines=True).stdout
    sent = received = 0
    peer = None
    for line in out.splitlines():
        fields = line.split()
        if not line.startswith((' ', '\t')) and len(fields) >= 4:
            peer = int(fields[3].rsplit(':', 1)[1]) if ':' in fields[3] else None
            continue
        if peer in ports:
            acked = re.search(r'\bbytes_acked:(\d+)', line)
            got = re.search(r'\bbytes_received:(\d+)', line)
            sent += int(acked.group(1)) if acked else 0
            received += int(got.group(1)) if got else 0
    return sent, received


def close_masters(control_dir):
    """CPU seconds of the master connections in `control_dir`, which are then closed."""
    cpu = 0.0
    for socket in glob.glob(os.path.join(control_dir, '*')):
        check = subprocess.run(['ssh', '-F', '/dev/null', '-o', 'ControlPath=' + socket, '-O', 'check', 'fleet'],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        m = re.search(r'pid=(\d+)', check.stdout)
        if m:
            try:
                with open('/proc/%s/stat' % m.group(1)) as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                cpu += (int(fields[11]) + int(fields[12])) / TICKS
            except (OSError, IndexError, ValueError):
                pass
        subprocess.run(['ssh', '-F', '/dev/null', '-o', 'ControlPath=' + socket, '-O', 'exit', 'fleet'],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cpu


def main(argv):
    if len(argv) < 6 or argv[4] != '--':
        sys.stderr.write(__doc__)
        return 2
    control_dir, ports, log = argv[1], set(int(p) for p in argv[2].split(',')), argv[3]
    close_masters(control_dir)
    start = time.monotonic()
    with open(log, 'wb') as out:
        code = subprocess.run(argv[5:], stdout=out, stderr=subprocess.STDOUT).returncode
    wall = time.monotonic() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    sent, received = connections(ports)
    cpu = usage.ru_utime + usage.ru_stime + close_masters(control_dir)
    print('%.1f %.1f %d %d' % (wall, cpu, sent, received))
    return code


if __name__ == '__main__':
    sys.exit(main(sys.argv))
