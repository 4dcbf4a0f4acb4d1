#!/usr/bin/env bash
# copy-prefix.sh FROM TO: a copy of the Wine prefix FROM in TO, made aside and moved into place once
# whole. The system's DLLs (system32, winsxs) are linked, since nothing writes them; the temporary
# folder's contents and the server's socket stay behind.
set -euo pipefail

from=$1 to=$2
shared=(drive_c/windows/system32 drive_c/windows/winsxs)
excludes=()
for dir in "${shared[@]}" drive_c/windows/temp wineserver; do excludes+=("--exclude=./$dir"); done
rm -rf "$to" "$to.new"
mkdir -p "$to.new/drive_c/windows/temp"
(cd "$from" && tar "${excludes[@]}" -cf - .) | tar -C "$to.new" -xf -
for dir in "${shared[@]}"; do
  [ -d "$from/$dir" ] && cp -al "$from/$dir" "$to.new/$dir"
done
mv "$to.new" "$to"
