#!/usr/bin/env bash
# Peak memory of counting and walking record sets of 1,000 and of 200,000
# rows, over a table and over a sorted SELECT: the figures stay flat because
# rows are stepped, never loaded (the sort itself is SQLite's, in its cache).
#   bench/db_memory.sh [BUILD_DIR]   (default build/, with libveltro_core.a)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$root/bench/out/db
mkdir -p "$out"
g++ -std=c++17 -O2 -I"$root/src" "$root/bench/db_memory_bench.cc" "$build/libveltro_core.a" \
    -lsqlite3 -lcrypt -ldl -lshp -o "$out/db_memory_bench"
for rows in 1000 200000; do
  mkdir -p "$out/r$rows"
  for source in table select; do
    for mode in count walk; do
      "$out/db_memory_bench" "$out/r$rows" "$rows" "$mode" "$source"
    done
  done
done
