#!/usr/bin/env bash
# The Windows package's demo: the zip unpacked into a fresh Wine prefix with
# no build tree, on a display of its own (run under scripts/with-xvfb); the
# golden handset's reference picture, then the demo plan's first handset,
# against zv-sim on COM5. The operator answers the plug-in's own windows
# with the keyboard: Return (a real key press, XTEST) takes the focused
# first button, "是" or "成功". (The whole demo takes two minutes.)
#   zip_demo_test.sh REPO ZV_SIM
set -euo pipefail
repo=$1 sim=$2
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "no display (run under scripts/with-xvfb)"

ZV_PACKAGE_DIR=$tmp/pkg "$repo/scripts/package" win32 >/dev/null
version=$(sed -n 's/^project(Zentravolis VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
unzip -q "$tmp/pkg/zentravolis-$version-win32.zip" -d "$tmp/station"
dir=$tmp/station/zentravolis-$version-win32
examples=$dir/examples

(while true; do xdotool key Return 2>/dev/null || true; sleep 0.7; done) &
pids+=($!)

# plan profiles... -> the station's log; zv-sim serves the profiles in turn.
station() {
  local plan=$1 log=$2 simpid
  shift 2
  rm -f "$tmp/fixture"
  "$sim" --link "$tmp/fixture" "$@" >"$log.sim" 2>&1 &
  simpid=$!
  pids+=($simpid)
  for _ in $(seq 1 100); do [ -L "$tmp/fixture" ] && break; sleep 0.1; done
  [ -L "$tmp/fixture" ] || { cat "$log.sim"; fail "zv-sim did not come up"; }
  local status=0
  (cd "$dir" && ZV_WINEPREFIX=$tmp/prefix ZV_WINE_COM="5=$(readlink "$tmp/fixture")" \
     bash "$repo/scripts/wine-run" "$dir/zv-station.exe" run "$plan" -w "$tmp/work" \
     --operator window -n 1) >"$log" 2>&1 || status=$?
  kill "$simpid" 2>/dev/null || true
  wait "$simpid" 2>/dev/null || true
  [ $status = 0 ] || { cat "$log"; fail "$plan ended with $status"; }
}
station examples/windows/demo-reference.xml "$tmp/ref.log" "$examples/demo-golden.profile"
grep -q "handset GOLD000001: PASS" "$tmp/ref.log" || { cat "$tmp/ref.log"; fail "no reference picture"; }
station examples/windows/demo.xml "$tmp/demo.log" -r 1 "$examples/demo-pass.profile" \
  "$examples/demo-keypad.profile" "$examples/demo-camera.profile"
grep -q "handset ZV24050001: PASS" "$tmp/demo.log" || { cat "$tmp/demo.log"; fail "the demo's handset did not pass"; }
echo "ok: the Windows demo plan ran from the zip in a fresh Wine prefix, answered by key presses"
