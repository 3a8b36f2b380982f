#!/usr/bin/env bash
# Stops a server started by jack-up.sh: SIGTERM, then up to 5 s for it to go,
# then SIGKILL. Only the given process id is signalled.
set -u
pid=${1:?usage: jack-down.sh PID}
case $pid in (*[!0-9]*|'') echo "jack-down.sh: not a process id: $pid" >&2; exit 2;; esac

gone() {
  [ ! -e "/proc/$pid" ] && return 0
  # A stopped server whose parent has not reaped it yet counts as gone.
  state=$(sed -e 's/^.*) //' -e 's/ .*//' "/proc/$pid/stat" 2>/dev/null) || return 0
  [ "$state" = Z ]
}

gone && exit 0
kill "$pid" 2>/dev/null
for _ in $(seq 50); do
  gone && exit 0
  sleep 0.1
done
kill -KILL "$pid" 2>/dev/null
sleep 0.2
gone
