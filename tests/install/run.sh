#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the consumer project against the
# installed CMake package and against pkg-config, and runs both.
set -euo pipefail
build=$1; src=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
flags=""
grep -q 'ZOR_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && flags="-fsanitize=address,undefined"
cmake -S "$src/consumer" -B "$tmp/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$tmp/cmake" >/dev/null
out=$(cd "$tmp" && "$tmp/cmake/consumer")
echo "cmake package: $out"
[[ "$out" == *"consumer ok"* ]]
pc="$tmp/prefix/lib/pkgconfig"
[[ -d "$pc" ]] || pc=$(dirname "$(find "$tmp/prefix" -name zor.pc | head -n1)")
PKG_CONFIG_PATH="$pc" c++ -std=c++17 $flags "$src/consumer/"*.cpp -o "$tmp/pc_consumer" \
  $(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs zor) -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc" pkg-config --variable=libdir zor)"
out=$(cd "$tmp" && "$tmp/pc_consumer")
echo "pkg-config: $out"
[[ "$out" == *"consumer ok"* ]]
