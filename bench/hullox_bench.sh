#!/bin/sh
# Peak memory and speed of hullox on one large 16-bit stereo WAV (default
# 1024 MB, about 93 minutes at 48 kHz) for a 10 ms, a 1 s and a window longer
# than the file: the peak must not grow with the window.
#
# Usage: bench/hullox_bench.sh [BUILD-DIR [MEGABYTES]]   (configured with -DMORVEL_BENCH=ON)
set -eu

build=${1:-build}
megabytes=${2:-1024}
hullox=$build/bin/hullox
helper=$build/bench/hullox_bench
for program in "$hullox" "$helper"; do
    if [ ! -x "$program" ]; then
        echo "hullox_bench: $program is missing; build with -DMORVEL_BENCH=ON" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/hullox_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

"$helper" --write-sound "$work/in.wav" "$megabytes"
# A first pass puts the file in the page cache, so that every window reads
# it alike.
"$helper" --measure "$hullox" -w 1 -o "$work/envelope" "$work/in.wav" >/dev/null

printf '%-10s %10s %10s %10s\n' window seconds MB/s peak-KB
for window in 0.01 1 100000; do
    result=$("$helper" --measure "$hullox" -w "$window" -o "$work/envelope" "$work/in.wav")
    seconds=${result% *}
    peak=${result#* }
    rate=$(awk -v m="$megabytes" -v t="$seconds" 'BEGIN { printf "%.0f", m / t }')
    printf '%-10s %10s %10s %10s\n' "$window" "$seconds" "$rate" "$peak"
done
