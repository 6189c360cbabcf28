#!/usr/bin/env bash
# Builds the API reference of the installed headers with Doxygen into build/docs/html (the
# README is its start page, docs/libraries.md a page per library) and fails when a header
# named in COVERED below has an undocumented public member.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The headers whose every public member is documented; keep this list and the README's
# "API reference" section in step.
COVERED="keys.h music.h sound.h"
mkdir -p build/docs
doxygen docs/Doxyfile
log=build/docs/warnings.log
fail=0
for header in $COVERED; do
  if grep "include/zor/$header:" "$log"; then fail=1; fi
done
echo "API reference: build/docs/html/index.html ($(wc -l <"$log") warnings outside the covered headers)"
exit $fail
