#!/usr/bin/env bash
# Cutting a survey into tiles and deciding buffered tiles in copies:
# 1. a 4-flightline survey of 20 M points in 4 LAS files cut into about 100
#    tiles of 62 m with trevalon_tile -faf, as LAS and as VZK: seconds and
#    peak memory (the cut keeps at most a fixed number of tiles open, so
#    memory stays bounded);
# 2. the same survey cut into 6 tiles of 300 m, then trevalon -buffered 25
#    over the 6 tiles with -cores 2 against -cores 1: seconds of each (the
#    fastest of three), their ratio, and whether the outputs are the same bytes.
# The load average is printed beside the figures: on a busy machine they say little.
# Usage: bench/tile_bench.sh [build-dir] [points]   (default 20000000)
set -euo pipefail
build=${1:-build}
points=${2:-20000000}
tool=$(realpath "$build/tool/trevalon")
tile=$(realpath "$build/tool/trevalon_tile")
make_survey=$(realpath "$build/tools/make_survey")
work=$(mktemp -d "${TMPDIR:-/tmp}/trevalon-tile-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
load() { cut -d' ' -f1-3 /proc/loadavg; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "making a 4-flightline survey of $points points in 4 LAS files in $work ..."
"$make_survey" -o line.las -lines 4 -points "$points" -format 1 -seed 7 -split

mkdir tiles
/usr/bin/time -f "%e %M" -o time.txt "$tile" -i line_*.las -faf -tile_size 62 -odir tiles
read -r seconds kb <time.txt
echo "cut into $(ls tiles | wc -l) tiles: ${seconds} s, peak memory $((kb / 1024)) MB (target under 200 MB; load $(load))"

mkdir vzk
/usr/bin/time -f "%e %M" -o time.txt "$tile" -i line_*.las -faf -tile_size 62 -odir vzk -ovzk
read -r seconds kb <time.txt
echo "cut into $(ls vzk | wc -l) VZK tiles: ${seconds} s, peak memory $((kb / 1024)) MB (target under 200 MB; load $(load))"

mkdir six
"$tile" -i line_*.las -faf -tile_size 300 -odir six
echo "6-tile cut: $(ls six | wc -l) tiles"
fastest() {
  local out=$1 best="" t
  shift
  for _ in 1 2 3; do
    rm -rf "$out" && mkdir "$out"
    /usr/bin/time -f "%e" -o time.txt "$@" -odir "$out" >/dev/null 2>err.txt ||
      { cat err.txt >&2; exit 1; }
    t=$(cat time.txt)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
one=$(fastest out1 "$tool" -i six/*.las -buffered 25 -cores 1)
echo "-buffered 25, -cores 1: ${one} s (load $(load))"
two=$(fastest out2 "$tool" -i six/*.las -buffered 25 -cores 2)
echo "-buffered 25, -cores 2: ${two} s (load $(load))"
echo "ratio -cores 2 / -cores 1: $(ratio "$two" "$one") (target at most 0.7 on a quiet machine)"
if diff -r out1 out2 >/dev/null; then echo "outputs: same bytes"; else echo "outputs: DIFFER"; exit 1; fi
