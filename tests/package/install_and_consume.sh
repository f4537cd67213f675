#!/usr/bin/env bash
# install_and_consume.sh BUILD_DIR CONSUMER_SOURCE WORK_DIR
set -euo pipefail
build=$1
consumer=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "install"
for h in trevalon/las/io/lasreader_factory.hpp trevalon/las/core/lasheader.hpp; do
  [ -f "$prefix/include/$h" ] || fail "header $h not installed"
done

# Every include between the installed headers finds its file.
missing=$(cd "$prefix/include/trevalon" && grep -rho '^#include "[^"]*"' . | sort -u |
  sed 's/^#include "\(.*\)"$/\1/' | while read -r h; do [ -f "$h" ] || echo "$h"; done)
[ -z "$missing" ] || fail "installed headers include missing files: $missing"

# Every program is there and answers -h.
for p in trevalon trevalon_index trevalon_convert trevalon_tile trevalon_synth trevalon-dask; do
  [ -x "$prefix/bin/$p" ] || fail "program $p not installed"
  "$prefix/bin/$p" -h >"$work/$p.help" 2>&1 || fail "$p -h exited with $?"
  [ -s "$work/$p.help" ] || fail "$p -h printed nothing"
done

# The CMake package.
cmake -S "$consumer" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" || fail "configuring the consumer"
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; fail "building the consumer"; }

# The same survey as LAS and as VZK must read the same through it.
"$prefix/bin/trevalon_synth" -o "$work/s.las" -lines 2 -points 3000 -format 1
"$prefix/bin/trevalon_convert" -i "$work/s.las" -o "$work/s.vzk" || fail "converting to VZK"
las=$("$work/consumer/count_points" "$work/s.las")
vzk=$("$work/consumer/count_points" "$work/s.vzk")
echo "LAS: $las"
echo "VZK: $vzk"
read -r _ n _ h _ <<<"$las"
[ "$n" -gt 0 ] && [ "$n" = "$h" ] || fail "read $n points of a header's $h"
[ "$las" = "$vzk" ] || fail "LAS and VZK read differently"

# The pkg-config file gives the same program.
flags=$(PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name trevalon.pc)") pkg-config --cflags --libs trevalon) \
  || fail "pkg-config"
# shellcheck disable=SC2086
${CXX:-c++} -std=c++17 -o "$work/count_points_pc" "$consumer/count_points.cpp" $flags \
  || fail "building with the pkg-config flags"
[ "$("$work/count_points_pc" "$work/s.vzk")" = "$vzk" ] || fail "the pkg-config build reads differently"
# The Python module, where the build made one, reads the same from its
# installed place.
if compgen -G "$build/python/trevalon/_trevalon*.so" >/dev/null; then
  site=$prefix/lib/python3/dist-packages
  python=$(PYTHONPATH=$site /usr/bin/python3 -c '
import sys, trevalon
assert trevalon.__file__.startswith(sys.argv[1]), trevalon.__file__
p, h = trevalon.read(sys.argv[2])
print(len(p), h["point_count"], int(p["X"].sum()), int(p["Y"].sum()), int(p["Z"].sum()))
' "$site" "$work/s.vzk") || fail "the installed Python module"
  read -r _ n _ h _ sx sy sz <<<"$vzk"
  [ "$python" = "$n $h $sx $sy $sz" ] || fail "the Python module reads '$python', the library '$vzk'"
fi
echo "package OK"
