#!/usr/bin/env bash
# CTest's launcher of the test executables (their emulator, tests/CMakeLists.txt): EXE ARGS... run
# under Wine. A case that holds one of the run's display environments (CTest's resource "displays",
# handed out by build.sh) runs with that environment's DISPLAY and WINEPREFIX, which build.sh wrote
# into $ZORB_DISPLAYS/<id>/env. A display case started by a ctest that hands out no resources runs
# in the one environment there is, one at a time. A case of a suite named *Headless runs with no
# DISPLAY, in the prefix build.sh wrote into $ZORB_HEADLESS/env.
set -euo pipefail

for arg in "$@"; do
  case "$arg" in
    --gtest_filter=*Headless.*)
      unset DISPLAY
      if [ -n "${ZORB_HEADLESS:-}" ]; then
        while IFS='=' read -r name value; do
          [ "$name" = WINEPREFIX ] && export "$name=$value"
        done <"$ZORB_HEADLESS/env"
      fi
      exec wine "$@"
      ;;
  esac
done

held=${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}
if [ -n "$held" ] && [ -n "${ZORB_DISPLAYS:-}" ]; then
  id=${held#id:}
  id=${id%%,*}
  while IFS='=' read -r name value; do
    case "$name" in DISPLAY|WINEPREFIX) export "$name=$value" ;; esac
  done <"$ZORB_DISPLAYS/$id/env"
  exec wine "$@"
fi
for arg in "$@"; do
  case "$arg" in
    --gtest_filter=*OnDisplay.*)
      # -o: what the case starts (the desktop, say) must not hold the lock after it.
      exec flock -o "$(dirname "$1")/display.lock" wine "$@"
      ;;
  esac
done
exec wine "$@"
