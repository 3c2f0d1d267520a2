#!/usr/bin/env bash
# Time and peak memory of one report page of 10 records from results of
# 1,000, 100,000 and 1,000,000 rows, at the first, a middle and the last page,
# with a small and a 100 KB RECORD section. Time follows the rows passed and
# the page's own size; memory stays flat.
#   bench/report_page.sh [BUILD_DIR]   (default build/, with libveltro_core.a)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$root/bench/out/report
mkdir -p "$out"
g++ -std=c++17 -O2 -I"$root/src" "$root/bench/report_page_bench.cc" "$build/libveltro_core.a" \
    -lsqlite3 -lcrypt -ldl -lshp -o "$out/report_page_bench"
for records in 1000 100000 1000000; do
  mkdir -p "$out/r$records"
  for start in 1 $((records / 2 + 1)) $((records - 9)); do
    "$out/report_page_bench" "$out/r$records" "$records" "$start" 100
  done
  "$out/report_page_bench" "$out/r$records" "$records" $((records / 2 + 1)) 100000
done
