#!/usr/bin/env bash
# Names that must never become files: extract refuses the entries of a package that name devices
# or lead out of the folder (and exits 1 after writing the plain ones), build refuses host files
# whose names would not come back as the same file. Runs in the Wine environment of the tests.
#   check-zorbpack-names.sh ZORBPACK.exe UNSAFE-NAMES.zrd WORK-FOLDER
set -euo pipefail
zorbpack=$1 package=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
# Under load a Wine process now and then ends at once without any output, winepath too: asked
# again, it answers.
windows_path() {
  local path
  for _ in 1 2 3; do
    path=$(winepath -w "$1" 2>/dev/null) && [ -n "$path" ] && { echo "$path"; return 0; }
  done
  fail "winepath gave no Windows name for $1"
}
rm -rf "$work" && mkdir -p "$work/out/inner" "$work/tree"

rc=0
wine "$zorbpack" extract "$(windows_path "$package")" "$(windows_path "$work/out/inner")" \
  >"$work/extract.out" 2>"$work/extract.err" || rc=$?
[ $rc -eq 1 ] || fail "extract exited with $rc"
for name in COM1 AUX LPT1 PRN NUL 'sub\com1.txt' '..\evil.txt' 'x.'; do
  grep -qF "error: refused \"$name\"" "$work/extract.err" || fail "extract did not report $name"
done
files=$(cd "$work/out" && find . -type f | sort | tr '\n' ' ')
[ "$files" = "./inner/ok.txt ./inner/sub/fine.txt " ] || fail "extract wrote: $files"
grep -qF "2 files extracted" "$work/extract.out" || fail "extract did not count the plain files"

echo a >"$work/tree/x"
echo b >"$work/tree/x."
echo c >"$work/tree/..\\evil"
rc=0
wine "$zorbpack" build "$(windows_path "$work/p.zrd")" "$(windows_path "$work/tree")" \
  >"$work/build.out" 2>"$work/build.err" || rc=$?
[ $rc -eq 1 ] || fail "build exited with $rc"
grep -qF 'tree\x.": not a safe relative file name' "$work/build.err" || fail "build did not name x."
grep -qF 'tree\..\evil": not a safe relative file name' "$work/build.err" || fail "build did not name ..\\evil"
[ ! -e "$work/p.zrd" ] || fail "build wrote a package"
rm -rf "$work"
echo "unsafe names refused"
