#!/usr/bin/env bash
# The cluster driver's overhead: an 8-flightline survey split into 8 files
# (LAS, then VZK), files as flightlines, through cluster/trevalon_dask.py with 2 local workers
# against one trevalon run with -cores 2 on the same files. Prints the
# seconds of each (the fastest of three), the ratio, and whether the outputs
# are the same bytes. The driver's time includes starting its local cluster;
# the time with an already running scheduler and 2 workers is printed too.
# Usage: bench/cluster_bench.sh [build-dir] [points]   (default 20000000)
set -euo pipefail
build=${1:-build}
points=${2:-20000000}
repo=$(cd "$(dirname "$0")/.." && pwd)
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
# Fastest of three runs of a command in a directory, in seconds.
fastest() {
  local dir=$1 best="" t
  shift
  for _ in 1 2 3; do
    rm -f "$dir"/out/*
    ( cd "$dir" && /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" ) ||
      { cat "$work/err.txt" >&2; exit 1; }
    t=$(cat "$work/time.txt")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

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
  rm -rf one dist
  mkdir -p one/out dist/out
  echo "making an 8-flightline survey of $points points in 8 $ext files in $work ..."
  "$make_survey" -o "one/line.$ext" -lines 8 -points "$points" -format 1 -seed 8 -split
  cp one/line_*."$ext" dist/
  # Outputs in their own folder: beside the inputs, a second run would take
  # them for inputs.
  command=(-i "line_*.$ext" -faf -odir out -odix _m -cores 2)
  t_one=$(fastest one "$tool" "${command[@]}")
  t_local=$(fastest dist "$python" "$repo/cluster/trevalon_dask.py" --local-workers 2 \
    --trevalon "$tool" -- "${command[@]}")
  t_running=$(fastest dist "$python" "$repo/cluster/trevalon_dask.py" \
    --scheduler "tcp://127.0.0.1:$port" --trevalon "$tool" -- "${command[@]}")
  same=yes
  for f in one/out/*; do
    cmp -s "$f" "dist/out/$(basename "$f")" || same=no
  done
  echo "$ext: trevalon -cores 2:            $t_one s"
  echo "$ext: driver, 2 local workers:      $t_local s  ratio $(ratio "$t_local" "$t_one")"
  echo "$ext: driver, running scheduler:    $t_running s  ratio $(ratio "$t_running" "$t_one")"
  echo "$ext: outputs byte-identical:       $same"
done
