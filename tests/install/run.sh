#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what its libraries export, builds the
# consumer project against the installed CMake package and against pkg-config, and runs
# both.
set -euo pipefail
build=$1; src=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
# The asset tools are installed and run.
for tool in zorpal zorimg zorfont; do "$tmp/prefix/bin/$tool" --help >/dev/null; done
# The installed core exports the engine's interface and no test seam; the test twin in the
# build tree carries the seam (so the search below would see it if it leaked).
core=$(find "$tmp/prefix" -name libmem_kt7w.so | head -n1)
syms=$(nm -D --defined-only -C "$core")
grep -q 'ZORMEMTmp::Malloc' <<<"$syms" || { echo "no engine symbols in $core"; exit 1; }
grep -q 'ZORDiskFile::open' <<<"$syms" || { echo "ZORDiskFile not exported by $core"; exit 1; }
if grep -q 'zor_testing' <<<"$syms"; then echo "test seam exported by $core"; exit 1; fi
twin=$(nm -D --defined-only -C "$build/lib/testing/libmem_kt7w.so")
grep -q 'zor_testing::CheckHeap' <<<"$twin" || { echo "the test twin lacks the test seam"; exit 1; }
echo "installed libmem_kt7w.so: no zor_testing symbol"
# The installed sound library exports of the kit's functions only those an installed
# header declares (<zor/headless.h>); its test twin exports the rest for the tests.
snd=$(find "$tmp/prefix" -name libsnd_kt7w.so | head -n1)
kit=$(nm -D --defined-only -C "$snd" | grep -o 'zor_kit::[A-Za-z0-9_]*' | sort -u)
grep -q 'zor_kit::HeadlessMix' <<<"$kit" || { echo "zor_kit::HeadlessMix not exported by $snd"; exit 1; }
for name in $kit; do
  grep -rqw "${name#zor_kit::}" "$tmp/prefix/include/zor" ||
    { echo "$name exported by $snd, declared in no installed header"; exit 1; }
done
twin=$(nm -D --defined-only -C "$build/lib/testing/libsnd_kt7w.so")
grep -q 'zor_kit::MixerStart' <<<"$twin" || { echo "the sound twin lacks the kit's functions"; exit 1; }
echo "installed libsnd_kt7w.so: zor_kit exports" $kit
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
PKG_CONFIG_PATH="$pc" c++ -std=c++17 $flags "$src"/consumer/*.cpp -o "$tmp/pc_consumer" \
  $(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs zor) -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc" pkg-config --variable=libdir zor)"
out=$(cd "$tmp" && "$tmp/pc_consumer")
echo "pkg-config: $out"
[[ "$out" == *"consumer ok"* ]]
# The installed tool in a pipe: the first line on standard output is the listing itself.
ufs="$tmp/prefix/bin/ufs"
(cd "$tmp" && mkdir -p tree && echo data > tree/a.txt && "$ufs" create piped.ufs >/dev/null &&
  "$ufs" add piped.ufs tree >/dev/null)
first=$("$ufs" list "$tmp/piped.ufs" -r | head -n1)
echo "installed ufs list | head -1: $first"
[[ "$first" == *"/tree/" ]]
