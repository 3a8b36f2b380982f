#!/usr/bin/env bash
# Starts a private dummy JACK server (44100 Hz, 512-frame periods, a loopback
# client) under the name given, waits until clients can reach it and prints
# its process id. Stop it with jack-down.sh PID.
#   jack-up.sh NAME [LOOPBACK_CHANNELS]   (default 2)
# The server's own output goes to $JACK_LOG (default /dev/null). With
# JACK_WATCH_PID set, the server is also stopped once that process has gone,
# so a test program that dies cannot leave its server behind.
#
# JACK allows only a few servers per user at a time: a server that ends
# before it is ready (for instance "Too many servers already active") is
# started again until $JACK_UP_TIMEOUT seconds (default 60) have passed.
set -u
name=${1:?usage: jack-up.sh NAME [LOOPBACK_CHANNELS]}
loopback=${2:-2}
export JACK_NO_START_SERVER=1
log=${JACK_LOG:-/dev/null}
deadline=$((SECONDS + ${JACK_UP_TIMEOUT:-60}))

alive() {
  [ -e "/proc/$1" ] || return 1
  state=$(sed -e 's/^.*) //' -e 's/ .*//' "/proc/$1/stat" 2>/dev/null) || return 1
  [ "$state" != Z ]
}

# 0 when the server answers, 1 when it ended, 2 at the deadline.
wait_ready() {
  while :; do
    [ "$SECONDS" -lt "$deadline" ] || return 2
    # A second at a time, so that a server that ended is noticed; servers
    # starting at the same moment can also turn a first client away.
    jack_wait -w -s "$name" -t 1 >/dev/null 2>&1 && return 0
    alive "$1" || return 1
  done
}

while :; do
  jackd --no-realtime -n "$name" -L "$loopback" -d dummy -r 44100 -p 512 </dev/null >>"$log" 2>&1 &
  pid=$!
  wait_ready "$pid"
  case $? in
    0) break ;;
    1) wait "$pid" 2>/dev/null
       if [ "$SECONDS" -lt "$deadline" ]; then sleep "0.$((RANDOM % 9 + 1))"; continue; fi ;;
  esac
  kill "$pid" 2>/dev/null
  echo "jack-up.sh: the server '$name' did not come up" >&2
  exit 1
done

if [ -n "${JACK_WATCH_PID:-}" ]; then
  # In a session of its own, so that killing the test's process group spares it.
  setsid bash -c 'while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 1; done; kill "$2" 2>/dev/null' \
    watcher "$JACK_WATCH_PID" "$pid" </dev/null >/dev/null 2>&1 &
fi
echo "$pid"
