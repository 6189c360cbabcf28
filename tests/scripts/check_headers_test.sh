#!/usr/bin/env bash
# The system-header check on a temporary copy of the sources: the copy as it is passes,
# and each include planted outside the allowed folders fails, naming the file; the same
# include inside an allowed folder, or behind a comment, passes.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
check="$src/scripts/check_headers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work" "$work.clean"' EXIT
sources() { # the tracked C/C++ sources, or every one outside build folders without git
  git -C "$src" ls-files '*.cpp' '*.h' '*.hpp' '*.inl' '*.c' 2>/dev/null ||
    (cd "$src" && find . \( -name .git -o -name 'build*' \) -prune -o -type f \( -name '*.cpp' \
      -o -name '*.h' -o -name '*.hpp' -o -name '*.inl' -o -name '*.c' \) -print)
}
sources | tar -C "$src" -cf - -T - | tar -C "$work" -xf -
mv "$work" "$work.clean" && mkdir "$work"
fails=0
expect() { # expect <pass|fail> <file> <line> [text the report must hold]
  local want=$1 file=$2 line=$3 out status=0
  rm -rf "$work/tree" && cp -a "$work.clean" "$work/tree"
  if [[ -n $file ]]; then
    mkdir -p "$(dirname "$work/tree/$file")"
    printf '%s\n' "$line" >>"$work/tree/$file"
  fi
  out=$(bash "$check" "$work/tree" 2>&1) || status=$?
  if [[ $want == pass && $status -ne 0 ]] || [[ $want == fail && $status -eq 0 ]]; then
    echo "FAIL: '$line' in '${file:-nothing}': status $status, expected $want: $out"
    fails=$((fails + 1))
  elif [[ $want == fail && $out != *"headers: $file:"* ]]; then
    echo "FAIL: '$line' in '$file': the report does not name it: $out"
    fails=$((fails + 1))
  fi
}
expect pass "" ""
expect fail core/heap.cpp '#include <unistd.h>'
expect fail ZORUFS/edit_write.cpp '#  include <signal.h>'
expect fail ZORVIDEO/new_file.cpp '#include <sys/mman.h>'
expect fail include/zor/file.h '#include <fcntl.h>'
expect fail sound/kit/smf.cpp '#include "dlfcn.h"'
expect fail events/x.h '#include <SDL2/SDL.h>'
expect pass platform/files.cpp '#include <sys/mman.h>'
expect pass drivers/new_driver.cpp '#include <SDL2/SDL.h>'
expect pass tools/ufs/main.cpp '#include <unistd.h>'
expect pass core/heap.cpp '// #include <unistd.h> is not wanted here'
if ((fails)); then
  exit 1
fi
echo "check_headers: all cases as expected"
