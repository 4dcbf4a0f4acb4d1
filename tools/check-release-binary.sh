#!/usr/bin/env bash
# Fails unless each shipped executable keeps the loader's hardening (a relocatable image anywhere in
# the 64-bit space, no code run from data), carries no symbol table and imports only system DLLs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
status=0
for exe in "$@"; do
  headers=$(x86_64-w64-mingw32-objdump -p "$exe")
  characteristics=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$headers")
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    if ! grep -qw "$flag" <<<"$characteristics"; then
      echo "$(basename "$exe") lacks $flag"
      status=1
    fi
  done
  # The table itself, not the header's "symbols stripped" flag, which not every linker sets.
  if ! x86_64-w64-mingw32-objdump -t "$exe" | grep -q '^no symbols$'; then
    echo "$(basename "$exe") carries a symbol table"
    status=1
  fi
done
bash "$here/check-imports.sh" "$@" || status=1
exit $status
