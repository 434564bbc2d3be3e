#!/bin/sh
# Times spekto on a 10-minute, 48 kHz, 16-bit mono file at N = 1024 with
# overlap 4 and at N = 4096 with overlap 8: real-time factor and peak
# memory, the peak for a 1-minute file beside it (memory must not grow with
# the input), and the same pipeline on FFTW's single-precision real
# transform where the build found it.
#
# Usage: bench/spekto_bench.sh [BUILD-DIR]   (configured with -DMORVEL_BENCH=ON)
set -eu

build=${1:-build}
spekto=$build/bin/spekto
helper=$build/bench/spekto_bench
for program in "$spekto" "$helper"; do
    if [ ! -x "$program" ]; then
        echo "spekto_bench: $program is missing; build with -DMORVEL_BENCH=ON" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/spekto_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

seconds=600
"$helper" --write-sound "$work/long.wav" $seconds
"$helper" --write-sound "$work/short.wav" 60

have_fftw=yes
"$helper" --fftw-pipeline "$work/short.wav" "$work/check.pv" 1024 4 2>/dev/null || have_fftw=no

# Prints "seconds peak-KB" of one run.
run() {
    "$helper" --measure "$@" 2>/dev/null | tail -n 1
}

printf '%-16s %10s %10s %12s %14s %12s %8s\n' case seconds realtime peak-KB peak-KB-1min fftw-seconds ratio
for setting in "1024 4" "4096 8"; do
    set -- $setting
    n=$1
    overlap=$2
    long=$(run "$spekto" -n "$n" -w "$overlap" "$work/long.wav" "$work/out.pv")
    short=$(run "$spekto" -n "$n" -w "$overlap" "$work/short.wav" "$work/out.pv")
    rm -f "$work/out.pv"
    time_long=${long% *}
    peak_long=${long#* }
    peak_short=${short#* }
    fftw_time=-
    ratio=-
    if [ $have_fftw = yes ]; then
        fftw=$(run "$helper" --fftw-pipeline "$work/long.wav" "$work/out.pv" "$n" "$overlap")
        rm -f "$work/out.pv"
        fftw_time=${fftw% *}
        ratio=$(awk -v a="$time_long" -v b="$fftw_time" 'BEGIN { printf "%.2f", a / b }')
    fi
    realtime=$(awk -v s=$seconds -v t="$time_long" 'BEGIN { printf "%.0fx", s / t }')
    printf '%-16s %10s %10s %12s %14s %12s %8s\n' "N=$n overlap=$overlap" \
        "$time_long" "$realtime" "$peak_long" "$peak_short" "$fftw_time" "$ratio"
done
echo "ratio: spekto's time over the FFTW pipeline's (1.00 or less meets the goal)"
