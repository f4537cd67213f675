#!/usr/bin/env bash
# Peak memory and time of the overlap decision on inputs whose flightline
# IDs or extent, not their points, used to set its cost, beside ordinary
# surveys of the same point counts:
#   - 131,072 points with 65,536 IDs over 1 km x 1 km, and over 10 m x 10 m,
#   - 200,000 points with 1,000 IDs, every ID over the whole area,
#   - 62,500 points, one every 100 m over 25 km x 25 km,
#   - 100,000 points of 1 km x 1 km with -step 0.001,
#   - ordinary 4-flightline surveys of 62,500 to 200,000 and of 4 million points,
#   - hostile files with the options a user adds: every point its own ID
#     over 40,000 km, points at the corners of the 32-bit grid, 50,000
#     recovered flightlines, hundreds of IDs in one pixel, swath images just
#     under their size limit (2.3 GB of images: the work directory needs room),
#     400 flightline files, 65,535 VLRs, 341 extra attributes, an EVLR count
#     of 2^32 - 1, and trevalon_tile and trevalon_index over 40,000 km.
# One run per row (the slow rows of older builds take minutes); the load
# average is printed beside each figure, since other work on the machine
# only adds time. REF=other/trevalon runs that binary on the same rows, in
# alternation, with a limit of REF_TIMEOUT seconds (300) per row.
# Usage: [REF=path] bench/cost_follows_points.sh [build-dir] [work-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
tool=$(realpath "$build/tool/trevalon")
tile=$(realpath "$build/tool/trevalon_tile")
index=$(realpath "$build/tool/trevalon_index")
make_survey=$(realpath "$build/tools/make_survey")
ref=${REF:+$(realpath "$REF")}
ref_timeout=${REF_TIMEOUT:-300}
if [ -n "${2:-}" ]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/trevalon-cost-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

for kind in ids65536 ids65536_10m ids1000 scattered plain ids65536_wide corners gps_gaps \
  scattered16k many_vlrs many_evlrs many_extra; do
  [ -e "$kind.las" ] || python3 "$here/hostile_surveys.py" "$kind" "$kind.las"
done
for n in 510 520; do
  [ -e "pixel_$n.las" ] || python3 "$here/hostile_surveys.py" "pixel:$n" "pixel_$n.las"
done
[ -e faf/line_0400.las ] || { mkdir -p faf && python3 "$here/hostile_surveys.py" faf:400 faf/line.las; }
for n in 62500 100000 131072 200000 4000000; do
  [ -e "survey_$n.las" ] || "$make_survey" -o "survey_$n.las" -lines 4 -points "$n"
done

# One timed run: elapsed seconds, peak MB, exit status, the load average
# at its start, and the first error line.
measure() {
  local binary=$1 limit=$2
  shift 2
  local load rc
  load=$(cut -d' ' -f1 /proc/loadavg)
  rc=0
  timeout "$limit" /usr/bin/time -f "%e %M" -o time.txt "$binary" "$@" 2>err.txt >/dev/null || rc=$?
  if [ "$rc" = 124 ]; then
    printf '%8s %8s %4s %6s  stopped after %ss' "-" "-" "-" "$load" "$limit"
    return
  fi
  local t m
  read -r t m < <(tail -1 time.txt)
  printf '%8s %8d %4s %6s  %s' "$t" $((m / 1024)) "$rc" "$load" \
    "$(grep -m1 '^ERROR' err.txt | cut -c1-90 || true)"
}

# Outputs of a row go to out/, emptied before each run.
row() {
  local label=$1
  shift
  rm -rf out.las out && mkdir out
  printf '%-34s new %s\n' "$label" "$(measure "$tool" 3600 "$@")"
  if [ -n "$ref" ]; then
    rm -rf out.las out && mkdir out
    printf '%-34s ref %s\n' "" "$(measure "$ref" "$ref_timeout" "$@")"
  fi
}

# A row of another program of the build (no reference run).
row_of() {
  local program=$1 label=$2
  shift 2
  rm -rf out && mkdir out
  printf '%-34s new %s\n' "$label" "$(measure "$program" 3600 "$@")"
}

printf '%-34s     %8s %8s %4s %6s\n' "input" "seconds" "peak MB" "exit" "load"
row "65,536 IDs, 131,072 pts, 1 km2" -i ids65536.las -o out.las
row "65,536 IDs, 131,072 pts, 100 m2" -i ids65536_10m.las -o out.las
row "1,000 IDs over all, 200,000 pts" -i ids1000.las -o out.las
row "62,500 pts every 100 m, 625 km2" -i scattered.las -o out.las
row "100,000 pts, 1 km2, -step 0.001" -i plain.las -o out.las -step 0.001
for n in 62500 100000 131072 200000 4000000; do
  row "survey of $n points" -i "survey_$n.las" -o out.las
done
row "65,536 IDs over 40,000 km" -i ids65536_wide.las -o out.las
row "  with -image -report" -i ids65536_wide.las -o out.las -image -report out/r.json
row "  with -swath_separation" -i ids65536_wide.las -o out.las -swath_separation
row "  with -otrl" -i ids65536_wide.las -otrl -otrldir out
row "65,536 IDs, 1 km2, -swath_separation" -i ids65536.las -o out.las -swath_separation
row "  the same with -cores 2" -i ids65536.las -o out.las -swath_separation -cores 2
row "corners of the 32-bit grid" -i corners.las -o out.las -image -report out/r.json
row "  with -swath_separation" -i corners.las -o out.las -swath_separation
row "50,000 lines by GPS time" -i gps_gaps.las -o out.las -recover_flightlines
row "  with -swath_separation" -i gps_gaps.las -o out.las -recover_flightlines -swath_separation
row "510 IDs in one pixel, swath report" -i pixel_510.las -o out.las -swath_separation -report out/r.json
row "520 IDs in one pixel, swath report" -i pixel_520.las -o out.las -swath_separation -report out/r.json
row "swath images of 2^28 pixels" -i scattered16k.las -o out/s.las -swath_separation
row "400 flightline files, -faf" -i faf/*.las -faf -odir out -olas
row "  the same with -cores 2" -i faf/*.las -faf -odir out -olas -cores 2
row "65,535 VLRs" -i many_vlrs.las -o out.las
row "341 extra-bytes attributes" -i many_extra.las -o out.las
row "EVLR count 2^32 - 1" -i many_evlrs.las -o out.las
row_of "$tile" "tile -tile_size 1 over 40,000 km" -i ids65536_wide.las -tile_size 1 -odir out
row_of "$index" "index -cell_size 0.01 over 40,000 km" -i ids65536_wide.las -cell_size 0.01
