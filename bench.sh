#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the benchmarks need, builds the program and the benchmark
# helpers in Release, runs every benchmark and prints one table.
# Usage: ./bench.sh [--long] [--peers] [more options of bench/bench.py, see --help]
#   --long    the seconds-kept call lasts an hour instead of two minutes
#   --peers   also installs and measures kronometer and gnome-clocks
# ORLAVID_BENCH_FUZZ=yes first runs the libFuzzer targets 10 minutes each
# (bench/fuzz.py), =only runs nothing else.
# Exits 0 when the benchmarks ran, whatever their figures; non-zero only when
# something could not run at all.
set -euo pipefail
cd "$(dirname "$0")"

extra=(python3 xdotool xvfb xauth libx11-6 procps iproute2 util-linux cups-daemon cups-client)
for arg in "$@"; do
  if [ "$arg" = --peers ]; then
    extra+=(kronometer gnome-clocks dbus)
  fi
done
scripts/install-deps.sh "${extra[@]}"

cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)"
cmake -S bench -B build/bench -DCMAKE_BUILD_TYPE=Release -DORLAVID_SOURCE_DIR="$PWD" \
  -DORLAVID_BUILD_DIR="$PWD/build/release" >/dev/null
cmake --build build/bench --parallel "$(nproc)"

# The libFuzzer targets (bench/fuzz.py), 10 minutes each: only when asked,
# ORLAVID_BENCH_FUZZ=yes (before the rest) or =only (nothing else).
fuzz_mode=${ORLAVID_BENCH_FUZZ:-no}
if [ "$fuzz_mode" != no ]; then
  scripts/install-deps.sh clang
  fuzz_status=0
  python3 bench/fuzz.py || fuzz_status=$?
  [ "$fuzz_mode" = only ] && exit "$fuzz_status"
fi

# orlavid-central's rows (bench/central/): its floor helper, its own table, in
# a network namespace of its own too. ORLAVID_BENCH_CENTRAL=only runs just
# these, =no skips them.
central_mode=${ORLAVID_BENCH_CENTRAL:-yes}
if [ "$central_mode" != no ]; then
  cmake -S bench/central -B build/bench-central -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/bench-central --parallel "$(nproc)"
  central_run=(/usr/bin/python3 bench/central/central_bench.py --central build/release/bin/orlavid-central
               --floor build/bench-central/central_floor --table build/bench/central-table.md)
  central_status=0
  if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "${central_run[@]}" || central_status=$?
  else
    "${central_run[@]}" || central_status=$?
  fi
  [ "$central_mode" = only ] && exit "$central_status"
  [ "$central_status" -eq 0 ] || echo "Some orlavid-central benchmarks could not run (see above)." >&2
fi

table=build/bench/latest-table.md
# The program reports to port 7 of 127.0.0.1 and nothing can move it, so the
# benchmarks run in a network namespace of their own: its loopback and its
# port 7 are theirs alone, whatever else runs on this machine.
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  export ORLAVID_BENCH_NETNS=1
  exec unshare --net -- sh -c 'ip link set lo up && exec python3 bench/bench.py --table "$0" "$@"' "$table" "$@"
fi
echo "No network namespace could be made (that needs root): using this machine's loopback." >&2
exec python3 bench/bench.py --table "$table" "$@"
