#!/usr/bin/env bash
# Fails when a system header (<unistd.h>, <fcntl.h>, <signal.h>, <dlfcn.h>, <sys/...>,
# SDL's headers) is included outside the folders that meet the operating system:
# platform/, drivers/, devices/, kitdrivers/, tools/, tests/, bench/, fuzz/ and examples/.
# Everything else reaches the system through the platform layer (platform/zor_platform.h).
# Usage: check_headers.sh [source root]   (default: this tree)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.inl' '*.c')
else
  mapfile -t files < <(find . \( -name .git -o -name 'build*' \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.inl' -o -name '*.c' \) \
    -print | sed 's|^\./||' | sort)
fi
allowed='^(platform|drivers|devices|kitdrivers|tools|tests|bench|fuzz|examples)/'
forbidden='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](unistd\.h|fcntl\.h|signal\.h|dlfcn\.h|sys/[^>"]*|SDL[^>"]*)[>"]'
bad=0
for f in "${files[@]}"; do
  [[ $f =~ $allowed ]] && continue
  while IFS= read -r hit; do
    printf 'headers: %s: %s (system headers belong in platform/)\n' "$f" "$hit"
    bad=1
  done < <(grep -nE "$forbidden" "$f" || true)
done
if ((bad)); then
  exit 1
fi
echo "headers: ${#files[@]} files, no system header outside the allowed folders"
