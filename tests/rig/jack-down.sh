#!/usr/bin/env bash
# Stops a server started by jack-up.sh: SIGTERM, then up to 5 s for it to go,
# then SIGKILL. Only the given process id is signalled. Afterwards the
# shared-memory files that the server left for clients still connected to it
# are removed (only those carrying this server's name).
set -u
pid=${1:?usage: jack-down.sh PID}
case $pid in (*[!0-9]*|'') echo "jack-down.sh: not a process id: $pid" >&2; exit 2;; esac

gone() {
  [ ! -e "/proc/$pid" ] && return 0
  # A stopped server whose parent has not reaped it yet counts as gone.
  state=$(sed -e 's/^.*) //' -e 's/ .*//' "/proc/$pid/stat" 2>/dev/null) || return 0
  [ "$state" = Z ]
}

# The server's name, for the shared-memory files it may leave behind.
name=
if [ -r "/proc/$pid/cmdline" ]; then
  previous=
  while IFS= read -r -d '' argument; do
    if [ "$previous" = -n ] || [ "$previous" = --name ]; then name=$argument; break; fi
    previous=$argument
  done <"/proc/$pid/cmdline"
fi

# Semaphores of clients that were still connected when the server went.
tidy() {
  case $name in
    (''|*/*|*'*'*) ;;
    (*) rm -f "/dev/shm/jack_sem."*"_${name}_"* "/dev/shm/jack_${name}_"* 2>/dev/null ;;
  esac
}

if ! gone; then
  kill "$pid" 2>/dev/null
  for _ in $(seq 50); do
    gone && break
    sleep 0.1
  done
  if ! gone; then
    kill -KILL "$pid" 2>/dev/null
    sleep 0.2
  fi
fi
gone || exit 1
tidy
