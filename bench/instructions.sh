#!/usr/bin/env bash
# Instructions per point of two builds of the tool, LAS -> LAS and
# VZK -> VZK on one synthetic 8-flightline survey, counted by callgrind
# (all threads), old and new in turns. Counts do not depend on the load of
# a shared machine, where times do; the outputs of both builds are compared.
# Usage: [POINTS=1000000] bench/instructions.sh OLD_TREVALON NEW_TREVALON [build-dir] [work-dir]
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
build=${3:-build}
points=${POINTS:-1000000}
make_survey=$(realpath "$build/tools/make_survey")
las_copy=$(realpath "$build/tools/las_copy")
command -v valgrind >/dev/null || { echo "ERROR: valgrind is needed" >&2; exit 1; }
if [ -n "${4:-}" ]; then
  work=$4
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/trevalon-instr-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
[ -e s.las ] || "$make_survey" -o s.las -lines 8 -points "$points" -format 1 -seed 4
[ -e s.vzk ] || "$las_copy" s.las s.vzk -passes 1

# Instructions of one run, all threads.
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected/ { gsub(",", "", $4); print $4 }'
}

printf '%-12s %14s %14s %10s %8s\n' "path" "old per point" "new per point" "new/old" "same"
for kind in las vzk; do
  a=$(count "$old" -i s.$kind -o old_out.$kind)
  b=$(count "$new" -i s.$kind -o new_out.$kind)
  same=no
  cmp -s old_out.$kind new_out.$kind && same=yes
  awk -v k="$kind" -v a="$a" -v b="$b" -v n="$points" -v s="$same" 'BEGIN {
    printf "%-12s %14.1f %14.1f %10.3f %8s\n", toupper(k) " -> " toupper(k), a / n, b / n, b / a, s }'
done
