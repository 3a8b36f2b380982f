#!/usr/bin/env bash
# Starts a private dummy JACK server (44100 Hz, 512-frame periods, a loopback
# client) under the name given, waits until clients can reach it and prints
# its process id. Stop it with jack-down.sh PID.
#   jack-up.sh NAME [LOOPBACK_CHANNELS]   (default 2)
# The server's own output goes to $JACK_LOG (default /dev/null). With
# JACK_WATCH_PID set, the server is also stopped once that process has gone,
# so a test program that dies cannot leave its server behind.
set -u
name=${1:?usage: jack-up.sh NAME [LOOPBACK_CHANNELS]}
loopback=${2:-2}
export JACK_NO_START_SERVER=1
log=${JACK_LOG:-/dev/null}

jackd --no-realtime -n "$name" -L "$loopback" -d dummy -r 44100 -p 512 </dev/null >"$log" 2>&1 &
pid=$!
if ! jack_wait -w -s "$name" -t 10 >/dev/null 2>&1; then
  kill "$pid" 2>/dev/null
  echo "jack-up.sh: the server '$name' did not come up" >&2
  exit 1
fi
if [ -n "${JACK_WATCH_PID:-}" ]; then
  watched=$JACK_WATCH_PID
  (
    while kill -0 "$watched" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do sleep 1; done
    kill "$pid" 2>/dev/null
  ) </dev/null >/dev/null 2>&1 &
fi
echo "$pid"
