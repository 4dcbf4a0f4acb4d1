#!/usr/bin/env bash
# The size of the release installer beside its target: the whole file, its code and data (every
# section but the resources) and its resources, of which the sample packages are most.
#   release-size.sh BUILD_DIR
# Sizes are in MB of 1,000,000 bytes.
set -euo pipefail

BUILD=$1
EXE=$BUILD/installer/ZorbSetup.exe
TARGET_MB=4.2  # the whole file, with the sample packages of samples/
CODE_TARGET_MB=2.5

mb() { awk -v bytes="$1" 'BEGIN { printf "%.2f", bytes / 1000000 }'; }

# Section name and size in bytes of each section of the executable.
sections() {
  x86_64-w64-mingw32-objdump -h "$EXE" | awk '$1 ~ /^[0-9]+$/ { print $2, $3 }' |
    while read -r name hex; do echo "$name $((16#$hex))"; done
}

file=$(stat -c %s "$EXE")
resources=0 text=0 other=0
while read -r name bytes; do
  case "$name" in
    .rsrc) resources=$bytes ;;
    .text) text=$bytes; other=$((other + bytes)) ;;
    .bss) ;;  # takes no room in the file
    *) other=$((other + bytes)) ;;
  esac
done < <(sections)
packages=0
for package in "$BUILD"/samples/PRODUCT.zrd "$BUILD"/samples/SETUP.zrd; do
  packages=$((packages + $(stat -c %s "$package")))
done

echo "release installer $EXE"
printf "  %-44s %8s MB   %s\n" "the file" "$(mb "$file")" "(target: at most $TARGET_MB MB)"
printf "  %-44s %8s MB   %s\n" "code and data (all but the resources)" "$(mb "$other")" \
  "(target: about $CODE_TARGET_MB MB; machine code $(mb "$text") MB)"
printf "  %-44s %8s MB   %s\n" "resources" "$(mb "$resources")" "(the sample packages $(mb "$packages") MB)"
