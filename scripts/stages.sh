# Stages that run side by side, for scripts/build and scripts/test (sourced).
# Each stage's output goes to $stage_logs/NAME.log, so that stages never
# interleave; its time and exit status are kept for the summary.
#
#   stage_run NAME COMMAND...   starts COMMAND in the background
#   stage_wait                  waits for any one stage; sets stage_done to its name
#   stage_ok NAME...            true when every NAME has finished with status 0
#   stage_summary               the failed stages' logs, then each stage's time and status

stage_logs=${stage_logs:?set stage_logs to the folder of the stage logs}
mkdir -p "$stage_logs"
declare -A stage_name_of=() stage_began=() stage_status=() stage_secs=()
stage_order=()
stage_done=""
stage_t0=${EPOCHREALTIME/./}

stage_now() { # microseconds since the first stage's script began -> "12.3"
  local us=$(( ${EPOCHREALTIME/./} - ${1:-$stage_t0} ))
  printf '%d.%d' $((us / 1000000)) $((us / 100000 % 10))
}

stage_run() {
  local name=$1
  shift
  stage_order+=("$name")
  stage_began[$name]=${EPOCHREALTIME/./}
  "$@" >"$stage_logs/$name.log" 2>&1 </dev/null &
  stage_name_of[$!]=$name
  echo "[$(stage_now) s] $name: started"
}

stage_wait() {
  local pid="" rc=0
  wait -n -p pid || rc=$?
  [ -n "$pid" ] || { stage_done=""; return 1; }
  stage_done=${stage_name_of[$pid]}
  unset "stage_name_of[$pid]"
  stage_status[$stage_done]=$rc
  stage_secs[$stage_done]=$(stage_now "${stage_began[$stage_done]}")
  local verdict=ok
  [ "$rc" = 0 ] || verdict="FAILED (status $rc, log $stage_logs/$stage_done.log)"
  echo "[$(stage_now) s] $stage_done: $verdict after ${stage_secs[$stage_done]} s"
}

stage_running() { [ ${#stage_name_of[@]} -gt 0 ]; }

stage_ok() {
  local n
  for n in "$@"; do [ "${stage_status[$n]:-x}" = 0 ] || return 1; done
}

stage_summary() {
  local n failed=0
  for n in "${stage_order[@]}"; do
    [ "${stage_status[$n]}" = 0 ] && continue
    failed=1
    echo
    echo "======== $n FAILED (status ${stage_status[$n]}): its log, $stage_logs/$n.log"
    cat "$stage_logs/$n.log"
  done
  echo
  echo "======== stages (seconds, side by side)"
  for n in "${stage_order[@]}"; do
    local verdict=ok
    [ "${stage_status[$n]}" = 0 ] || verdict=FAILED
    printf '%-22s %7s s  %s\n' "$n" "${stage_secs[$n]}" "$verdict"
  done
  return $failed
}
