#!/usr/bin/env bash
# The Linux package: made by scripts/package, installed with dpkg -i into a
# private root (so that the test machine's /usr stays as it is), the demo
# plan run from the installed examples by the installed station, its
# installed plug-in and no build tree, then removed, leaving nothing.
#   deb_test.sh REPO
set -euo pipefail
repo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

ZV_PACKAGE_DIR=$tmp/pkg "$repo/scripts/package" deb
version=$(sed -n 's/^project(Zentravolis VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
deb=$tmp/pkg/zentravolis_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libpq5 libsqlite3-0 libpugixml1v5 libgtk-3-0; do
  [[ $depends == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done

root=$tmp/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/updates" "$admin/info"
: >"$admin/status"
# The private root knows no other package: what it depends on is the test
# machine's, which the run below uses.
dpkg=(dpkg --instdir="$root" --admindir="$admin" --force-script-chrootless --force-depends)
"${dpkg[@]}" -i "$deb" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "dpkg -i failed"; }

station=$root/usr/bin/zv-station
examples=$root/usr/share/zentravolis/examples
for f in "$station" "$root/usr/bin/zv-sim" "$root/usr/bin/zv-report" "$examples/demo.xml" \
         "$root/usr/lib/zentravolis/libZentravolis.so" "$root/usr/lib/zentravolis/libZentravolisGtk.so"; do
  [ -e "$f" ] || fail "$f was not installed"
done
# The golden handset's reference picture, then the demo's first handset
# (the whole demo takes two minutes on the real clock).
work=$tmp/work
"$station" run "$examples/demo-reference.xml" -w "$work" >"$tmp/ref.log" 2>&1 ||
  { cat "$tmp/ref.log"; fail "the reference run failed"; }
"$station" run "$examples/demo.xml" -w "$work" -n 1 >"$tmp/demo.log" 2>&1 ||
  { cat "$tmp/demo.log"; fail "the demo run failed"; }
grep -q "plug-in $root/usr/lib/zentravolis/libZentravolis.so" "$tmp/demo.log" ||
  { cat "$tmp/demo.log"; fail "the station did not load the installed plug-in"; }
grep -q "handset ZV24050001: PASS" "$tmp/demo.log" || { cat "$tmp/demo.log"; fail "the demo's handset did not pass"; }
"$root/usr/bin/zv-report" "$work/results.db" -o "$tmp/report.html" >/dev/null ||
  fail "zv-report failed on the demo's results"

"${dpkg[@]}" -r zentravolis >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log"; fail "dpkg -r failed"; }
# Every file the package brought is gone. What is left is what the plug-in
# itself writes beside the station's program (its device-id and picture
# folders), which is the station's, not the package's.
while read -r f; do
  [ ! -e "$root/$f" ] || fail "$f is left after removal"
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$')
left=$(find "$root" -path "$admin" -prune -o -type f -print | grep -v -E "^$root/usr/bin/(MmiDeviceId|Image)/" || true)
[ -z "$left" ] || fail "files left after removal: $left"
echo "ok: $(basename "$deb") ($(stat -c %s "$deb") bytes) installed, ran the demo, removed cleanly"
