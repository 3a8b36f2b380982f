#!/usr/bin/env bash
# Our engine benchmarks and the same work in Pure Data and SuperCollider's
# server, side by side in one run. Installs Debian's puredata-core and
# supercollider-server when they are missing, builds our benchmarks (Release,
# build-bench), then runs RUNS rounds (default 7) of: engine_bench,
# roundtrip_bench, every generated Pd patch, the scsynth oscillator scores
# (non-real-time). Prints the table of medians and ratios at the end;
# everything lands in build-bench/peers/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build-bench"
runs=${RUNS:-7}
results="$build/peers"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

for package in puredata-core supercollider-server; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    install=(apt-get -o DPkg::Lock::Timeout=280 install -y --no-install-recommends "$package")
    if ! as_root "${install[@]}"; then
      as_root apt-get -o DPkg::Lock::Timeout=280 update
      as_root "${install[@]}"
    fi
  fi
done
command -v pd >/dev/null || { echo "run.sh: pd is not on the PATH after installing puredata-core" >&2; exit 1; }
command -v scsynth >/dev/null || { echo "run.sh: scsynth is not on the PATH after installing supercollider-server" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_BENCH=ON >/dev/null
ninja -C "$build" engine_bench roundtrip_bench

rm -rf "$results"
mkdir -p "$results"
python3 "$here/peers.py" generate "$results/patches"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq 1 "$runs"); do
  echo "=== round $run of $runs"
  "$build/bin/engine_bench" --benchmark_out="$results/engine_$run.json" --benchmark_out_format=json \
    >"$results/engine_$run.txt"
  "$build/bin/roundtrip_bench" --benchmark_out="$results/roundtrip_$run.json" --benchmark_out_format=json \
    >"$results/roundtrip_$run.txt"
  python3 "$here/peers.py" run-pd "$results/patches" "$results/pd_$run.json"
  python3 "$here/peers.py" run-sc "$results/scores" "$results/sc_$run.json"
done
echo "load average afterwards $(cut -d' ' -f1-3 /proc/loadavg)"
echo
python3 "$here/peers.py" summarize "$results" | tee "$results/table.txt"
