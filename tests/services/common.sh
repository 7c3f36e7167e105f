# Shared helpers of the test-service scripts (sourced, not run).

# Runs "$@" detached: own session, no inherited descriptors but the three standard ones,
# standard input from /dev/null, output appended to LOG. Sets $! to the process's pid
# (the subshell execs setsid, which execs the program without forking since it is no group
# leader).
vs_spawn() {
  local log=$1; shift
  (
    for fd in /proc/self/fd/*; do
      fd=${fd##*/}
      if [ "$fd" -gt 2 ] 2>/dev/null && [ "$fd" -ne 255 ]; then eval "exec $fd>&-"; fi
    done
    exec setsid "$@"
  ) </dev/null >>"$log" 2>&1 &
}

# True when PID names a live process (a zombie counts as gone).
vs_alive() {
  local pid=$1 state
  [ -n "$pid" ] && [ -r "/proc/$pid/stat" ] || return 1
  state=$(sed -E 's/^[0-9]+ \(.*\) ([A-Za-z]).*/\1/' "/proc/$pid/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Stops the process whose pid is in FILE (and its process group) with SIGNAL, waits for it
# to go, escalates to SIGKILL, then removes FILE. Missing file or dead process is fine.
vs_stop_pidfile() {
  local file=$1 sig=${2:-TERM} pid i
  [ -f "$file" ] || return 0
  pid=$(cat "$file" 2>/dev/null || true)
  if [ -n "$pid" ] && vs_alive "$pid"; then
    kill -s "$sig" -- "-$pid" 2>/dev/null || kill -s "$sig" "$pid" 2>/dev/null || true
    for i in $(seq 50); do vs_alive "$pid" || break; sleep 0.05; done
    if vs_alive "$pid"; then
      kill -s KILL -- "-$pid" 2>/dev/null || kill -s KILL "$pid" 2>/dev/null || true
      for i in $(seq 50); do vs_alive "$pid" || break; sleep 0.05; done
    fi
  fi
  rm -f "$file"
}

# Waits up to SECONDS for "$@" to succeed.
vs_wait_for() {
  local seconds=$1 i; shift
  for i in $(seq $((seconds * 20))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}
