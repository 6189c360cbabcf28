#!/usr/bin/env bash
# The main job: builds the optimised tree and runs the demo game GEM RUN. With a display
# (DISPLAY or WAYLAND_DISPLAY set) it plays in a window with sound; without one it runs
# headless on the kept event script and writes PNG frames and a WAV of the sound into
# build/default/gemrun-out. Extra arguments go to the game (gemrun --help lists them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset default >/dev/null
# The game, and the tools the README describes (the game's data needs all but aviplay).
cmake --build --preset default --target gemrun ufs zorpal zorimg zorfont sndbank midisong \
  aviencode aviplay
# The game writes its compiled sound bank and the movie's cache into its working folder.
mkdir -p build/default/gemrun-run
cd build/default/gemrun-run
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec ../bin/gemrun "$@"
fi
rm -rf "$root/build/default/gemrun-out"
exec ../bin/gemrun --headless --play "$root/examples/demo/gemrun.rec" \
  --out "$root/build/default/gemrun-out" "$@"
