#!/usr/bin/env bash
# The installation benchmark: a generated product payload of 200 MiB installed silently by the Zorb
# installer and by an NSIS installer (solid LZMA), beside a bare LZMA decode of the same payload's
# product package, in one run under the project's Wine prefix. build.sh bench runs it with its Wine
# environment set.
#   install-bench.sh BUILD_DIR [INSTALLER]
# INSTALLER is a Zorb installer that carries BUILD_DIR/bench/install/package.zrd as its product
# package and setup.zrd beside it as its setup package. Without it the script packs setup.zrd and
# builds one: the installer's test build (target zorb_setup_bench), which runs the extraction
# alone, as the NSIS installer does nothing but extract.
set -euo pipefail
shopt -s inherit_errexit

BUILD=$1
INSTALLER=${2:-}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$BUILD/bench/install
LEVEL=5  # the level the sample product package is built with (samples/CMakeLists.txt)
RUNS=2   # every figure is the best of this many runs
# Installations go to C:\zorbbench\<name>: no spaces, so Wine passes /D= and /AUTO= unquoted.
# Wine finds folders ignoring case: ask it where that is on the host.
TARGETS=$(winepath -u 'C:\zorbbench' 2>/dev/null)
TARGETS=${TARGETS%/}

bench_exe() { wine "$BUILD/bench/install_bench.exe" "$@" | tr -d '\r'; }
windows_path() { winepath -w "$1" 2>/dev/null; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds() { awk -v ms="$1" 'BEGIN { printf "%.2f", ms / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The payload is regenerated only when the generator describes another one.
prepare_payload() {
  local wanted
  wanted=$(bench_exe describe)
  [ "$(cat "$WORK/payload.stamp" 2>/dev/null)" = "$wanted" ] && return 0
  echo "== Generating the payload ($wanted)"
  rm -rf "$WORK" && mkdir -p "$WORK/payload"
  bench_exe payload "$(windows_path "$WORK/payload")"
  echo "$wanted" >"$WORK/payload.stamp"
}

# Packing 200 MiB with LZMA takes minutes, so both packed forms are made once per payload, side by
# side, each under a temporary name until it is complete.
prepare_packed() {
  local pids=()
  if [ ! -f "$WORK/package.zrd" ]; then
    echo "== Packing the product package at level $LEVEL (once per payload)"
    (wine "$BUILD/tools/zorbpack.exe" build "$(windows_path "$WORK/package.tmp")" "$(windows_path "$WORK/payload")" \
       --level "$LEVEL" >/dev/null && mv "$WORK/package.tmp" "$WORK/package.zrd") &
    pids+=($!)
  fi
  if [ ! -f "$WORK/nsis-setup.exe" ] || [ "$HERE/zorb-payload.nsi" -nt "$WORK/nsis-setup.exe" ]; then
    echo "== Building the NSIS installer (once per payload)"
    (makensis -V1 -DPAYLOAD="$WORK/payload" -DOUTFILE="$WORK/nsis-setup.tmp" "$HERE/zorb-payload.nsi" &&
       mv "$WORK/nsis-setup.tmp" "$WORK/nsis-setup.exe") &
    pids+=($!)
  fi
  local pid
  for pid in "${pids[@]}"; do wait "$pid"; done
}

# Every payload file must arrive byte for byte; an installer may add files of its own.
check_installed() {
  local folder=$1 differences
  differences=$(diff -rq "$WORK/payload" "$folder" 2>&1 | grep -v "^Only in $folder" || true)
  if [ -n "$differences" ]; then
    echo "error: the installation in $folder differs from the payload:" >&2
    echo "$differences" | head -5 >&2
    exit 1
  fi
}

# The best time in milliseconds of RUNS starts of COMMAND..., each timed from outside its process.
time_process() {
  local best= start took
  for _ in $(seq "$RUNS"); do
    start=$(now_ms)
    "$@" >/dev/null
    took=$(($(now_ms) - start))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}

# The best time in milliseconds of fresh installations into C:\zorbbench\NAME by COMMAND...
time_install() {
  local name=$1 best= start took
  shift
  for _ in $(seq "$RUNS"); do
    rm -rf "${TARGETS:?}/$name"
    start=$(now_ms)
    "$@" >/dev/null
    took=$(($(now_ms) - start))
    check_installed "$TARGETS/$name"
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  rm -rf "${TARGETS:?}/$name"
  echo "$best"
}

# The benchmark's setup package: the sample's language file and a script whose components are the
# payload's files. Its product has a name of its own, so its uninstall entry is no one else's.
prepare_setup() {
  [ -f "$WORK/setup.zrd" ] && [ "$WORK/setup.zrd" -nt "$WORK/payload.stamp" ] && return 0
  echo "== Packing the installer's setup package (once per payload)"
  rm -rf "$WORK/setup" && mkdir -p "$WORK/setup"
  cp "$HERE/../samples/setup/english.lng" "$WORK/setup/"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<Installer><product>'
    echo '<Settings><Setting name="ProductName" value="Zorb Bench"/><Setting name="ProductVersion" value="6.01"/></Settings>'
    echo '<Components>'
    (cd "$WORK/payload" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while read -r name; do
      name=${name//\//\\}
      echo "<File name=\"\$DEST$name\">$name</File>"
    done
    echo '</Components></product></Installer>'
  } >"$WORK/setup/Install.xml"
  wine "$BUILD/tools/zorbpack.exe" build "$(windows_path "$WORK/setup.tmp")" "$(windows_path "$WORK/setup")" \
    --level "$LEVEL" >/dev/null
  mv "$WORK/setup.tmp" "$WORK/setup.zrd"
}

# The installer's test build with the benchmark's packages; rebuilt only when they changed.
prepare_installer() {
  prepare_setup
  cmake --build "$BUILD" --target zorb_setup_bench >/dev/null
  INSTALLER=$BUILD/bench/ZorbSetupBench.exe
}

line() { printf "  %-44s %8s s   %s\n" "$1" "$(seconds "$2")" "$3"; }

mkdir -p "$WORK"
prepare_payload
prepare_packed
[ -n "$INSTALLER" ] || prepare_installer
rm -rf "${TARGETS:?}"

nsis=$(time_install nsis wine "$WORK/nsis-setup.exe" /S '/D=C:\zorbbench\nsis')
# Both sides of the target are timed from outside their process, by the same means: the decode
# line is a process start, the read of the package file, its unscrambling and the LZMA decode into
# memory (no CRC, no file table, no writes); the installer's line is its process start, the load of
# its image, the open of both packages (decode, unscrambling, CRC, file table), the writes of every
# file, the uninstaller's copy and package, the uninstall entry and the exit. The decode timed
# inside its process is shown for reference only.
package=$(windows_path "$WORK/package.zrd")
decode_inside_seconds=$(bench_exe decode "$package" "$RUNS")
decode_inside=$(awk -v s="$decode_inside_seconds" 'BEGIN { printf "%d", s * 1000 }')
decode=$(time_process wine "$BUILD/bench/install_bench.exe" decode "$package" 1)

files=$(find "$WORK/payload" -type f | wc -l)
payload_mib=$(du -sb "$WORK/payload" | awk '{ printf "%.1f", $1 / 1048576 }')
package_mib=$(stat -c %s "$WORK/package.zrd" | awk '{ printf "%.1f", $1 / 1048576 }')
echo "installation of a generated product ($files files, $payload_mib MiB; package $package_mib MiB at LZMA level $LEVEL)"
line "NSIS silent install (solid LZMA)" "$nsis" "(reference)"
line "bare LZMA decode, timed inside its process" "$decode_inside" "(the decode alone, in memory)"
line "bare LZMA decode, its own process" "$decode" "(floor: process start, read, decode)"
# A failure's box is logged, not shown: nothing would press its button.
zorb=$(time_install zorb env ZORB_TEST_ACTIONS=TSetupActionExtract ZORB_TEST_DIALOG_LOG="$(windows_path "$WORK/dialogs.log")" \
       wine "$INSTALLER" '/AUTO=C:\zorbbench\zorb' /SILENT)
wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZorbBench' /f >/dev/null 2>&1 || true
line "Zorb installer /AUTO /SILENT" "$zorb" \
  "$(ratio "$zorb" "$nsis") of NSIS, $(ratio "$zorb" "$decode") of the decode (targets: 1.00, 1.15)"
