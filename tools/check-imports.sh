#!/usr/bin/env bash
# Fails when a shipped executable imports a DLL outside the system's KnownDLLs: those load before
# SetDefaultDllDirectories runs, so anything else could be picked up from the program's folder.
set -euo pipefail
known="advapi32 comdlg32 gdi32 kernel32 msvcrt ole32 oleaut32 shell32 shlwapi user32 ws2_32 \
imm32 setupapi rpcrt4 combase bcrypt"
status=0
for exe in "$@"; do
  while read -r dll; do
    name=$(echo "${dll%.dll}" | tr 'A-Z' 'a-z')
    if ! grep -qw "$name" <<<"$known"; then
      echo "$(basename "$exe") imports $dll, which is not a known system DLL"
      status=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
done
exit $status
