# shellcheck shell=bash
# SPDX-License-Identifier: Apache-2.0
# Sourced by scripts/fleet-test after its rollouts: what the controller
# refuses before anything is sent (a package another user could have spoiled,
# a host whose facts choose its package, a missing, bad or revoked
# signature), a signed package that it takes and records, and what it makes
# of a compromised host's answer and of a host that never answers. Each case
# runs the rollout on one simulated server and checks the playbook's exit
# code and message, and what the server holds afterwards.
#
#   controller_cases WORKDIR HOST   HOST is current; appends the failed cases to "failed"

# fleet_server comes from scripts/fleet-lib.sh, sourced by the caller.
# shellcheck disable=SC2154

# controller_case NAME WANT_EXIT WANT_TEXT ARGS...: runs the rollout on the
# host, wants its exit code and WANT_TEXT in its output; on a refusal the
# server's staged packages and log are as before.
controller_case() {
  local name=$1 want=$2 text=$3
  shift 3
  local stage=${fleet_server[$controller_host]}/var/lib/fchba/stage
  local log=${fleet_server[$controller_host]}/var/zvr/Component.log
  local before after log_before code=0
  before=$(ls -A "$stage" 2> /dev/null || true)
  log_before=$(wc -c < "$log" 2> /dev/null || echo 0)
  echo "=== fleet: controller: $name"
  ansible-playbook -i "$controller_work/inventory.yml" zvr.fchba.rollout -e "fchba_rollout_id=ctl-$name" \
    -e "fchba_hosts=$controller_host" "$@" > "$controller_work/ctl-$name.log" 2>&1 || code=$?
  local problems=()
  [[ $code -eq $want ]] || problems+=("ansible-playbook exit code $code, want $want")
  grep -qF -- "$text" "$controller_work/ctl-$name.log" || problems+=("no \"$text\" in the output")
  after=$(ls -A "$stage" 2> /dev/null || true)
  if [[ $want -ne 0 ]]; then
    [[ $after == "$before" ]] || problems+=("the server's staged packages changed: $after")
    [[ $(wc -c < "$log" 2> /dev/null || echo 0) == "$log_before" ]] || problems+=("the server's log grew")
    grep -q "^localhost .*failed=1" "$controller_work/ctl-$name.log" ||
      problems+=("the controller's play did not fail")
    # The refusal says why in its message; no traceback line comes first.
    if grep -q "An exception occurred" "$controller_work/ctl-$name.log"; then
      problems+=("a traceback line precedes the refusal")
    fi
  else
    # The staged archive is named by the SHA-256 of its bytes. The vendor's
    # archive unpacks to the package directory the rollouts before sent, and
    # packs to the same bytes: the host finds it staged.
    local archive sum found=0
    for archive in "$stage"/*.tar; do
      [[ -f $archive ]] || continue
      sum=$(sha256sum < "$archive")
      [[ $(basename "$archive" .tar) == "${sum%% *}" ]] && found=$((found + 1))
    done
    [[ $found -eq 1 && $after == "$before" ]] || problems+=("want the one archive staged before, named by its SHA-256")
    grep -q "^$controller_host,.*,skipped: current," "$controller_work/rollouts/ctl-$name/summary.csv" ||
      problems+=("the summary does not show the host current")
  fi
  if [[ ${#problems[@]} -gt 0 ]]; then
    printf 'controller: %s: %s\n' "$name" "${problems[@]}"
    tail -n 20 "$controller_work/ctl-$name.log"
    failed+=("controller-$name")
  else
    echo "controller: $name: ok"
  fi
}

# host_case NAME WANT_TEXT WANT_DONE ARGS...: runs the rollout on the host,
# whose module answers as ARGS make it; wants the host failed (exit code 2),
# WANT_TEXT in the output and no ESC byte anywhere in it, and the host's row
# of the summary done as WANT_DONE.
host_case() {
  local name=$1 text=$2 done=$3 code=0
  shift 3
  local log=$controller_work/ctl-$name.log
  echo "=== fleet: controller: $name"
  ansible-playbook -i "$controller_work/inventory.yml" zvr.fchba.rollout -e "fchba_rollout_id=ctl-$name" \
    -e "fchba_hosts=$controller_host" "$@" > "$log" 2>&1 || code=$?
  local problems=()
  [[ $code -eq 2 ]] || problems+=("ansible-playbook exit code $code, want 2")
  grep -qF -- "$text" "$log" || problems+=("no \"$text\" in the output")
  if grep -q $'\x1b' "$log"; then
    problems+=("an ESC byte of the host's reached the console")
  fi
  grep -q "^$controller_host,.*,$done," "$controller_work/rollouts/ctl-$name/summary.csv" ||
    problems+=("the summary does not say \"$done\"")
  if [[ ${#problems[@]} -gt 0 ]]; then
    printf 'controller: %s: %s\n' "$name" "${problems[@]}"
    tail -n 20 "$log"
    failed+=("controller-$name")
  else
    echo "controller: $name: ok"
  fi
}

controller_cases() {
  controller_work=$1
  controller_host=$2
  local src=$controller_work/packages/$controller_host
  local vendor=$controller_work/vendor gnupg=$controller_work/gnupg

  # A package another local user could have spoiled: a setuid copy of the
  # shell in it. Nothing is packed or sent.
  cp -a "$src" "$vendor-spoiled"
  cp /bin/sh "$vendor-spoiled/sh"
  chmod 4755 "$vendor-spoiled/sh"
  controller_case untrusted-source 2 "has the setuid or setgid bit" -e "fchba_package_src=$vendor-spoiled"

  # A host whose facts name a package source (a fact cache that an earlier
  # run filled with what the host reported): facts override the inventory,
  # so the rollout is refused before anything is packed or sent.
  local cache=$controller_work/fact-cache
  mkdir -m 0700 "$cache"
  printf '{"fchba_package_src": "%s"}\n' "$controller_work/keys" > "$cache/$controller_host"
  ANSIBLE_CACHE_PLUGIN=jsonfile ANSIBLE_CACHE_PLUGIN_CONNECTION=$cache \
    controller_case facts-choose 2 "the facts of $controller_host (fchba_package_src) define the rollout's variables"

  # The vendor's archive and its detached signature by a throwaway key of
  # this test; the keyring holds that key alone, binary and armored, and
  # once more after the key was revoked.
  mkdir -m 0700 "$gnupg"
  mkdir -m 0755 "$vendor"
  tar -C "$controller_work/packages" -czf "$vendor/package.tar.gz" "$controller_host"
  echo other > "$vendor/other"
  local fpr
  fpr=$(
    export GNUPGHOME=$gnupg
    gpg --batch --quiet --passphrase '' --quick-gen-key 'fwrun fleet test <fleet-test@example.invalid>' \
      ed25519 sign never 2> /dev/null
    gpg --batch --quiet --export > "$vendor/keyring.gpg"
    gpg --batch --quiet --armor --export > "$vendor/keyring.asc"
    gpg --batch --quiet --detach-sign -o "$vendor/package.tar.gz.sig" "$vendor/package.tar.gz"
    gpg --batch --quiet --detach-sign -o "$vendor/other.sig" "$vendor/other"
    key=$(gpg --batch --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
    # The revocation certificate gpg made with the key, made importable.
    sed 's/^:-----/-----/' "$gnupg/openpgp-revocs.d/$key.rev" > "$vendor/revocation.asc"
    gpg --batch --quiet --import "$vendor/revocation.asc" 2> /dev/null
    gpg --batch --quiet --export > "$vendor/revoked.gpg"
    # The agent gpg started for the key is ended here.
    gpgconf --kill all
    echo "$key"
  )
  chmod 0644 "$vendor"/*
  local signed=(-e "fchba_package_src=$vendor/package.tar.gz" -e fchba_require_signature=true)
  controller_case signature-good 0 "ok=" "${signed[@]}" -e "fchba_keyring=$vendor/keyring.asc" \
    -e "fchba_package_signature=$vendor/package.tar.gz.sig" -e "fchba_signer_fingerprint=$fpr"
  # Each host's results say what was signed, and by whom.
  local vendor_sum
  vendor_sum=$(sha256sum < "$vendor/package.tar.gz")
  if ! grep -q "^$controller_host,.*,${vendor_sum%% *},$fpr,ctl-signature-good,false\$" \
    "$controller_work/rollouts/ctl-signature-good/summary.csv"; then
    echo "controller: signature-good: summary.csv does not name the vendor archive's digest and the signer $fpr"
    failed+=(controller-signature-recorded)
  fi
  signed+=(-e "fchba_keyring=$vendor/keyring.gpg")
  controller_case signature-missing 2 "has no signature (fchba_package_signature), and fchba_require_signature" \
    "${signed[@]}"
  controller_case signature-bad 2 "is not a good signature of the package" "${signed[@]}" \
    -e "fchba_package_signature=$vendor/other.sig"
  controller_case signature-revoked 2 "the signing key is revoked" "${signed[@]}" \
    -e "fchba_keyring=$vendor/revoked.gpg" -e "fchba_package_signature=$vendor/package.tar.gz.sig"

  # A compromised host's answer is data: refused for what it claims, its
  # escapes never reach the console. A host that never answers fails alone
  # once fchba_task_timeout has passed.
  host_case hostile-answer "rebooted, which only the controller knows" "bad data from the host" \
    -e "{\"ansible_python_interpreter\": \"$PWD/tests/fleet/hostile-host answer\"}"
  host_case silent-host "failed to execute in the expected time frame (5)" "discovery failed" \
    -e "{\"ansible_python_interpreter\": \"$PWD/tests/fleet/hostile-host silent\"}" -e fchba_task_timeout=5
}
