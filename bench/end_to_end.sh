#!/usr/bin/env bash
# End-to-end figures of the tool on synthetic 8-flightline surveys:
#   - the tool LAS -> LAS and VZK -> VZK against reading the input twice in
#     1 MB blocks and copying it once (dd), and against the library reading
#     it twice and writing it once (las_copy); VZK -> VZK decodes once: its
#     second pass reads the records the first kept in the working directory
#     (the work dir, in memory unless given; 28 bytes a point here),
#   - LAS -> VZK and VZK -> LAS against LAS -> LAS,
#   - reprojection on the fly (UTM zone 11 to 10) against LAS -> LAS,
#   - eight inputs in one batch with -cores 2 against -cores 1,
#   - LAS -> VZK -> LAS through the library, nothing marked: the points
#     come back as they were,
#   - LAS 1.4 VZK -> LAS on one core: the first pass, which decodes only the
#     layers it reads, against the same first pass decoding every layer, and
#     against the second pass, which decodes everything, judges and writes;
#     for one file and for the same survey merged from one file per flightline,
#   - peak memory at 4 and 20 million points.
# Files live in memory (a RAM-backed directory) unless a work-dir is given.
# Each row is the best of RUNS runs (3); the two runs of a ratio of cores
# alternate, best of PAIR_RUNS each (5).
# Usage: [RUNS=3] [PAIR_RUNS=5] bench/end_to_end.sh [build-dir] [work-dir]
set -euo pipefail
build=${1:-build}
ram=/dev/shm
[ -d "$ram" ] && [ -w "$ram" ] || ram=${TMPDIR:-/tmp}
if [ -n "${2:-}" ]; then
  work=$2
else
  work=$(mktemp -d "$ram/trevalon-bench-XXXXXX")
  # Surveys in memory are large: they go with the run.
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
tool=$(realpath "$build/tool/trevalon")
make_survey=$(realpath "$build/tools/make_survey")
las_copy=$(realpath "$build/tools/las_copy")
cd "$work"

# Best-of figures of one command over several runs: the fastest elapsed
# time, since other work on the machine only ever adds time, the largest
# peak, and the least processor time (user and system, copies included).
# On a busy machine the processor time tells whether work was added, the
# elapsed time whether the cores were shared.
runs=${RUNS:-3}
pair_runs=${PAIR_RUNS:-5}
# Adds one timed run of the command to the figures kept under prefix $1.
timed_run() {
  local key=$1 t m u s c
  shift
  /usr/bin/time -f "%e %M %U %S" -o time.txt "$@" 2>/dev/null >/dev/null
  read -r t m u s <time.txt
  c=$(awk -v a="$u" -v b="$s" 'BEGIN { printf "%.2f", a + b }')
  local best_var="best_$key" peak_var="peak_$key" cpu_var="cpu_$key"
  if [ -z "${!best_var}" ] || awk -v a="$t" -v b="${!best_var}" 'BEGIN { exit !(a < b) }'; then
    printf -v "$best_var" '%s' "$t"
  fi
  if [ -z "${!cpu_var}" ] || awk -v a="$c" -v b="${!cpu_var}" 'BEGIN { exit !(a < b) }'; then
    printf -v "$cpu_var" '%s' "$c"
  fi
  [ "$m" -gt "${!peak_var:-0}" ] && printf -v "$peak_var" '%s' "$m"
  return 0
}
# Prints "seconds max_rss_kb cpu_seconds" of a command over $runs runs.
measure() {
  best_a="" peak_a=0 cpu_a=""
  for _ in $(seq "$runs"); do timed_run a "$@"; done
  echo "$best_a $peak_a $cpu_a"
}
# The two commands of a ratio, given as the words before and after "--",
# run in turns $pair_runs times, so that both see the same states of a
# shared machine. Prints "seconds max_rss_kb cpu_seconds" of the first,
# then of the second.
measure_pair() {
  local a=() b=()
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  best_a="" peak_a=0 cpu_a="" best_b="" peak_b=0 cpu_b=""
  for _ in $(seq "$pair_runs"); do
    timed_run a "${a[@]}"
    timed_run b "${b[@]}"
  done
  echo "$best_a $peak_a $cpu_a $best_b $peak_b $cpu_b"
}

echo "making surveys in $work ..."
"$make_survey" -o s4.las -lines 8 -points 4000000 -format 1 -seed 4
"$make_survey" -o s20.las -lines 8 -points 20000000 -format 1 -seed 20
for k in 1 2 3 4 5 6 7 8; do
  "$make_survey" -o batch$k.las -lines 8 -points 500000 -format 1 -seed $((100 + k))
done

# The floor of any two-pass run: the bytes read twice and written once.
raw_copy=(sh -c 'dd if="$1" of=/dev/null bs=1M 2>/dev/null && dd if="$1" of="$2" bs=1M 2>/dev/null' sh)
"$las_copy" s4.las s4.vzk -passes 1
load_first=$(cut -d' ' -f1-3 /proc/loadavg)
read -r t_raw m_raw c_raw < <(measure "${raw_copy[@]}" s4.las raw.las)
read -r t_copy m_copy c_copy < <(measure "$las_copy" s4.las copy.las -passes 2)
read -r t_las m_las c_las < <(measure "$tool" -i s4.las -o out.las)
read -r t_rawz m_rawz c_rawz < <(measure "${raw_copy[@]}" s4.vzk raw.vzk)
read -r t_zz m_zz c_zz < <(measure "$tool" -i s4.vzk -o out_zz.vzk)
load_last=$(cut -d' ' -f1-3 /proc/loadavg)
read -r t_vzk m_vzk c_vzk < <(measure "$tool" -i s4.las -o out.vzk)
read -r t_back m_back c_back < <(measure "$tool" -i out.vzk -o back.las)
read -r t_proj m_proj c_proj < <(measure "$tool" -i s4.las -o proj.las -target_epsg 32610)
read -r t_20 m_20 c_20 < <(measure "$tool" -i s20.las -o out20.las)
mkdir -p b1 b2
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
read -r t_b1 m_b1 c_b1 t_b2 m_b2 c_b2 < <(measure_pair "$tool" -i batch?.las -odir b1 -cores 1 \
  -- "$tool" -i batch?.las -odir b2 -cores 2)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo
echo "4 million points, 8 flightlines (seconds, peak MB):"
printf "  read twice + copy, 1 MB   %6.2f s  %6d MB  processor time %s s\n" "$t_raw" $((m_raw / 1024)) "$c_raw"
printf "  library read 2x, write 1x %6.2f s  %6d MB  processor time %s s\n" "$t_copy" $((m_copy / 1024)) "$c_copy"
printf "  trevalon LAS -> LAS       %6.2f s  %6d MB  ratio to raw copy %s (target <= 3), to library copy %s, processor time %s s\n" \
  "$t_las" $((m_las / 1024)) "$(ratio "$t_las" "$t_raw")" "$(ratio "$t_las" "$t_copy")" "$c_las"
printf "  VZK read twice + copy     %6.2f s  %6d MB  processor time %s s\n" "$t_rawz" $((m_rawz / 1024)) "$c_rawz"
printf "  trevalon VZK -> VZK       %6.2f s  %6d MB  ratio to raw copy %s, processor time %s s (was 2.5 s decoding twice; target <= 1.9)\n" \
  "$t_zz" $((m_zz / 1024)) "$(ratio "$t_zz" "$t_rawz")" "$c_zz"
echo "  (load average before these rows: $load_first, after: $load_last on $(nproc) cores)"
printf "  trevalon LAS -> VZK       %6.2f s  %6d MB  ratio to LAS -> LAS %s (target <= 3)\n" \
  "$t_vzk" $((m_vzk / 1024)) "$(ratio "$t_vzk" "$t_las")"
printf "  trevalon VZK -> LAS       %6.2f s  %6d MB  ratio to LAS -> LAS %s (target <= 3)\n" \
  "$t_back" $((m_back / 1024)) "$(ratio "$t_back" "$t_las")"
printf "  trevalon reprojecting     %6.2f s  %6d MB  added cost to LAS -> LAS %s (target <= 1)\n" \
  "$t_proj" $((m_proj / 1024)) "$(ratio "$(awk -v a="$t_proj" -v b="$t_las" 'BEGIN { print a - b }')" "$t_las")"
echo "20 million points:"
printf "  trevalon LAS -> LAS       %6.2f s  %6d MB  memory ratio to 4 million %s (target within 1.5, under 200 MB)\n" \
  "$t_20" $((m_20 / 1024)) "$(ratio "$m_20" "$m_las")"
echo "eight inputs of 500000 points, one batch:"
printf "  -cores 1                  %6.2f s  %6d MB  processor time %s s\n" "$t_b1" $((m_b1 / 1024)) "$c_b1"
printf "  -cores 2                  %6.2f s  %6d MB  processor time %s s  ratio to -cores 1 %s (target <= 0.6)\n" \
  "$t_b2" $((m_b2 / 1024)) "$c_b2" "$(ratio "$t_b2" "$t_b1")"
echo "  (load average before the batch rows: $load_before on $(nproc) cores)"
same=yes
for f in b1/*.las; do cmp -s "$f" "b2/$(basename "$f")" || same=no; done
echo "batch outputs identical for -cores 1 and 2: $same"
# Nothing marked on the way: the library writes VZK and reads it back.
"$las_copy" s4.las rt.vzk -passes 1 && "$las_copy" rt.vzk rt.las -passes 1
cmp -s s4.las rt.las && echo "LAS -> VZK -> LAS: identical to the input" ||
  echo "LAS -> VZK -> LAS: DIFFERS FROM THE INPUT"

# VZK on the cores available against the same run pinned to one core: chunks
# are decoded and compressed on worker threads.
if command -v taskset >/dev/null; then
  read -r t_back_n _ _ t_back_1 _ < <(measure_pair "$tool" -i out.vzk -o back_n.las \
    -- taskset -c 0 "$tool" -i out.vzk -o back_1.las)
  read -r t_vzk_n _ _ t_vzk_1 _ < <(measure_pair "$tool" -i s4.las -o out_n.vzk \
    -- taskset -c 0 "$tool" -i s4.las -o out_1.vzk)
  echo "VZK on $(nproc) cores against one core (taskset -c 0):"
  printf "  trevalon VZK -> LAS       %6.2f s  one core %6.2f s  ratio %s (target <= 0.6)\n" \
    "$t_back_n" "$t_back_1" "$(ratio "$t_back_n" "$t_back_1")"
  printf "  trevalon LAS -> VZK       %6.2f s  one core %6.2f s  ratio %s (target <= 0.75)\n" \
    "$t_vzk_n" "$t_vzk_1" "$(ratio "$t_vzk_n" "$t_vzk_1")"
  cmp -s back_n.las back_1.las && cmp -s out_n.vzk out_1.vzk &&
    echo "  outputs identical on one and on every core" ||
    echo "  OUTPUTS DIFFER between one and every core"
fi

# The first pass of a compressed LAS 1.4 input decodes only the layers it
# reads; the second decodes all, judges and writes. To show what the
# selective decoding alone gives, the same run is made with -itrl and no
# layers file beside the input: layers could replace any field, so its first
# pass decodes every layer, and the missing file only costs a warning. All
# runs pinned to one core, timed by the tool's own -v lines: the first "took"
# ends the first pass, the one before "found" is the second pass. The least
# of three runs of each, the two kinds of run in turns.
# Sets first, all_layers and second from the -v lines of runs of "$@".
pass_times() {
  first="" all_layers="" second=""
  local f s a
  for _ in 1 2 3; do
    taskset -c 0 "$@" -v 2>passes.txt >/dev/null
    f=$(awk '/computing flightline/ { print $2; exit }' passes.txt)
    s=$(awk '/ found / { print $2; exit }' passes.txt)
    taskset -c 0 "$@" -itrl -v 2>passes.txt >/dev/null
    a=$(awk '/computing flightline/ { print $2; exit }' passes.txt)
    if [ -z "$first" ] || awk -v a="$f" -v b="$first" 'BEGIN { exit !(a < b) }'; then first=$f; fi
    if [ -z "$second" ] || awk -v a="$s" -v b="$second" 'BEGIN { exit !(a < b) }'; then second=$s; fi
    if [ -z "$all_layers" ] || awk -v x="$a" -v b="$all_layers" 'BEGIN { exit !(x < b) }'; then
      all_layers=$a
    fi
  done
}
if command -v taskset >/dev/null; then
  "$make_survey" -o s14.vzk -lines 8 -points 4000000 -format 6 -seed 14
  pass_times "$tool" -i s14.vzk -o s14_out.las
  echo "LAS 1.4 VZK -> LAS, 4 million points, one core (taskset -c 0; load $(cut -d' ' -f1-3 /proc/loadavg)):"
  printf "  first pass %6.2f s  decoding every layer %6.2f s  ratio %s: what selective decoding gives\n" \
    "$first" "$all_layers" "$(ratio "$first" "$all_layers")"
  printf "  first pass %6.2f s  second pass (decode all, judge, write) %6.2f s  ratio %s (target <= 0.7)\n" \
    "$first" "$second" "$(ratio "$first" "$second")"
  # The same survey as one file per flightline, merged: each file the merged
  # reader opens for the first pass decodes only those layers too.
  "$make_survey" -o m14.vzk -lines 8 -points 4000000 -format 6 -seed 14 -split
  pass_times "$tool" -i m14_?.vzk -merged -o m14_out.las
  printf "  merged from 8 files: first pass %6.2f s  decoding every layer %6.2f s  ratio %s\n" \
    "$first" "$all_layers" "$(ratio "$first" "$all_layers")"
  printf "  merged from 8 files: first pass %6.2f s  second pass %6.2f s  ratio %s (target <= 0.7)\n" \
    "$first" "$second" "$(ratio "$first" "$second")"
fi
