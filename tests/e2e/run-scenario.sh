#!/usr/bin/env bash
# CTest's launcher of e2e_tests.exe (the target's emulator, tests/CMakeLists.txt).
#   run-scenario.sh --prepare BUILD   make the prefix every scenario copies, once per Wine version
#   run-scenario.sh EXE ARGS...       run EXE with ARGS
# The listing of the cases and every case of a suite not named *OnDisplay run under Wine as any
# suite's cases do. A scenario (a case of a suite named *OnDisplay, --gtest_filter=Suite.Case)
# runs in BUILD/e2e/<Case>/:
#   - a fresh copy of the prepared prefix (BUILD/e2e/prefix: wineboot -i, Windows 10 and user
#     folders of its own, not links to the host's home): its registry and user files copied, the
#     system's DLLs (system32, winsxs) linked, since nothing writes them, with a Wine server of its
#     own;
#   - a display of its own (Xvfb, 1024 x 768), so that no other test's window covers what the
#     scenario photographs;
#   - the registry settings of scenario-registry.txt for the case, imported with `wine reg import`;
#   - EXE inside Wine's virtual desktop (explorer /desktop=zorbe2e,1024x768), where Wine draws the
#     frames and close boxes and handles activation itself; the case starts the installer there.
# Its pictures, dumps and logs stay in that folder; the prefix copy goes when the case passed, and a
# failed case names its pictures and prints its last dump.
# The whole scenario is bounded well inside CTest's time-out, and whatever it started ends with it.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
DESKTOP=zorbe2e,1024x768
SCREEN=1024x768x24
SCENARIO_SECONDS=95   # the case inside the desktop; CTest gives the whole entry 120
SAFETY_SECONDS=150    # the server and the display end by themselves after this, whatever happened

# Every 64-bit program here, ours and Wine's own, is based at 0x140000000, so a crash address means
# something only against the binary of the process that crashed. To see which it was, drop
# winedbg.exe=d below and set the scenario prefix's AeDebug Debugger to `winedbg --auto %ld %ld`
# (with HKCU\Software\Wine\WineDbg ShowCrashDialog=0): the backtrace names the process.
wine_env() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
  export LANG=C.UTF-8
  export WINEARCH=win64
}

# BUILD/e2e/prefix, made under a lock by whichever run needs it first.
prepare() {
  local build=$1 e2e=$1/e2e stamp
  local template=$e2e/prefix
  mkdir -p "$e2e"
  exec 9>"$e2e/prefix.lock"
  flock 9
  stamp="$(wine --version 2>/dev/null), own user folders"
  if [ -f "$template/.zorb-e2e-ready" ] && [ "$(cat "$template/.zorb-e2e-ready")" = "$stamp" ]; then
    exec 9>&-
    return 0
  fi
  rm -rf "$template" "$template.new"
  wine_env
  (
    export WINEPREFIX=$template.new
    unset DISPLAY
    wineboot -i && wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f && wineserver -w
  ) >"$e2e/prefix.log" 2>&1 </dev/null || { echo "the scenario prefix could not be made; see $e2e/prefix.log" >&2; return 1; }
  # Folders of its own, not links to the host's home: see the script.
  bash "$HERE/../../tools/own-user-folders.sh" "$template.new" ||
    { echo "the scenario prefix's user folders could not be made" >&2; return 1; }
  rm -f "$template.new/wineserver"
  echo "$stamp" >"$template.new/.zorb-e2e-ready"
  mv "$template.new" "$template"
  exec 9>&-
}

XVFB_PID=
SERVER_STARTED=
WATCHDOG_PID=
cleanup() {
  [ -n "$SERVER_STARTED" ] && wineserver -k >/dev/null 2>&1
  [ -n "$WATCHDOG_PID" ] && kill "$WATCHDOG_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  SERVER_STARTED= WATCHDOG_PID= XVFB_PID=
  return 0
}

start_display() {
  local number_file=$1/xvfb.display
  : >"$number_file"
  timeout -k 5 "$SAFETY_SECONDS" Xvfb -displayfd 3 -screen 0 "$SCREEN" -nolisten tcp 3>"$number_file" \
    >"$1/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local tries=0
  until [ -s "$number_file" ]; do
    if ! kill -0 "$XVFB_PID" 2>/dev/null || [ $tries -ge 100 ]; then
      echo "Xvfb did not start; see $1/xvfb.log" >&2
      return 1
    fi
    sleep 0.1
    tries=$((tries + 1))
  done
  export DISPLAY=":$(tr -d '[:space:]' <"$number_file")"
}

# The prefix's own server, persistent while the scenario runs. Started without -f it returns once
# it serves, so the first Wine process finds it and starts no server of its own. A watchdog ends
# it (and with it every Wine process of the prefix) should this script itself be killed.
start_server() {
  wineserver -p >"$1/wineserver.log" 2>&1 </dev/null || { echo "the scenario's Wine server did not start" >&2; return 1; }
  SERVER_STARTED=1
  (sleep "$SAFETY_SECONDS"; wineserver -k) >/dev/null 2>&1 </dev/null &
  WATCHDOG_PID=$!
}

# The lines of scenario-registry.txt for SCENARIO (and for every case: "*"), imported by one `wine
# reg import` of a file written from them: every Wine process started under load takes seconds.
apply_registry() {
  local scenario=$1 log=$2 name key value type data file=$3/scenario.reg
  echo "REGEDIT4" >"$file"
  while IFS='|' read -r name key value type data; do
    case "$name" in ''|'#'*) continue ;; esac
    [ "$name" = "*" ] || [ "$name" = "$scenario" ] || continue
    echo "reg add $key /v $value /t $type /d $data" >>"$log"
    case "$key" in HKCU\\*) key=HKEY_CURRENT_USER${key#HKCU} ;; HKLM\\*) key=HKEY_LOCAL_MACHINE${key#HKLM} ;; esac
    case "$type" in
      REG_DWORD) data=$(printf 'dword:%08x' "$data") ;;
      REG_SZ) data=\"$(printf '%s' "$data" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')\" ;;
      *) echo "scenario-registry.txt: $type is not a type the scenarios set (REG_DWORD, REG_SZ)" >&2; return 1 ;;
    esac
    printf '\n[%s]\n"%s"=%s\n' "$key" "$value" "$data" >>"$file"
  done <"$HERE/scenario-registry.txt"
  [ -s "$log" ] || return 0
  wine reg import "Z:${file//\//\\}" >>"$log" 2>&1 </dev/null ||
    { echo "wine reg import of $file failed" >&2; return 1; }
}

# 0 when the results hold at least one case and none failed.
results_pass() {
  python3 - "$1" <<'EOF'
import sys, xml.etree.ElementTree as tree
try:
    root = tree.parse(sys.argv[1]).getroot()
except (OSError, tree.ParseError) as e:
    print("no results from the scenario: %s" % e)
    sys.exit(1)
count = lambda name: int(root.get(name, "0"))
sys.exit(0 if count("tests") > 0 and count("failures") == 0 and count("errors") == 0 else 1)
EOF
}

# After a failure: the pictures the scenario left, and its last dump (the newest, cut to 64 KiB).
report_failure() {
  local dir=$1 last
  ls "$dir"/*.png >/dev/null 2>&1 && echo "its pictures: $(cd "$dir" && ls -1 -- *.png | tr '\n' ' ')" >&2
  last=$(ls -1t -- "$dir"/*.json 2>/dev/null | head -n 1)
  [ -n "$last" ] || return 0
  echo "its last dump, $last:" >&2
  head -c 65536 -- "$last" >&2
  echo >&2
}

run_scenario() {
  local exe=$1 filter="" arg
  for arg in "${@:2}"; do
    case "$arg" in --gtest_filter=*) filter=${arg#--gtest_filter=} ;; esac
  done
  local scenario=${filter#*.} build
  build=$(cd "$(dirname "$exe")/.." && pwd)
  local dir=$build/e2e/$scenario
  prepare "$build" || return 1
  rm -rf "$dir" && mkdir -p "$dir"
  bash "$HERE/../../tools/copy-prefix.sh" "$build/e2e/prefix" "$dir/prefix" ||
    { echo "the prefix could not be copied" >&2; return 1; }
  wine_env
  export WINEPREFIX=$dir/prefix
  trap cleanup EXIT
  start_display "$dir" || return 1
  start_server "$dir" || return 1
  # Wine's services start with the first process and keep its output, which must not be CTest's:
  # the registry's first line, or a process of its own when the scenario has none.
  : >"$dir/wine.log"
  apply_registry "$scenario" "$dir/wine.log" "$dir" || return 1
  [ -s "$dir/wine.log" ] || wine cmd.exe /c exit >>"$dir/wine.log" 2>&1 </dev/null
  local results=$dir/results.xml
  timeout -k 5 "$SCENARIO_SECONDS" wine explorer "/desktop=$DESKTOP" "$exe" "${@:2}" \
    "--gtest_output=xml:Z:${results//\//\\}" </dev/null
  local status=$?
  [ $status -eq 124 ] && echo "the scenario did not end within $SCENARIO_SECONDS s" >&2
  if results_pass "$results"; then
    cleanup
    rm -rf "$dir/prefix"
    return 0
  fi
  echo "the scenario failed; what it left is in $dir" >&2
  report_failure "$dir"
  return 1
}

main() {
  if [ "${1:-}" = "--prepare" ]; then
    prepare "$2"
    return
  fi
  local arg filter=""
  for arg in "$@"; do
    case "$arg" in
      --gtest_list_tests) exec wine "$@" ;;
      --gtest_filter=*) filter=${arg#--gtest_filter=} ;;
    esac
  done
  case "$filter" in
    *OnDisplay.*) run_scenario "$@" ;;
    *) exec wine "$@" ;;
  esac
}

main "$@"
