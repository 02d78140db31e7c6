#!/usr/bin/env bash
# Checks the exit codes of the firewall switch: 1 alone, 2 with other
# arguments (wherever it stands), and that the switch prints nothing.
set -u
bin=$1
failed=0
check() {  # expected-code args...
  local want=$1; shift
  local out
  out=$("$bin" "$@" 2>&1)
  local got=$?
  if [ "$got" != "$want" ] || [ -n "$out" ]; then
    echo "FAIL: voxharbor $* exited $got (want $want), printed: $out"
    failed=1
  fi
}
check 1 --voxharbor-fix-firewall
check 2 --voxharbor-fix-firewall extra
check 2 extra --voxharbor-fix-firewall
check 2 --voxharbor-fix-firewall --voxharbor-fix-firewall
exit $failed
