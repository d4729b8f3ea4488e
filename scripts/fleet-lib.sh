# shellcheck shell=bash
# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Sourced by scripts/fleet-test and scripts/fleet-bench: a fleet of simulated
# servers on this machine, each with its own sshd on a port of 127.0.0.1, so
# that Ansible reaches every server over real SSH and each session lands in
# that server's private mount namespace (simserver/fcsim-run).
#
#   fleet_init WORKDIR BUILDDIR PROGRAMDIR   keys, client config, ansible.cfg
#   fleet_add NAME SCENARIO [--unreachable]  lay out, package, start its sshd
#   fleet_inventory GROUP=NAME,... ...       write WORKDIR/inventory.yml
#   fleet_stop                               end every process the fleet started
#
# Needs root (sshd and the mount namespaces). Nothing listens beyond
# 127.0.0.1 and nothing on the host outside WORKDIR changes.

fleet_work=""
fleet_build=""
fleet_programs=""
fleet_hosts=()     # inventory order
fleet_pids=()      # the sshd listeners, each the first process of its namespace
fleet_started=()   # their hosts
declare -A fleet_port fleet_component fleet_server

fleet_die() {
  echo "fleet: $*" >&2
  exit 1
}

fleet_init() {
  fleet_work=$1
  fleet_build=$2
  fleet_programs=$3
  mkdir -p "$fleet_work/keys" "$fleet_work/servers" "$fleet_work/packages" "$fleet_work/cp"
  chmod 0700 "$fleet_work/keys" "$fleet_work/cp"
  ssh-keygen -q -t ed25519 -N '' -C fleet-host -f "$fleet_work/keys/host" || fleet_die "cannot make the host key"
  ssh-keygen -q -t ed25519 -N '' -C fleet-client -f "$fleet_work/keys/client" || fleet_die "cannot make the client key"
  cp "$fleet_work/keys/client.pub" "$fleet_work/keys/authorized_keys"
  fleet_next_port=$((20000 + RANDOM % 30000))
  local repo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  # The client reads no user or system configuration, trusts the test's own
  # host key only, and keeps one master connection per server in the work
  # directory (fleet_stop closes them).
  cat > "$fleet_work/ansible.cfg" <<EOF
[defaults]
collections_path = $repo/ansible
host_key_checking = False
interpreter_python = /usr/bin/python3
retry_files_enabled = False
local_tmp = $fleet_work/ansible-local
forks = 10
timeout = 20
deprecation_warnings = False

[ssh_connection]
pipelining = True
control_path_dir = $fleet_work/cp
ssh_args = -F /dev/null -o ControlMaster=auto -o ControlPersist=120s -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o IdentitiesOnly=yes -o LogLevel=ERROR
EOF
  export ANSIBLE_CONFIG=$fleet_work/ansible.cfg
  trap fleet_stop EXIT
  trap 'exit 130' INT TERM
}

# Sets fleet_next_port to a TCP port of 127.0.0.1 that is free at the time
# of asking and that no server of the fleet was given yet.
fleet_free_port() {
  fleet_next_port=$((fleet_next_port + 1))
  while (exec 3<> "/dev/tcp/127.0.0.1/$fleet_next_port") 2> /dev/null; do
    fleet_next_port=$((fleet_next_port + 1))
  done
}

fleet_add() {
  local name=$1 scenario=$2 reachable=${3:-}
  local server=$fleet_work/servers/$name
  local component program
  component=$(sed -n 's/^package *= *\([a-z]*\).*/\1/p' "$scenario")
  component=${component:-brocade}
  case $component in
    brocade) program=fwrun ;;
    qlogic) program=fwrun-qlogic ;;
    emulex) program=fwrun-emulex ;;
  esac
  "$fleet_build/simserver/fcsim-layout" "$scenario" "$server" > /dev/null || fleet_die "cannot lay out $name"
  # The package as a vendor ships it, with the program beside the engine: the
  # server's own copy, so its stand-in engine records its calls there.
  local package=$fleet_work/packages/$name
  cp -a "$server/package" "$package"
  cp "$fleet_programs/$program" "$package/$program"
  chmod 0755 "$package/$program"

  fleet_free_port
  local port=$fleet_next_port
  fleet_hosts+=("$name")
  fleet_port[$name]=$port
  fleet_component[$name]=$component
  fleet_server[$name]=$server
  [[ $reachable == --unreachable ]] && return 0

  cat > "$server/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
AuthorizedKeysFile $fleet_work/keys/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
MaxStartups 50
LogLevel ERROR
Subsystem sftp internal-sftp
EOF
  # Inside the server, /run (with sshd's privilege separation directory
  # /run/sshd), /tmp and root's home are the server's own.
  # The host key is named on the command line, so that fcsim-run keeps the
  # keys' directory reachable wherever the work directory lies (also below
  # /tmp, which the server's own /tmp hides).
  setsid "$PWD/simserver/fcsim-run" "$server" /usr/sbin/sshd -D -e -f "$server/sshd_config" \
    -h "$fleet_work/keys/host" \
    > "$server/sshd.log" 2>&1 < /dev/null &
  fleet_pids+=($!)
  fleet_started+=("$name")
}

# Waits until every started sshd accepts connections.
fleet_wait() {
  local i name tries
  for i in "${!fleet_pids[@]}"; do
    name=${fleet_started[$i]}
    tries=0
    until (exec 3<> "/dev/tcp/127.0.0.1/${fleet_port[$name]}") 2> /dev/null; do
      kill -0 "${fleet_pids[$i]}" 2> /dev/null ||
        fleet_die "the sshd of $name ended at start: $(cat "${fleet_server[$name]}/sshd.log")"
      tries=$((tries + 1))
      [[ $tries -lt 400 ]] || fleet_die "the sshd of $name does not answer"
      sleep 0.05
    done
  done
}

# fleet_inventory [GROUP=HOST,HOST...]...: every host in the group "fleet", in
# the order added, plus the groups given.
fleet_inventory() {
  local inv=$fleet_work/inventory.yml name spec group members host list
  {
    echo "all:"
    echo "  vars:"
    echo "    ansible_host: 127.0.0.1"
    echo "    ansible_user: root"
    echo "    ansible_ssh_private_key_file: $fleet_work/keys/client"
    echo "    fchba_rollouts_dir: $fleet_work/rollouts"
    echo "  children:"
    echo "    fleet:"
    echo "      hosts:"
    for name in "${fleet_hosts[@]}"; do
      echo "        $name:"
      echo "          ansible_port: ${fleet_port[$name]}"
      echo "          fchba_component: ${fleet_component[$name]}"
      echo "          fchba_package_src: $fleet_work/packages/$name"
    done
    for spec in "$@"; do
      group=${spec%%=*}
      members=${spec#*=}
      echo "    $group:"
      echo "      hosts:"
      IFS=, read -ra list <<< "$members"
      for host in "${list[@]}"; do
        echo "        $host:"
      done
    done
  } > "$inv"
}

# Ends every process the fleet started: the sshd listeners and everything in
# their mount namespaces (the sessions, whose sshd children start sessions of
# their own), then the client's master connections.
fleet_stop() {
  local pid namespaces=() ns proc own
  # A listener still setting its server up (fcsim-run before its unshare) is
  # in this script's own mount namespace: that one is never swept, or every
  # process of the machine would be.
  own=$(readlink "/proc/$$/ns/mnt")
  for pid in "${fleet_pids[@]}"; do
    ns=$(readlink "/proc/$pid/ns/mnt" 2> /dev/null) && [[ $ns != "$own" ]] && namespaces+=("$ns")
    kill -TERM "$pid" 2> /dev/null || true
  done
  if [[ ${#namespaces[@]} -gt 0 ]]; then
    local round
    for round in TERM KILL; do
      for proc in /proc/[0-9]*; do
        ns=$(readlink "$proc/ns/mnt" 2> /dev/null) || continue
        for want in "${namespaces[@]}"; do
          if [[ $ns == "$want" ]]; then
            kill "-$round" "${proc#/proc/}" 2> /dev/null || true
          fi
        done
      done
      [[ $round == TERM ]] && sleep 0.2
    done
  fi
  local socket
  for socket in "$fleet_work"/cp/*; do
    if [[ -S $socket ]]; then
      ssh -F /dev/null -o ControlPath="$socket" -O exit fleet 2> /dev/null || true
    fi
  done
  for pid in "${fleet_pids[@]}"; do
    wait "$pid" 2> /dev/null || true
  done
  fleet_pids=()
}
