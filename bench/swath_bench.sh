#!/usr/bin/env bash
# What -swath_separation adds to a LAS -> LAS run of a synthetic survey of
# 4 million points in 8 flightlines (one file): the two runs alternate, best
# of RUNS each (5); elapsed and processor seconds, peak memory, and, where
# `perf` or valgrind is there, the instructions of one run of each (which
# other work on the machine does not change). The load average is printed
# beside the figures: on a loaded machine only the instructions and the
# processor time mean much.
# Usage: [RUNS=5] [POINTS=4000000] bench/swath_bench.sh [build-dir] [work-dir]
set -euo pipefail
build=${1:-build}
ram=/dev/shm
[ -d "$ram" ] && [ -w "$ram" ] || ram=${TMPDIR:-/tmp}
if [ -n "${2:-}" ]; then
  work=$2
else
  work=$(mktemp -d "$ram/trevalon-swath-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
tool=$(realpath "$build/tool/trevalon")
make_survey=$(realpath "$build/tools/make_survey")
runs=${RUNS:-5}
points=${POINTS:-4000000}
cd "$work"

"$make_survey" -o survey.las -lines 8 -points "$points" >/dev/null

plain=(-i survey.las -o plain.las)
swath=(-i survey.las -o swath.las -swath_separation)

declare -A best cpu peak
timed() {
  local key=$1 t m u s c
  shift
  /usr/bin/time -f "%e %M %U %S" -o time.txt "$tool" "$@" 2>/dev/null >/dev/null
  read -r t m u s <time.txt
  c=$(awk -v a="$u" -v b="$s" 'BEGIN { printf "%.2f", a + b }')
  if [ -z "${best[$key]:-}" ] || awk -v a="$t" -v b="${best[$key]}" 'BEGIN { exit !(a < b) }'; then
    best[$key]=$t
  fi
  if [ -z "${cpu[$key]:-}" ] || awk -v a="$c" -v b="${cpu[$key]}" 'BEGIN { exit !(a < b) }'; then
    cpu[$key]=$c
  fi
  [ "$m" -gt "${peak[$key]:-0}" ] && peak[$key]=$m
  return 0
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((k = 0; k < runs; k++)); do
  timed plain "${plain[@]}"
  timed swath "${swath[@]}"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

instructions() {
  local counted=""
  if command -v perf >/dev/null 2>&1 &&
    perf stat -x, -e instructions -o perf.txt "$tool" "$@" >/dev/null 2>&1; then
    counted=$(grep instructions perf.txt | cut -d, -f1)
  fi
  # A virtual machine may offer no counters: perf then says "<not supported>".
  if [[ "$counted" =~ ^[0-9]+$ ]]; then
    echo "$counted"
  elif command -v valgrind >/dev/null 2>&1; then
    valgrind --tool=callgrind --callgrind-out-file=cg.out "$tool" "$@" >/dev/null 2>cg.txt
    grep -o 'refs: *[0-9,]*' cg.txt | tr -d ', ' | cut -d: -f2
  else
    echo "-"
  fi
}
i_plain=$(instructions "${plain[@]}")
i_swath=$(instructions "${swath[@]}")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0) printf "%.3f", (a - b) / b; else print "-" }'; }
echo "survey: $points points, 8 flightlines, LAS -> LAS; best of $runs alternating runs"
echo "load average before: $load_before   after: $load_after   cores: $(nproc)"
printf '%-22s %10s %10s %10s %16s\n' run elapsed_s cpu_s peak_MB instructions
printf '%-22s %10s %10s %10s %16s\n' "LAS -> LAS" "${best[plain]}" "${cpu[plain]}" \
  "$((peak[plain] / 1024))" "$i_plain"
printf '%-22s %10s %10s %10s %16s\n' "with -swath_separation" "${best[swath]}" "${cpu[swath]}" \
  "$((peak[swath] / 1024))" "$i_swath"
echo "added, as a part of the LAS -> LAS run: elapsed $(ratio "${best[swath]}" "${best[plain]}")," \
  "cpu $(ratio "${cpu[swath]}" "${cpu[plain]}"), instructions $(ratio "$i_swath" "$i_plain")"
ls -l swath_dz.tif swath_count.tif swath_ssi.tif | awk '{ print "  " $NF ": " $5 " bytes" }'
