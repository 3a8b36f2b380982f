#!/usr/bin/env bash
# Writes a complete ALSA configuration for one test run (use it as
# ALSA_CONFIG_PATH; it replaces the system configuration). The JACK PCMs
# follow JACK_DEFAULT_SERVER of the process that opens them.
#   alsa-config.sh [--default=paced|tee|broken] CONFIG_FILE TEE_WAV [CAPTURE_RAW]
# PCMs, each with a hint so that device listings show it:
#   default   paced: plug over the server's system ports; with --default=tee
#             it is qeltee, with --default=broken it is qelbroken
#   qeltee    paced, and everything played is written to TEE_WAV
#   qelloop   paced: plug over loopback:playback_1/2 and loopback:capture_1/2
#   qelfile   capture of the raw S16_LE stereo file CAPTURE_RAW (not paced);
#             only when CAPTURE_RAW is given
#   qelbroken a PCM that can never be opened (its slave does not exist)
#   null      discards, not paced
set -u
default=paced
case ${1:-} in
  --default=*) default=${1#--default=}; shift;;
esac
case $default in
  (paced|tee|broken) ;;
  (*) echo "alsa-config.sh: unknown default '$default'" >&2; exit 2;;
esac
config=${1:?usage: alsa-config.sh CONFIG_FILE TEE_WAV [CAPTURE_RAW]}
tee=${2:?usage: alsa-config.sh CONFIG_FILE TEE_WAV [CAPTURE_RAW]}
capture=${3:-}

{
  cat <<CONF
pcm.qeljacksystem {
    type jack
    playback_ports { 0 system:playback_1 1 system:playback_2 }
    capture_ports { 0 system:capture_1 1 system:capture_2 }
}
pcm.qeljackloop {
    type jack
    playback_ports { 0 loopback:playback_1 1 loopback:playback_2 }
    capture_ports { 0 loopback:capture_1 1 loopback:capture_2 }
}
pcm.qelpaced {
    type plug
    slave.pcm "qeljacksystem"
}
pcm.qeltee {
    type file
    slave.pcm "qelpaced"
    file "$tee"
    format "wav"
    hint { show on description "QEL rig recorded output" ioid Output }
}
pcm.qelloop {
    type plug
    slave.pcm "qeljackloop"
    hint { show on description "QEL rig loopback" }
}
pcm.qelbroken {
    type plug
    slave.pcm "qelnosuchpcm"
    hint { show on description "QEL rig broken device" }
}
pcm.!null {
    type null
    hint { show on description "QEL rig null" }
}
CONF
  case $default in
    (paced) cat <<CONF
pcm.!default {
    type plug
    slave.pcm "qeljacksystem"
    hint { show on description "QEL rig paced output" }
}
CONF
    ;;
    (tee) cat <<CONF
pcm.!default {
    type plug
    slave.pcm "qeltee"
    hint { show on description "QEL rig recorded default" }
}
CONF
    ;;
    (broken) cat <<CONF
pcm.!default {
    type plug
    slave.pcm "qelbroken"
    hint { show on description "QEL rig broken default" }
}
CONF
    ;;
  esac
  if [ -n "$capture" ]; then
    cat <<CONF
pcm.qelfile {
    type file
    slave.pcm "null"
    file "/dev/null"
    infile "$capture"
    format "raw"
    hint { show on description "QEL rig file input" ioid Input }
}
CONF
  fi
} >"$config"
