#!/usr/bin/env bash
# The Windows package: made by scripts/package, unpacked into a folder of
# its own and run in a fresh Wine prefix, with no build tree in reach, as a
# line engineer would copy it to a station: zv-station.exe runs the
# Windows demo plan's short form against zv-sim (the fixture, on the Linux
# side) on COM5, and without libpq.dll still tests and stores.
#   zip_test.sh REPO ZV_SIM
set -euo pipefail
repo=$1 sim=$2
tmp=$(mktemp -d)
simpid=
cleanup() {
  [ -z "$simpid" ] || kill "$simpid" 2>/dev/null || true
  WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

ZV_PACKAGE_DIR=$tmp/pkg "$repo/scripts/package" win32
version=$(sed -n 's/^project(Zentravolis VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
zip=$tmp/pkg/zentravolis-$version-win32.zip
[ -f "$zip" ] || fail "no $zip"
mkdir -p "$tmp/station"
unzip -q "$zip" -d "$tmp/station"
dir=$tmp/station/zentravolis-$version-win32
for f in Zentravolis.dll Plenkor.dll libpq.dll zv-station.exe INSTALL.txt examples/windows/demo.xml \
         licences/libpq.txt licences/sqlite.txt licences/pugixml.txt; do
  [ -f "$dir/$f" ] || fail "$f is not in the zip"
done
bash "$repo/scripts/check-win-dll" "$dir/Zentravolis.dll" >/dev/null || fail "check-win-dll refuses the shipped DLL"

"$sim" --link "$tmp/fixture" "$dir/examples/demo-pass.profile" >"$tmp/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 1 100); do [ -L "$tmp/fixture" ] && break; sleep 0.1; done
[ -L "$tmp/fixture" ] || { cat "$tmp/sim.log"; fail "zv-sim did not come up"; }

# A fresh prefix: the station's folder is all there is.
run() { # wine-run of the station in the fresh prefix, COM5 on zv-sim
  ZV_WINEPREFIX=$tmp/prefix ZV_WINE_COM="5=$(readlink "$tmp/fixture")" \
    bash "$repo/scripts/wine-run" "$dir/zv-station.exe" "$@"
}
(cd "$dir" && run run examples/windows/short.xml -w "$tmp/work") >"$tmp/run.log" 2>&1 ||
  { cat "$tmp/run.log"; fail "the short plan failed"; }
grep -q "handset ZV24050001: PASS" "$tmp/run.log" || { cat "$tmp/run.log"; fail "the handset did not pass"; }
[ -s "$tmp/work/results.db" ] || fail "no results file"

# The same folder without libpq.dll: still a station, only --line-db refused.
rm "$dir/libpq.dll"
(cd "$dir" && run run examples/windows/short.xml -w "$tmp/work2") >"$tmp/run2.log" 2>&1 ||
  { cat "$tmp/run2.log"; fail "without libpq.dll the short plan failed"; }
status=0
(cd "$dir" && run run examples/windows/short.xml -w "$tmp/work3" --line-db "host=127.0.0.1 port=1") \
  >"$tmp/run3.log" 2>&1 || status=$?
[ $status = 3 ] || { cat "$tmp/run3.log"; fail "--line-db without libpq.dll gave $status, not 3"; }
grep -q "libpq.dll is not beside Plenkor.dll" "$tmp/run3.log" || { cat "$tmp/run3.log"; fail "no reason given"; }
echo "ok: $(basename "$zip") ($(stat -c %s "$zip") bytes) ran in a fresh Wine prefix"
