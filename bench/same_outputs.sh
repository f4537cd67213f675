#!/usr/bin/env bash
# Runs two builds of the tool on the same command lines and compares every
# file they write byte for byte (reports without their times and command
# line): point files, layers files, images, world files, stage rasters.
# Prints one line per command line and ends with status 1 on a difference.
# Usage: bench/same_outputs.sh OLD_TREVALON NEW_TREVALON [build-dir] [work-dir]
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
build=${3:-build}
make_survey=$(realpath "$build/tools/make_survey")
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${4:-}" ]; then
  work=$4
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/trevalon-same-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/in"
cd "$work/in"
[ -e s1.las ] || "$make_survey" -o s1.las -lines 4 -points 100000 -seed 3
[ -e s6.las ] || "$make_survey" -o s6.las -lines 5 -points 100000 -format 6 -seed 4
[ -e z.las ] || "$make_survey" -o z.las -lines 4 -points 60000 -zero_ids -seed 5
[ -e f.las ] || "$make_survey" -o f.las -lines 4 -points 80000 -seed 6 -split
[ -e ids.las ] || python3 "$here/hostile_surveys.py" ids1000 ids.las
[ -e sc.las ] || python3 "$here/hostile_surveys.py" scattered sc.las
# Every point type, as LAS and as VZK.
for t in 0 1 2 3 4 5 6 7 8 9 10; do
  [ -e t$t.las ] || "$make_survey" -o t$t.las -lines 3 -points 30000 -format $t -seed $((40 + t))
  [ -e t$t.vzk ] || "$make_survey" -o t$t.vzk -lines 3 -points 30000 -format $t -seed $((40 + t))
done
cd "$work"

strip_report() {
  python3 - "$1" <<'EOF'
import json, sys
def clean(v):
    if isinstance(v, dict):
        return {k: clean(x) for k, x in v.items() if k not in ("seconds", "command_line")}
    if isinstance(v, list):
        return [clean(x) for x in v]
    return v
with open(sys.argv[1]) as f:
    data = json.load(f)
with open(sys.argv[1], "w") as f:
    json.dump(clean(data), f, indent=1, sort_keys=True)
EOF
}

# Runs one build in a fresh copy of the inputs; $1 names the run directory.
run_in() {
  local dir=$1 binary=$2
  shift 2
  # Layers files record the command line: both builds go by one name.
  mkdir -p "$work/bin"
  ln -sfn "$binary" "$work/bin/trevalon"
  binary=$work/bin/trevalon
  rm -rf "$dir"
  cp -r in "$dir"
  if [ "$1" = STAGES ]; then
    (cd "$dir" && stages "$binary" >stdout.txt 2>stderr.txt; echo $? >status.txt) || true
  else
    (cd "$dir" && "$binary" "$@" >stdout.txt 2>stderr.txt; echo $? >status.txt) || true
  fi
  for r in "$dir"/*.json; do [ -e "$r" ] && strip_report "$r"; done
  # Messages name times; keep only the lines without them.
  grep -v 'sec\.' "$dir/stderr.txt" | grep -v 'took ' >"$dir/messages.txt" || true
  rm -f "$dir/stderr.txt"
}

# A files-as-flightlines run spread over stages: first passes, a decision
# combined from them, second passes.
stages() {
  local tool=$1 k
  for k in 0 1 2 3; do "$tool" -i f_*.las -faf -odix _s -stage_first_pass $k r$k.trs; done
  "$tool" -i f_*.las -faf -odix _s -stage_decide d.trs r0.trs r1.trs r2.trs r3.trs
  for k in 0 1 2 3; do "$tool" -i f_*.las -faf -odix _s -stage_second_pass $k d.trs; done
}

failed=0
compare() {
  local label=$1
  shift
  run_in old "$old" "$@"
  run_in new "$new" "$@"
  if diff -r old new >diff.txt; then
    printf 'same      %s\n' "$label"
  else
    printf 'DIFFERENT %s\n' "$label"
    head -5 diff.txt
    failed=1
  fi
}

compare "classify" -i s1.las -o o.las -report r.json -image
compare "withheld, -otrl" -i s1.las -flag_as_withheld -otrl -report r.json
compare "remove" -i s1.las -o o.las -remove_overage -report r.json
compare "overlap flag, type 6" -i s6.las -o o.las -flag_as_overlap -image -report r.json
compare "entire overlap" -i s1.las -o o.las -entire_overlap -image -report r.json
compare "entire overlap, remove" -i s6.las -o o.las -entire_overlap -remove_overage
compare "recover flightlines" -i z.las -o o.las -recover_flightlines -report r.json -image
compare "files as flightlines" -i f_*.las -faf -odix _m -image -report r.json
compare "faf, entire, -otrl" -i f_*.las -faf -entire_overlap -otrl
compare "merged" -i f_*.las -merged -o o.las -image -report r.json
compare "buffered" -i f_*.las -buffered 25 -odix _b -report r.json
compare "step 0.5, -cores 2" -i s1.las s6.las -step 0.5 -odix _c -cores 2 -report r.json
compare "step 3, -cores 1" -i s1.las s6.las -step 3 -odix _c -cores 1 -report r.json
compare "1,000 IDs" -i ids.las -o o.las -image -report r.json
compare "scattered" -i sc.las -o o.las -image -report r.json
compare "swath separation" -i s1.las -o o.las -swath_separation -report r.json
compare "swath, faf, a budget that spills" -i f_*.las -faf -odix _w -swath_separation -raster_memory 2 -report r.json
compare "stages, files as flightlines" STAGES
compare "types 0-10, LAS to LAS and VZK" -i t?.las t??.las -odix _o -report r.json
compare "types 0-10, VZK to VZK, -cores 2" -i t?.vzk t??.vzk -odix _o -cores 2 -report r.json
compare "types 0-10, VZK to LAS, -cores 1" -i t?.vzk t??.vzk -odix _o -olas -cores 1
compare "types 0-10, LAS to VZK, overlap flag" -i t?.las t??.las -odix _o -ovzk -flag_as_overlap
exit $failed
