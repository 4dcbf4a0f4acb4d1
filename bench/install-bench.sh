#!/usr/bin/env bash
# The installation benchmark: a generated product payload of 200 MiB installed silently by the Zorb
# installer and by an NSIS installer (solid LZMA), beside a bare LZMA decode of the same payload's
# product package, in one run under the project's Wine prefix; then the same Zorb installer over a
# payload of 1 GiB, for its peak memory. build.sh bench runs it with its Wine environment set.
#   install-bench.sh BUILD_DIR
# The Zorb installers are built here over the packages this script makes (bench/CMakeLists.txt):
# the release program, which runs every action of a fresh installation, and the installer's test
# build, which runs the extraction alone, as the NSIS installer does nothing but extract.
set -euo pipefail
shopt -s inherit_errexit

BUILD=$1
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$BUILD/bench/install
WORK_1G=$BUILD/bench/install-1g
LEVEL=5  # the level the sample product package is built with (samples/CMakeLists.txt)
RUNS=2   # every figure is that of the fastest of this many runs
# An installer that fails shows its error box, which nobody here would press.
RUN_LIMIT=900
# Installations go to C:\zorbbench\<name>: no spaces, so Wine passes /D= and /AUTO= unquoted.
# Wine finds folders ignoring case: ask it where that is on the host.
TARGETS=$(winepath -u 'C:\zorbbench' 2>/dev/null)
TARGETS=${TARGETS%/}
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZorbBench'

bench_exe() { wine "$BUILD/bench/install_bench.exe" "$@" | tr -d '\r'; }
windows_path() { winepath -w "$1" 2>/dev/null; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds() { awk -v ms="$1" 'BEGIN { printf "%.2f", ms / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v kib="$1" 'BEGIN { printf "%.0f", kib / 1024 }'; }

# The CPU time in clock ticks that this prefix's Wine server has used: the calls a process makes
# on files, handles and windows are served there, outside the process's own kernel time.
SERVER_PID=
find_server() {
  # The server works in a folder named after the prefix's device and inode, below a temporary
  # folder whose name Wine chooses; Debian names its binary wineserver64.
  local name pid
  name=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for pid in $(pgrep -u "$(id -u)" -x 'wineserver(64)?' || true); do
    if [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$name" ]; then SERVER_PID=$pid; return 0; fi
  done
}
server_ticks() {
  [ -n "$SERVER_PID" ] && [ -r "/proc/$SERVER_PID/stat" ] || { echo 0; return 0; }
  awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat"
}

# The payload of WORK (SIZE MiB) is regenerated only when the generator describes another one.
prepare_payload() {
  local work=$1 size=$2 wanted
  wanted=$(bench_exe describe "$size")
  [ "$(cat "$work/payload.stamp" 2>/dev/null)" = "$wanted" ] && return 0
  echo "== Generating the payload in $work ($wanted)"
  rm -rf "$work" && mkdir -p "$work/payload"
  bench_exe payload "$(windows_path "$work/payload")" "$size" >/dev/null
  echo "$wanted" >"$work/payload.stamp"
}

# Packing with LZMA takes minutes, so the packed forms are made once per payload, side by side,
# each under a temporary name until it is complete: the product package with its index, the
# setup package and, where asked, the NSIS installer.
prepare_packed() {
  local work=$1 nsis=$2 pids=()
  if [ ! -f "$work/package.zri" ]; then
    echo "== Packing the product package of $work at level $LEVEL (once per payload)"
    (wine "$BUILD/tools/zorbpack.exe" build "$(windows_path "$work/package.tmp")" "$(windows_path "$work/payload")" \
       --level "$LEVEL" >/dev/null && mv "$work/package.tmp" "$work/package.zrd" &&
     wine "$BUILD/tools/zorbpack.exe" index "$(windows_path "$work/package.zrd")" "$(windows_path "$work/package.zri")" \
       >/dev/null) &
    pids+=($!)
  fi
  if [ "$nsis" = nsis ] && { [ ! -f "$work/nsis-setup.exe" ] || [ "$HERE/zorb-payload.nsi" -nt "$work/nsis-setup.exe" ]; }; then
    echo "== Building the NSIS installer of $work (once per payload)"
    (makensis -V1 -DPAYLOAD="$work/payload" -DOUTFILE="$work/nsis-setup.tmp" "$HERE/zorb-payload.nsi" &&
       mv "$work/nsis-setup.tmp" "$work/nsis-setup.exe") &
    pids+=($!)
  fi
  prepare_setup "$work"
  local pid
  for pid in "${pids[@]}"; do wait "$pid"; done
}

# The benchmark's setup package: the sample's language file and a script whose components are the
# payload's files. Its product has a name of its own, so its uninstall entry is no one else's.
prepare_setup() {
  local work=$1
  [ -f "$work/setup.zrd" ] && [ "$work/setup.zrd" -nt "$work/payload.stamp" ] && return 0
  rm -rf "$work/setup" && mkdir -p "$work/setup"
  cp "$HERE/../samples/setup/english.lng" "$work/setup/"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<Installer><product>'
    echo '<Settings><Setting name="ProductName" value="Zorb Bench"/><Setting name="ProductVersion" value="6.01"/></Settings>'
    echo '<Components>'
    (cd "$work/payload" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while read -r name; do
      name=${name//\//\\}
      echo "<File name=\"\$DEST$name\">$name</File>"
    done
    echo '</Components></product></Installer>'
  } >"$work/setup/Install.xml"
  wine "$BUILD/tools/zorbpack.exe" build "$(windows_path "$work/setup.tmp")" "$(windows_path "$work/setup")" \
    --level "$LEVEL" >/dev/null
  mv "$work/setup.tmp" "$work/setup.zrd"
}

# Every payload file must arrive byte for byte; an installer may add files of its own.
check_installed() {
  local payload=$1 folder=$2 differences
  differences=$(diff -rq "$payload" "$folder" 2>&1 | grep -v "^Only in $folder" || true)
  if [ -n "$differences" ]; then
    echo "error: the installation in $folder differs from the payload:" >&2
    echo "$differences" | head -5 >&2
    exit 1
  fi
}

# One start of COMMAND..., timed from outside its process: "wall-ms user-s kernel-s peak-KiB
# server-ticks", the peak being the process's largest resident set (its image pages included).
measure() {
  local figures start took ticks
  figures=$(mktemp)
  ticks=$(server_ticks)
  start=$(now_ms)
  timeout "$RUN_LIMIT" /usr/bin/time -o "$figures" -f '%U %S %M' "$@" >/dev/null
  took=$(($(now_ms) - start))
  echo "$took $(cat "$figures") $(($(server_ticks) - ticks))"
  rm -f "$figures"
}

# The figures of the fastest of RUNS starts of COMMAND... (measure's five fields), with the largest
# peak of them all.
best_of() {
  local best= peak=0 figures
  for _ in $(seq "$RUNS"); do
    figures=$(measure "$@")
    [ "$(echo "$figures" | cut -d' ' -f4)" -gt "$peak" ] && peak=$(echo "$figures" | cut -d' ' -f4)
    if [ -z "$best" ] || [ "${figures%% *}" -lt "${best%% *}" ]; then best=$figures; fi
  done
  echo "$best" | awk -v peak="$peak" '{ print $1, $2, $3, peak, $5 }'
}

# RUNS fresh installations of PAYLOAD into C:\zorbbench\NAME by COMMAND...: best_of's figures.
install_runs() {
  local payload=$1 name=$2 runs=$3 best= peak=0 figures
  shift 3
  for _ in $(seq "$runs"); do
    rm -rf "${TARGETS:?}/$name"
    wine reg delete "$UNINSTALL_KEY" /f >/dev/null 2>&1 || true
    figures=$(measure "$@")
    check_installed "$payload" "$TARGETS/$name"
    [ "$(echo "$figures" | cut -d' ' -f4)" -gt "$peak" ] && peak=$(echo "$figures" | cut -d' ' -f4)
    if [ -z "$best" ] || [ "${figures%% *}" -lt "${best%% *}" ]; then best=$figures; fi
  done
  rm -rf "${TARGETS:?}/$name"
  wine reg delete "$UNINSTALL_KEY" /f >/dev/null 2>&1 || true
  echo "$best" | awk -v peak="$peak" '{ print $1, $2, $3, peak, $5 }'
}

field() { echo "$1" | cut -d' ' -f"$2"; }
line() { printf "  %-46s %8s s   %s\n" "$1" "$(seconds "$(field "$2" 1)")" "$3"; }
# What the kernel and the Wine server spent on a run, and its peak memory.
costs() {
  printf "  %-46s %8s   kernel %s s, Wine server %s s, user %s s\n" "$1" "$(mib "$(field "$2" 4)") MiB" \
    "$(field "$2" 3)" "$(awk -v t="$(field "$2" 5)" 'BEGIN { printf "%.2f", t / 100 }')" "$(field "$2" 2)"
}

mkdir -p "$WORK" "$WORK_1G"
find_server
prepare_payload "$WORK" 200
prepare_packed "$WORK" nsis
prepare_payload "$WORK_1G" 1024
prepare_packed "$WORK_1G" no-nsis
cmake --build "$BUILD" --target zorb_setup_bench zorb_setup_bench_release zorb_setup_bench_release_1g >/dev/null
rm -rf "${TARGETS:?}"

# The Zorb installers run with no window: a failure's box is logged by the test build, and the
# release program's would end the run at RUN_LIMIT.
release=$BUILD/bench/ZorbSetupBenchRelease.exe
release_1g=$BUILD/bench/ZorbSetupBenchRelease_1g.exe
dialogs=$(windows_path "$WORK/dialogs.log")

nsis=$(install_runs "$WORK/payload" nsis "$RUNS" wine "$WORK/nsis-setup.exe" /S '/D=C:\zorbbench\nsis')
package=$(windows_path "$WORK/package.zrd")
decode_inside_seconds=$(bench_exe decode "$package" "$RUNS")
decode_inside=$(awk -v s="$decode_inside_seconds" 'BEGIN { printf "%d", s * 1000 }')
decode=$(best_of wine "$BUILD/bench/install_bench.exe" decode "$package" 1)
zorb=$(install_runs "$WORK/payload" zorb "$RUNS" wine "$release" '/AUTO=C:\zorbbench\zorb' /SILENT)
extract=$(install_runs "$WORK/payload" extract "$RUNS" env ZORB_TEST_ACTIONS=TSetupActionExtract \
          ZORB_TEST_DIALOG_LOG="$dialogs" wine "$BUILD/bench/ZorbSetupBench.exe" '/AUTO=C:\zorbbench\extract' /SILENT)
large=$(install_runs "$WORK_1G/payload" zorb1g 1 wine "$release_1g" '/AUTO=C:\zorbbench\zorb1g' /SILENT)

files=$(find "$WORK/payload" -type f | wc -l)
payload_mib=$(du -sb "$WORK/payload" | awk '{ printf "%.1f", $1 / 1048576 }')
package_mib=$(stat -c %s "$WORK/package.zrd" | awk '{ printf "%.1f", $1 / 1048576 }')
echo "installation of a generated product ($files files, $payload_mib MiB; package $package_mib MiB at LZMA level $LEVEL)"
line "NSIS silent install (solid LZMA)" "$nsis" \
  "(reference: process start, decode of its solid block, every file written)"
line "bare LZMA decode, timed inside its process" "$decode_inside 0 0 0 0" "(the decode alone, in memory)"
line "bare LZMA decode, its own process" "$decode" \
  "(floor: process start, read of the package, unscrambling, decode into memory; no CRC, no writes)"
line "Zorb installer /AUTO /SILENT (release program)" "$zorb" \
  "$(ratio "$(field "$zorb" 1)" "$(field "$nsis" 1)") of NSIS, $(ratio "$(field "$zorb" 1)" "$(field "$decode" 1)") of the decode (targets: 1.00, 1.15)"
echo "      (every action of a fresh install: start-up with both packages opened and checked, closing running"
echo "      copies with its 2 s wait, preparation, extraction with the uninstaller and its package, configuration,"
echo "      integration, shortcuts)"
line "Zorb extraction alone (test build)" "$extract" \
  "$(ratio "$(field "$extract" 1)" "$(field "$nsis" 1)") of NSIS, $(ratio "$(field "$extract" 1)" "$(field "$decode" 1)") of the decode"
echo "peak memory (largest resident set) and the time spent outside the program's own code"
costs "NSIS silent install" "$nsis"
costs "bare LZMA decode, its own process" "$decode"
costs "Zorb installer, 200 MiB (target: 96 MiB)" "$zorb"
costs "Zorb extraction alone, 200 MiB" "$extract"
large_files=$(find "$WORK_1G/payload" -type f | wc -l)
costs "Zorb installer, 1 GiB (target: 96 MiB)" "$large"
line "  ... its time for $large_files files, 1 GiB" "$large" ""
