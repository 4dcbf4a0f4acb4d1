#!/usr/bin/env bash
# The link step of g++ (its -wrapper, set in CMakeLists.txt): the driver's collect2 command, whose
# arguments are the linker's, runs lld instead. The driver's own GNU linker keeps all unwind data
# (its script keeps every .pdata and .xdata section), and with it many a function that nothing
# calls; lld drops a function's unwind data with the function (about 50 KB of the installer). The
# driver names its linker by a fixed path, which -fuse-ld cannot change here. Other commands run
# as they are; the plugin arguments are for the GNU linker's link-time optimisation only.
#   link-with-lld.sh LLD COMMAND [ARGUMENT...]
set -euo pipefail
lld=$1
tool=$2
shift 2
[ "${tool##*/}" = collect2 ] || exec "$tool" "$@"
args=()
while [ $# -gt 0 ]; do
  case $1 in
    -plugin) shift ;;
    -plugin-opt=*) ;;
    *) args+=("$1") ;;
  esac
  shift
done
exec "$lld" "${args[@]}"
