#!/usr/bin/env bash
# The cluster driver's overhead: an 8-flightline survey split into 8 files
# (LAS, then VZK), files as flightlines, through cluster/trevalon_dask.py
# with 2 local workers and with a running scheduler of 2 worker processes,
# against the best run on this one machine's two cores. Two one-machine runs
# are timed and the faster is the baseline, named in the output:
#   - "one process -cores 2": one trevalon process. With files as
#     flightlines it gives the cores to the codec threads only, so on LAS
#     inputs its passes run on one core.
#   - "stages, 2 local processes": the run's stage tasks (-stage_plan,
#     -stage_first_pass per input, one -stage_decide, -stage_second_pass per
#     input) started by this script, two processes at a time, with
#     -codec_threads 1: what the driver's workers run, without Dask.
# Every run (each of three per way, local workers included) is compared byte
# for byte with the outputs of one plain trevalon run; the script fails on the
# first difference. Prints the seconds of each way (the fastest of three),
# the ratio to the baseline and the load average before each figure. The
# driver's time includes starting its local cluster.
# Usage: bench/cluster_bench.sh [build-dir] [points]   (default 20000000)
set -euo pipefail

# Internal: the stage tasks of one trevalon command line, two at a time.
# Runs in the directory of the inputs; intermediate files go to ./stages.
if [ "${1:-}" = "--two-process-stages" ]; then
  tool=$2 python=$3
  shift 3
  command=("$@" -codec_threads 1)
  rm -rf stages
  mkdir stages
  mapfile -t outputs < <("$tool" "${command[@]}" -stage_plan |
    "$python" -c 'import json, sys; print("\n".join(o or "" for o in json.load(sys.stdin)["outputs"]))')
  n=${#outputs[@]}
  [ "$n" -gt 0 ] || exit 1
  # Runs "$@ K" for every input K, two at a time; fails when any failed.
  two_at_a_time() {
    local k running=0 failed=0
    for k in $(seq 0 $((n - 1))); do
      if [ "$running" -ge 2 ]; then
        wait -n || failed=1
        running=$((running - 1))
      fi
      "$@" "$k" &
      running=$((running + 1))
    done
    while [ "$running" -gt 0 ]; do
      wait -n || failed=1
      running=$((running - 1))
    done
    return "$failed"
  }
  first() { "$tool" "${command[@]}" -stage_first_pass "$1" "stages/first_$1.trs"; }
  second() {
    "$tool" "${command[@]}" -stage_second_pass "$1" stages/decision.trs \
      -planned_output "${outputs[$1]}"
  }
  two_at_a_time first
  rasters=()
  for k in $(seq 0 $((n - 1))); do rasters+=("stages/first_$k.trs"); done
  "$tool" "${command[@]}" -stage_decide stages/decision.trs "${rasters[@]}"
  two_at_a_time second
  rm -rf stages
  exit 0
fi

build=${1:-build}
points=${2:-20000000}
repo=$(cd "$(dirname "$0")/.." && pwd)
self=$(realpath "$0")
python=/usr/bin/python3
tool=$(realpath "$build/tool/trevalon")
make_survey=$(realpath "$build/tools/make_survey")
ram=/dev/shm
[ -d "$ram" ] && [ -w "$ram" ] || ram=${TMPDIR:-/tmp}
work=$(mktemp -d "$ram/trevalon-cluster-bench-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
load() { cut -d' ' -f1-3 /proc/loadavg; }
# Fastest of three runs of a command in a directory, in seconds; after each
# run its outputs must be the reference outputs, byte for byte.
fastest() {
  local dir=$1 best="" t f
  shift
  for _ in 1 2 3; do
    rm -rf "$dir"/out/* "$dir"/stages
    ( cd "$dir" && /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" ) ||
      { cat "$work/err.txt" >&2; exit 1; }
    if [ "$(cd "$dir/out" && ls)" != "$(cd ref/out && ls)" ]; then
      echo "ERROR: $* in $dir wrote other files than the reference run" >&2
      exit 1
    fi
    for f in ref/out/*; do
      cmp -s "$f" "$dir/out/$(basename "$f")" ||
        { echo "ERROR: $* in $dir: $(basename "$f") differs from the reference run" >&2; exit 1; }
    done
    t=$(cat "$work/time.txt")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
faster() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

# An already running cluster: what a batch of runs sees.
port=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$python" -m distributed.cli.dask_scheduler --host 127.0.0.1 --port "$port" --no-dashboard \
  >scheduler.log 2>&1 &
pids+=($!)
"$python" -m distributed.cli.dask_worker "tcp://127.0.0.1:$port" --nworkers 2 --nthreads 1 \
  --no-dashboard >workers.log 2>&1 &
pids+=($!)
"$python" -c "
from distributed import Client
c = Client('tcp://127.0.0.1:$port', timeout='60s'); c.wait_for_workers(2, timeout=60)"

for ext in las vzk; do
  rm -rf ref one stages2 dist
  mkdir -p ref/out one/out stages2/out dist/out
  echo "making an 8-flightline survey of $points points in 8 $ext files in $work ..."
  "$make_survey" -o "ref/line.$ext" -lines 8 -points "$points" -format 1 -seed 8 -split
  for d in one stages2 dist; do cp ref/line_*."$ext" "$d/"; done
  # Outputs in their own folder: beside the inputs, a second run would take
  # them for inputs.
  command=(-i "line_*.$ext" -faf -odir out -odix _m)
  ( cd ref && "$tool" "${command[@]}" )
  l_one=$(load)
  t_one=$(fastest one "$tool" "${command[@]}" -cores 2)
  l_stages=$(load)
  t_stages=$(fastest stages2 bash "$self" --two-process-stages "$tool" "$python" "${command[@]}")
  if faster "$t_stages" "$t_one"; then
    base=$t_stages name="stages, 2 local processes"
  else
    base=$t_one name="one process -cores 2"
  fi
  # The driver's tasks run on one core each, as the README advises for VZK.
  l_local=$(load)
  t_local=$(fastest dist "$python" "$repo/cluster/trevalon_dask.py" --local-workers 2 \
    --trevalon "$tool" -- "${command[@]}" -codec_threads 1)
  l_running=$(load)
  t_running=$(fastest dist "$python" "$repo/cluster/trevalon_dask.py" \
    --scheduler "tcp://127.0.0.1:$port" --trevalon "$tool" -- "${command[@]}" -codec_threads 1)
  echo "$ext: one process -cores 2:          $t_one s  (load $l_one)"
  echo "$ext: stages, 2 local processes:     $t_stages s  (load $l_stages)"
  echo "$ext: baseline:                      $name"
  echo "$ext: driver, 2 local workers:       $t_local s  ratio $(ratio "$t_local" "$base")  (load $l_local)"
  echo "$ext: driver, running scheduler:     $t_running s  ratio $(ratio "$t_running" "$base")  (load $l_running)"
  echo "$ext: outputs of all 12 runs byte-identical to a plain trevalon run: yes"
done
