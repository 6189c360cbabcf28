#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what its libraries export, and builds,
# from outside the tree, the consumer project (CMake package and pkg-config), the example
# game examples/hello (CMake package and pkg-config, run headless) and the demo, against the
# installed package only; the demo's headless run must give the kept hashes, twice.
set -euo pipefail
build=$1; src=$2
root=$(cd "$src/../.." && pwd)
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
# No rpath of our own: the .pc file's Libs carry it, so the program starts from anywhere.
c++ -std=c++17 $flags "$src"/consumer/*.cpp -o "$tmp/pc_consumer" \
  $(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs zor) -lpng
out=$(cd "$tmp" && env -u LD_LIBRARY_PATH "$tmp/pc_consumer")
echo "pkg-config: $out"
[[ "$out" == *"consumer ok"* ]]

# examples/hello as a project of its own, then its source once more through pkg-config;
# both run headless (they press Space and Escape themselves) in the folder of its tyr.ini
# and archive.
hello=$tmp/hello
cmake -S "$root/examples/hello" -B "$hello" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$hello" >/dev/null
c++ -std=c++17 -Wall -Wextra -Werror -Wwrite-strings $flags "$root/examples/hello/hello.cpp" \
  -o "$hello/hello_pc" $(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs zor)
for game in hello hello_pc; do
  out=$(cd "$hello" && SDL_AUDIODRIVER=dummy "$hello/$game" --headless 60 2>&1)
  echo "$game: $(grep '^hello:' <<<"$out" | tr '\n' ' ')"
  grep -qx 'hello: music on' <<<"$out"
  grep -qx 'hello: 61 frames, 1 effect(s) played, quit by Escape' <<<"$out"
done

# The demo as a project of its own, on the installed package only; two headless runs of the
# kept script give the kept frame and audio hashes and the same WAV.
demo=$tmp/demo
cmake -S "$root/examples/demo" -B "$demo" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$demo" >/dev/null
for f in gemrun.ufs intro.avi ZOR/DATA/tyr.ini; do [[ -s "$demo/demo/$f" ]]; done
grep -qx "append=$tmp/prefix/lib" "$demo/demo/ZOR/DATA/tyr.ini"
for run in 1 2; do
  (cd "$demo" && "$demo/gemrun" --headless --no-png --play "$root/examples/demo/gemrun.rec" \
    --out "$demo/run$run" >/dev/null 2>"$demo/run$run.log") ||
    { cat "$demo/run$run.log"; exit 1; }
  cmp -s "$demo/run$run/hashes.txt" "$root/tests/demo/gemrun.hashes" ||
    { echo "demo outside the tree: run $run differs from the kept hashes"; exit 1; }
done
cmp -s "$demo/run1/sound.wav" "$demo/run2/sound.wav"
echo "demo outside the tree: built, two headless runs give the kept hashes" \
  "($(wc -l <"$demo/run1/hashes.txt") lines) and the same WAV"
# The installed tool in a pipe: the first line on standard output is the listing itself.
ufs="$tmp/prefix/bin/ufs"
(cd "$tmp" && mkdir -p tree && echo data > tree/a.txt && "$ufs" create piped.ufs >/dev/null &&
  "$ufs" add piped.ufs tree >/dev/null)
first=$("$ufs" list "$tmp/piped.ufs" -r | head -n1)
echo "installed ufs list | head -1: $first"
[[ "$first" == *"/tree/" ]]
