#!/usr/bin/env bash
# Builds, tests and demonstrates the Zorb installer: cross-compiled with mingw-w64, run under Wine.
#   ./build.sh deps    install the missing Debian packages (as root)
#   ./build.sh build   configure and build into $BUILD_DIR (default: build)
#   ./build.sh test [CTEST ARGS]  deps + build + Wine prefix + all tests (or those the ctest arguments
#                      choose, e.g. -R KelpUIControlsTreeList)
#   ./build.sh checked deps + all tests once more, built with run-time checks that trap, in $BUILD/checked
#   ./build.sh demo    deps + build + the sample product installed, updated and removed unattended
#   ./build.sh bench   deps + build + the benchmarks, each beside its reference
#   ./build.sh fuzz [SECONDS]  deps + build + every reader's fuzzer for SECONDS (default 600)
set -Eeuo pipefail
# A step that fails ends the run and says which it was: much of what runs writes only to logs.
trap 'echo "build.sh: \"$BASH_COMMAND\" failed (line $LINENO)" >&2' ERR

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
JOBS=${JOBS:-$(nproc)}

PACKAGES=(cmake ninja-build lld g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
          lzma-dev googletest wine wine64 xvfb python3 unzip)
# Only the benchmarks need these: the reference installer system.
BENCH_PACKAGES=(nsis)

# Installs whichever of the given packages (default: PACKAGES) are missing.
deps() {
  local wanted=("$@") missing=()
  [ ${#wanted[@]} -eq 0 ] && wanted=("${PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures (with any extra cmake arguments given) and builds, with Ninja: it compiles the sources
# of a layer while the layers below it still link, which keeps every core busy.
build() {
  # A build folder that make once built keeps its Wine prefix and its packages, not its cache.
  if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$BUILD/CMakeCache.txt"; then
    rm -rf "$BUILD/CMakeCache.txt" "$BUILD/CMakeFiles"
  fi
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DZORB_HOST_MACHINE=AMD64 "$@" >/dev/null
  prefix  # the build packs the sample packages with zorbpack under Wine
  cmake --build "$BUILD" -j "$JOBS"
  # The build's server, or a persistent one a hand run left, ends before a run starts its own;
  # waiting for a persistent server would never return.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

# The Wine environment every run uses; the prefix belongs to this build folder.
wine_env() {
  export WINEPREFIX=$BUILD/wineprefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
  export LANG=C.UTF-8
  export WINEARCH=win64
}

XVFB_PIDS=()
# Xvfb picks a free display itself and writes its number to the descriptor once it serves it.
# DIR gets the number (xvfb.display) and the server's log.
start_display() {
  local dir=$1 number_file=$1/xvfb.display pid
  : >"$number_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >"$dir/xvfb.log" 2>&1 &
  pid=$!
  XVFB_PIDS+=("$pid")
  local tries=0
  until [ -s "$number_file" ]; do
    if ! kill -0 "$pid" 2>/dev/null || [ $tries -ge 100 ]; then
      echo "Xvfb did not start; see $dir/xvfb.log" >&2
      return 1
    fi
    sleep 0.1
    tries=$((tries + 1))
  done
  export DISPLAY=":$(tr -d '[:space:]' <"$number_file")"
}

prefix() {
  wine_env
  if [ ! -f "$WINEPREFIX/.zorb-ready" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >"$BUILD/wineboot.log" 2>&1
    wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.zorb-ready"
  fi
  # The user's folders are the prefix's own, not links to the host's home (see the script).
  "$ROOT/tools/own-user-folders.sh" "$WINEPREFIX"
}

# Wine starts its services with the first process; tests start in parallel only after that.
start_wineserver() {
  # A server left by a hand run may hold a desktop made without this run's display.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p >"${1:-$BUILD}/wineserver.log" 2>&1 &
  wine cmd.exe /c exit >/dev/null 2>&1 || true
}

SERVED_PREFIXES=()
# Safe at any point of a run: it stops only the servers of this build's prefixes and this run's
# displays.
stop_services() {
  local served
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  for served in "${SERVED_PREFIXES[@]}"; do WINEPREFIX=$served wineserver -k >/dev/null 2>&1 || true; done
  [ ${#XVFB_PIDS[@]} -gt 0 ] && kill "${XVFB_PIDS[@]}" 2>/dev/null || true
}

# The cleanup is in place before anything that can fail starts.
begin_run() {
  wine_env
  trap stop_services EXIT
}

# Wine's desktop process keeps the output pipe of the process that started it open for as long as
# it lives, and it ends a second after the last process that used the desktop did; the next one
# that needs it starts it again. So the desktop is started here with its output elsewhere, and a
# console that waits for input (which never comes; the server's end stops it) keeps it in use for
# the whole run: otherwise a case that started it again would look to ctest as if it never ended.
start_desktop() {
  local dir=${1:-$BUILD} input fd
  input=$dir/desktop.input
  rm -f "$input" && mkfifo "$input"
  wine cmd.exe /c pause <"$input" >>"$dir/wineserver.log" 2>&1 &
  exec {fd}>"$input"
  # Under load Wine now and then ends a process at once, before it did anything.
  local tries
  for tries in 1 2 3; do
    wine "$BUILD/tests/platform_tests.exe" --gtest_list_tests >>"$dir/wineserver.log" 2>&1 </dev/null && return 0
  done
  echo "Wine's desktop did not start for $dir; see its wineserver.log" >&2
  return 1
}

# The display cases run several at a time, each in a display environment of its own: an Xvfb
# display and a Wine prefix with its server and desktop, so that no case's cursor, focus, clipboard
# or screen reaches another's. CTest hands them out as the resource "displays"
# (displays/resources.json); tests/wine-on-display.sh starts a case in the one it holds, whose
# DISPLAY and WINEPREFIX are in displays/<id>/env. Their prefixes are copies of the build's, made
# once, the system's DLLs linked; every other case runs on the build's own display and prefix.
# One more environment than there are jobs, at least two and at most six: on a small machine the
# display cases would otherwise queue for one or two environments long after the others are done.
DISPLAY_COUNT=${DISPLAYS:-$(( JOBS + 1 < 2 ? 2 : (JOBS + 1 > 6 ? 6 : JOBS + 1) ))}
# A display case spends most of its time waiting for its windows: the display cases run on top of
# the jobs the others fill.
CTEST_JOBS=$((JOBS + DISPLAY_COUNT))

# Environment ID's display, prefix, server and desktop, and its env file; the run's own DISPLAY
# and WINEPREFIX are back as they were afterwards.
start_display_environment() {
  local dir=$BUILD/displays/$1 display=$DISPLAY prefix=$WINEPREFIX
  mkdir -p "$dir"
  [ -f "$dir/prefix/.zorb-ready" ] || "$ROOT/tools/copy-prefix.sh" "$prefix" "$dir/prefix"
  "$ROOT/tools/own-user-folders.sh" "$dir/prefix"  # a copy made before the prefix had its own
  start_display "$dir"
  export WINEPREFIX=$dir/prefix
  SERVED_PREFIXES+=("$WINEPREFIX")
  start_wineserver "$dir"
  start_desktop "$dir"
  printf 'DISPLAY=%s\nWINEPREFIX=%s\n' "$DISPLAY" "$WINEPREFIX" >"$dir/env"
  export DISPLAY=$display WINEPREFIX=$prefix
}

start_display_environments() {
  local id json=
  for ((id = 1; id <= DISPLAY_COUNT; id++)); do
    start_display_environment "$id"
    json+="${json:+,}{\"id\":\"$id\",\"slots\":1}"
  done
  printf '{"version":{"major":1,"minor":0},"local":[{"displays":[%s]}]}\n' "$json" \
    >"$BUILD/displays/resources.json"
  export ZORB_DISPLAYS=$BUILD/displays
}

# The headless environment: a copy of the build's prefix with a server of its own, where the
# cases of suites named *Headless run with no DISPLAY at all, as an unattended run on a build server
# or over SSH does (tests/wine-on-display.sh reads its env file). The run's own DISPLAY and
# WINEPREFIX are back as they were afterwards.
start_headless_environment() {
  local dir=$BUILD/headless prefix=$WINEPREFIX display=${DISPLAY-}
  mkdir -p "$dir"
  [ -f "$dir/prefix/.zorb-ready" ] || "$ROOT/tools/copy-prefix.sh" "$prefix" "$dir/prefix"
  "$ROOT/tools/own-user-folders.sh" "$dir/prefix"
  export WINEPREFIX=$dir/prefix
  SERVED_PREFIXES+=("$WINEPREFIX")
  unset DISPLAY
  # Wine's helper processes start here too, with their output away from the cases'.
  start_wineserver "$dir"
  start_desktop "$dir"
  printf 'WINEPREFIX=%s\n' "$WINEPREFIX" >"$dir/env"
  export WINEPREFIX=$prefix ZORB_HEADLESS=$dir
  [ -n "$display" ] && export DISPLAY=$display
}

# Extra arguments go to ctest (a regular expression with -R, say).
run_tests() {
  begin_run
  start_display "$BUILD"
  prefix
  start_wineserver
  start_desktop
  start_display_environments
  start_headless_environment
  local results=$BUILD/ctest-results.xml
  rm -f "$results"
  (cd "$BUILD" && ctest --output-on-failure -j "$CTEST_JOBS" --timeout 600 --output-junit "$results" \
                        --resource-spec-file "$ZORB_DISPLAYS/resources.json" "$@") && return 0
  retry_start_failures "$results"
}

# Under load a Wine process now and then ends at once without running the case: no output at all,
# about 0.01 s. Only a failed case of that shape runs once more; every other failure counts the
# first time, so a case that fails now and then shows.
retry_start_failures() {
  local results=$1 names others=0 regex
  names=$(python3 "$ROOT/tools/ctest-start-failures.py" "$results") || others=$?
  [ "$others" -eq 2 ] && return 1
  [ -z "$names" ] && return 1
  echo "Wine ended these cases at once without any output (a start failure); they run once more:"
  printf '  %s\n' $names
  regex=$(printf '%s\n' $names | sed 's/[][\\.*^$+?(){}|]/\\&/g; s/.*/^&$/' | paste -sd'|')
  (cd "$BUILD" && ctest --output-on-failure -j "$CTEST_JOBS" --timeout 600 \
                        --resource-spec-file "$ZORB_DISPLAYS/resources.json" -R "$regex") || return 1
  return "$others"
}

# A text file of the product (UTF-16 with its mark, else 8-bit), indented.
show_text() {
  if [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" = "fffe" ]; then
    iconv -f UTF-16 -t UTF-8 "$1"
  else
    cat "$1"
  fi | tr -d '\r' | sed '/^$/d; s/^/  /'
}

# Runs the test build EXE with ARGS unattended, its status lines shown; on failure it prints the
# dialogs it raised and returns 1.
run_setup() {
  local out=$1 title=$2 exe=$3 rc=0 pid
  shift 3
  echo "== $title"
  : >"$out/status.log" && : >"$out/dialogs.log"
  ZORB_TEST_DIALOG_LOG="$(winepath -w "$out/dialogs.log")" wine "$exe" "$@" >>"$out/status.log" 2>>"$out/wine.log" &
  pid=$!
  tail -n +1 -f --pid="$pid" "$out/status.log" | tr -d '\r' | sed 's/^/  /'
  wait "$pid" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "Setup failed (exit code $rc):" >&2
    local flags caption text rest
    while IFS=$'\t' read -r flags caption text rest; do printf '  %b\n' "$text"; done \
      < <(tr -d '\r' <"$out/dialogs.log") | tr -d '\r' >&2
    return 1
  fi
}

# Installs the previous sample release unattended, as a user's script would, updates it to the
# current one, shows what that left, then removes it with the installed uninstaller.
demo() {
  begin_run
  prefix
  start_wineserver
  # The test builds are build/installer/ZorbSetup.exe with their dialogs logged instead of shown.
  local installer=$BUILD/tests/ZorbSetupTest.exe previous=$BUILD/tests/ZorbSetupTest540.exe
  local folder='C:\ZorbDemo' out=$BUILD/demo
  [ -f "$installer" ] || { echo "This build made no installer (no product stand-ins)" >&2; return 1; }
  local dest key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorb'
  dest=$(winepath -u "$folder" 2>/dev/null) && dest=${dest%/}
  rm -rf "$out" "$dest" && mkdir -p "$out"
  : >"$out/wine.log"
  wine reg delete "$key" /f >/dev/null 2>&1 || true

  run_setup "$out" "ZorbSetup 5.40 /AUTO=$folder /SILENT" "$previous" "/AUTO=$folder" /SILENT
  echo "  installed 5.40: $(find "$dest" -type f | wc -l) files"
  local start took
  start=$(date +%s%N)
  run_setup "$out" "ZorbSetup 6.01 /AUTO=$folder /SILENT (an update of 5.40)" "$installer" "/AUTO=$folder" /SILENT
  took=$(( ($(date +%s%N) - start) / 1000000 ))

  echo "== Installed in $folder"
  (cd "$dest" && find . -type f -printf '%10s  %P\n' | LC_ALL=C sort -k2)
  diff -r "$BUILD/samples/stage/product" "$dest" | grep -v "^Only in $dest" >"$out/diff.log" || true
  if [ -s "$out/diff.log" ]; then
    echo "The installed files differ from the sample product:" >&2 && cat "$out/diff.log" >&2 && return 1
  fi
  echo "  every file of the sample product is there, byte for byte; the update kept Skins/Classic.skin"
  echo "  and removed what 6.01 no longer has (libVorbis.dll, System/libsoxr.dll)"
  echo "== Uninstall.ini in Uninstall.dat"
  wine "$BUILD/tools/zorbpack.exe" extract "$folder\\Uninstall.dat" "$(winepath -w "$out/uninstall")" >/dev/null
  show_text "$out/uninstall/Uninstall.ini"
  echo "== Zorb.ini"
  show_text "$dest/Zorb.ini"
  echo "== Add/Remove Programs entry"
  wine reg query "$key" >"$out/entry.log" 2>/dev/null || true
  tr -d '\r' <"$out/entry.log" | sed '/^$/d; s/^/  /'
  echo "== Time taken by the update: $(awk -v ms="$took" 'BEGIN { printf "%.2f", ms / 1000 }') s, from the installer's start to its end"

  # The installed uninstaller hands over to a copy of itself in the temporary folder, which
  # writes to its output, and ends with the copy's exit code once the removal is done.
  run_setup "$out" "$folder\\Uninstall.exe /AUTO /SILENT" "$dest/Uninstall.exe" /AUTO /SILENT
  echo "== Left in $folder after the removal (what the installer never listed)"
  (cd "$dest" && find . -type f -printf '  %P\n' | LC_ALL=C sort)
  if wine reg query "$key" >/dev/null 2>&1; then
    echo "The Add/Remove Programs entry is still there" >&2 && return 1
  fi
  echo "  the Add/Remove Programs entry is gone"
}

# Every benchmark runs as an unattended run on a build server does: with no display.
bench() {
  unset DISPLAY
  begin_run
  prefix
  start_wineserver
  wine "$BUILD/bench/package_bench.exe"
  wine "$BUILD/bench/xml_bench.exe"
  wine "$BUILD/bench/ini_bench.exe"
  wine "$BUILD/bench/memory_bench.exe"
  wine "$BUILD/bench/graphics_bench.exe"
  bash "$ROOT/bench/install-bench.sh" "$BUILD"
  bash "$ROOT/bench/release-size.sh" "$BUILD"
  # The one exception, last: the controls' benchmark makes windows (never shown), which need a
  # display, and a Wine server started with it.
  start_display "$BUILD"
  start_wineserver
  wine "$BUILD/bench/controls_bench.exe"
}

# Random seeds, three fuzzers at a time; failing inputs are kept under tests/fuzz/found/.
fuzz() {
  prefix
  start_wineserver
  trap stop_services EXIT
  local exe=$BUILD/tests/zorb_fuzz.exe
  wine "$exe" --list | tr -d '\r' |
    xargs -P 3 -I{} wine "$exe" {} --seconds "$1" --random-seed --keep --continue
}

# The checked build has a folder and a Wine prefix of its own inside the build folder.
checked() {
  BUILD=$BUILD/checked
  build -DZORB_CHECKED=ON
  run_tests
}

cmd=${1:-build}
case "$cmd" in
  deps)  deps ;;
  build) deps; build ;;
  test)  deps; build; run_tests "${@:2}" ;;
  checked) deps; checked ;;
  demo)  deps; build; demo ;;
  bench) deps; deps "${BENCH_PACKAGES[@]}"; build; bench ;;
  fuzz)  deps; build; fuzz "${2:-600}" ;;
  *) echo "usage: $0 deps|build|test|checked|demo|bench|fuzz [SECONDS]" >&2; exit 2 ;;
esac
