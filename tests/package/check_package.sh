#!/usr/bin/env bash
# Builds the Debian package of BUILD_DIR, extracts it into a scratch root,
# checks its files, and runs the installed programs there: veltro --version,
# and veltro-serve answering a query on a database made here.
#   check_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build="$2"
work="$(mktemp -d)"
server=""
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL $*" >&2; exit 1; }

deb="$("$source_dir/packaging/build-deb" "$build" "$work")"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[[ "$(basename "$deb")" == "veltro_${version}-1_$(dpkg --print-architecture).deb" ]] ||
  fail "package name $deb"
[[ "$(dpkg-deb -f "$deb" Package Version)" == $'Package: veltro\nVersion: '"$version-1" ]] ||
  fail "control: $(dpkg-deb -f "$deb")"
dpkg-deb -f "$deb" Depends | grep -q libcrypt1 || fail "Depends: $(dpkg-deb -f "$deb" Depends)"
# A gateway linked whole still loads the system's shared glibc with libcurl and
# libpq: the package must hold to the glibc release it was built with.
if ! objdump -p "$build/veltro" | grep -q NEEDED; then
  glibc="$(dpkg-query -W -f='${Version}' libc6 | sed 's/-.*//')"
  dpkg-deb -f "$deb" Depends | grep -qF "libc6 (>= $glibc), libc6 (<< " ||
    fail "Depends of a gateway linked whole: $(dpkg-deb -f "$deb" Depends)"
fi
[[ "$(dpkg-deb -I "$deb" conffiles)" == /etc/veltro/veltro.ini ]] || fail "conffiles"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/veltro usr/bin/veltro-admin usr/bin/veltro-cgi usr/bin/veltro-serve \
    usr/share/doc/veltro/README.md usr/share/doc/veltro/ARCHITECTURE.md \
    usr/share/doc/veltro/examples/README.md \
    usr/share/man/man1/veltro.1.gz usr/share/man/man1/veltro-admin.1.gz \
    usr/share/man/man1/veltro-cgi.1.gz usr/share/man/man1/veltro-serve.1.gz \
    usr/lib/systemd/system/veltro-serve.service etc/veltro/veltro.ini; do
  [[ -f "$root/$file" ]] || fail "not in the package: /$file"
done
if command -v man >/dev/null; then
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    [[ -z "$warnings" ]] || fail "$(basename "$page"): $warnings"
  done
fi
grep -q '^ExecStart=/usr/bin/veltro-serve ' "$root/usr/lib/systemd/system/veltro-serve.service" ||
  fail "the unit does not start /usr/bin/veltro-serve"
units=(veltro-serve.service)
if [[ -x "$build/veltro-fcgi" ]]; then
  for file in usr/bin/veltro-fcgi usr/share/man/man1/veltro-fcgi.1.gz \
      usr/lib/systemd/system/veltro-fcgi.service usr/lib/systemd/system/veltro-fcgi.socket; do
    [[ -f "$root/$file" ]] || fail "not in the package: /$file"
  done
  units+=(veltro-fcgi.service veltro-fcgi.socket)
fi
# Every program a unit starts is one the package installs.
for unit in "${units[@]}"; do
  for program in $(sed -n 's/^Exec[A-Za-z]*=\([^ ]*\).*/\1/p' "$root/usr/lib/systemd/system/$unit"); do
    [[ -x "$root$program" ]] || fail "$unit starts $program, which the package does not install"
  done
done
if command -v systemd-analyze >/dev/null; then
  # The units they need (sysinit.target and the like) as the host has them,
  # beside the package's, so that any word of systemd's is a fault of ours.
  targets="$work/targets"
  mkdir -p "$targets/usr/lib/systemd/system"
  cp -a "$root/." "$targets/"
  find /usr/lib/systemd/system -maxdepth 1 \( -name '*.target' -o -name '*.slice' \) \
    -exec cp -a -t "$targets/usr/lib/systemd/system" {} +
  for unit in "${units[@]}"; do
    systemd-analyze verify --root="$targets" "$targets/usr/lib/systemd/system/$unit" \
      >"$work/verify.log" 2>&1 || fail "$unit: $(cat "$work/verify.log")"
    [[ ! -s "$work/verify.log" ]] || fail "$unit: $(cat "$work/verify.log")"
  done
  rm -rf "$targets"
fi

[[ "$("$root/usr/bin/veltro" --version)" == "veltro $version" ]] || fail "veltro --version"

# A database of this test's own, served by the installed programs with the
# settings file where the package puts it.
data="$work/data"
mkdir -p "$data/notes" "$work/site" "$work/requests"
printf 'DBName=Notes\r\nStatus=Online\r\nPublicAccess=1\r\nTabularReportAllowed=1\r\n' \
  > "$data/notes/notes.ini"
sqlite3 "$data/notes/notes.MDB" \
  "CREATE TABLE Notes (ID INTEGER PRIMARY KEY, Body TEXT); INSERT INTO Notes VALUES (1, 'packaged');"
printf 'VELTRONAME=/cgi-bin/veltro\r\nDBDATAROOT=%s/\r\n' "$data" > "$root/etc/veltro/veltro.ini"
echo '<P>site</P>' > "$work/site/index.html"
TMPDIR="$work/requests" "$root/usr/bin/veltro-serve" --site "$work/site" --port 0 \
  > "$work/serve.out" 2> "$work/serve.log" &
server=$!
port=""
for _ in $(seq 100); do
  port="$(grep -o '127\.0\.0\.1:[0-9]*' "$work/serve.out" "$work/serve.log" | head -1 | sed 's/.*://')" || true
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || fail "veltro-serve did not say its port: $(cat "$work/serve.log")"
page="$(curl -sS --max-time 10 -H "Origin: http://127.0.0.1:$port" \
  --data 'ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=notes&DBACTION=Query&FIELDS0=ID,+Body&FROM0=Notes' \
  "http://127.0.0.1:$port/cgi-bin/veltro")"
grep -q '<TD ALIGN=CENTER>packaged</TD>' <<<"$page" || fail "the installed gateway's page: $page"
echo "package $(basename "$deb") checked"
