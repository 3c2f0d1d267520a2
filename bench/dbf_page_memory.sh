#!/usr/bin/env bash
# Peak memory of a page of 10 records from a FoxPro table of 1,000 and of
# 1,000,000 records, read straight through the table reader and through the
# real gateway: the figures stay flat when tables are streamed.
#   bench/dbf_page_memory.sh [BUILD_DIR]   (default build/: libveltro_core.a, veltro)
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

# The same page through the gateway: a report of records 11 to 20, run by the
# real binary on a data file; its peak memory as the parent sees it.
if [[ -x "$build/veltro" ]]; then
  for records in 1000 1000000; do
    site=$out/site$records
    rm -rf "$site"
    mkdir -p "$site/bin" "$site/data/big/rpts" "$site/run"
    cp "$build/veltro" "$site/bin/veltro"
    printf 'VELTRONAME=/cgi-bin/veltro\r\nDBDATAROOT=%s/data/\r\n' "$site" >"$site/bin/veltro.ini"
    printf 'DBName=Big\r\nStatus=Online\r\nPublicAccess=1\r\n' >"$site/data/big/big.ini"
    ln "$out/t$records/big.dbf" "$site/data/big/big.dbf"
    printf '%s\n' '<REPORTHEADER>' '<HTML><BODY>' '</REPORTHEADER>' \
      '<GROUPHEADER NAME="ID">' '</GROUPHEADER>' '<RECORDHEADER>' '</RECORDHEADER>' \
      '<RECORD>' '<CurrentRecordNumber>/<TotalRecordNumber> <FIELD NAME="NAME">' '</RECORD>' \
      '<RECORDFOOTER>' '</RECORDFOOTER>' '<GROUPFOOTER>' '</GROUPFOOTER>' \
      '<REPORTFOOTER>' '</BODY></HTML>' '</REPORTFOOTER>' >"$site/data/big/rpts/page.rpt"
    printf '%s\r\n' '[CGI]' 'Request Method=POST' '' '[System]' "Output File=$site/run/out" '' \
      '[Form Literal]' 'ACTION=SubmitExternalQuery' 'DBPATH=' 'DBTYPE=FoxPro 2.6' \
      'DBNAME=big' 'DBACTION=Query' 'FIELDS0=ID, NAME' 'FROM0=big' 'REPORTNAME=page' \
      'STARTREC=11' 'MAXREC=20' >"$site/run/request.ini"
    /usr/bin/python3 - "$site" "$records" <<'PY'
import resource, subprocess, sys, time
site, records = sys.argv[1], int(sys.argv[2])
start = time.monotonic()
subprocess.run([site + '/bin/veltro', site + '/run/request.ini'], check=True)
seconds = time.monotonic() - start
rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
rows = open(site + '/run/out', 'rb').read().count(b' customer number ')
print(f"veltro {records:9d} records  {rows:2d} rows  {seconds:7.3f} s  peak RSS {rss:6d} KiB")
PY
  done
fi
