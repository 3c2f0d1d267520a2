#!/usr/bin/env bash
# Peak memory of a page of 10 records from a FoxPro table of 1,000 and of
# 1,000,000 records: the figures stay flat when tables are streamed.
#   bench/dbf_page_memory.sh [BUILD_DIR]   (default build/, with libveltro_core.a)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$root/bench/out/dbf
mkdir -p "$out"
g++ -std=c++17 -O2 -I"$root/src" "$root/bench/dbf_page_bench.cc" "$build/libveltro_core.a" \
    -lsqlite3 -lcrypt -ldl -lshp -o "$out/dbf_page_bench"
for records in 1000 1000000; do
  mkdir -p "$out/t$records"
  for mode in first last where; do
    "$out/dbf_page_bench" "$out/t$records" "$records" "$mode"
  done
done
ls -l "$out/t1000000/big.dbf" | awk '{print "table file: " $5 " bytes"}'
