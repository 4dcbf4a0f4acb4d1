#!/usr/bin/env bash
# own-user-folders.sh PREFIX: the user's folders of the Wine prefix PREFIX (Desktop, Documents...)
# made folders of its own. wineboot links them to the host's home, which every prefix of the build
# would then share: cases write shortcuts to their Desktop and install below it, and one prefix's
# cases would see another's, the host's home would get what they write. It also keeps Wine 8's
# virtual desktop alive: it watches the user's and the public Desktop, and after each change asks
# again for both, so the quiet one gathers requests that share one buffer; when it then changes,
# that buffer is rewritten while it is read, and the desktop ends with a page fault. Only links are
# replaced, so a second run changes nothing.
set -euo pipefail

for link in "$1"/drive_c/users/*/*; do
  [ -L "$link" ] || continue
  rm -f -- "$link"
  mkdir -- "$link"
done
