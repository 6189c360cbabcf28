#!/usr/bin/env bash
# Fails when a C or C++ source of the tree does not match .clang-format, naming each file.
# Fix with: clang-format -i <file>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.inl' '*.c')
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  printf 'format: does not match .clang-format: %s\n' "${bad[@]}"
  exit 1
fi
echo "format: ${#files[@]} files clean"
