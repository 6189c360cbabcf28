#!/usr/bin/env bash
# One headless run of the demo with the kept event script into PNG frames, a WAV file and
# a video file, read back by ffprobe and ImageMagick: as many PNG files as frames, 735
# sample frames of sound per frame, the fades in the frames (a run of frames darkening to
# black), a video whose two streams are as long as each other within one frame, and a
# second run (without PNG files) with the same frames and the same WAV file.
#   check_video.sh GEMRUN SCRIPT OUT [TYR.INI]
set -euo pipefail
gemrun=$(realpath "$1"); script=$(realpath "$2"); out=$3
rm -rf "$out"; mkdir -p "$out"; out=$(realpath "$out")
# In the output folder: the game keeps its sound settings in the working folder, and writes
# its frame size into a copy of its tyr.ini there, never into one another run reads.
[[ -n "${4:-}" ]] && cp "$4" "$out/tyr.ini"
cd "$out"
"$gemrun" --headless --play "$script" --out "$out/run" --video "$out/run.mov" >"$out/log.txt" 2>&1 ||
  { cat "$out/log.txt"; echo "gemrun failed"; exit 1; }
frames=$(awk '$1 == "frames" {print $2}' "$out/run/hashes.txt")
pngs=$(find "$out/run" -name 'frame_*.png' | wc -l)
samples=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 "$out/run/sound.wav")
echo "frames $frames, PNG files $pngs, WAV sample frames $samples"
[[ "$frames" -gt 600 && "$pngs" -eq "$frames" ]] || { echo "PNG files differ from frames"; exit 1; }
[[ "$samples" -eq $((frames * 735)) ]] || { echo "WAV is not 735 sample frames per frame"; exit 1; }
# A fade out: at least 12 frames in a row, each darker than the one before, ending black.
identify -format '%[mean]\n' "$out"/run/frame_*.png | awk '
  { if (NR > 1 && $1 < last) run++; else run = 0; if ($1 == 0 && run >= 12) found = 1; last = $1 }
  END { if (!found) { print "no fade out in the frames"; exit 1 } print "a fade out in the frames" }'
# The video: one picture per frame, and sound as long as the pictures within one frame.
read -r vdur vframes < <(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=nb_read_frames,duration -of csv=p=0 "$out/run.mov" | tr ',' ' ')
adur=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$out/run.mov")
echo "video: $vframes pictures ($vdur s), sound $adur s"
[[ "$vframes" -eq "$frames" ]] || { echo "video pictures differ from frames"; exit 1; }
awk -v n="$vframes" -v a="$adur" 'BEGIN { d = n / 60 - a; if (d < 0) d = -d; exit !(d <= 1 / 60) }' ||
  { echo "video and sound lengths differ by more than a frame"; exit 1; }
echo "video and sound agree"
"$gemrun" --headless --no-png --play "$script" --out "$out/again" >"$out/again.txt" 2>&1 ||
  { cat "$out/again.txt"; echo "second gemrun failed"; exit 1; }
cmp "$out/run/hashes.txt" "$out/again/hashes.txt" && cmp "$out/run/sound.wav" "$out/again/sound.wav" ||
  { echo "a second run differs"; exit 1; }
echo "a second run gives the same frames and WAV"
