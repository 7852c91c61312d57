#!/usr/bin/env bash
# The whole render command beside a plain re-save of the same file.
#
# Times `kestrune-host render in.png out.png --resolution 4 --luminosity off`
# on a 3840 x 2160 16-bit PNG against `convert in.png out.png` by ImageMagick
# on one thread, alternately, as whole-process wall-clock times, and prints the
# median of each and their ratio (below 1: the render is the quicker).
#
#   bash bench/render_vs_resave.sh [PHOTO] [RUNS]
#
# PHOTO is any picture ImageMagick reads, made into the 4K 16-bit input; by
# default a photograph of the mate-backgrounds package if installed, else (or
# with PHOTO "generated") a plasma picture drawn by ImageMagick. RUNS defaults
# to 5. ImageMagick is needed for the measurement only (apt-get install
# imagemagick; mate-backgrounds for the photographs); the project does not
# use either.
# The program is the release build's (build/release, or KESTRUNE_HOST).
set -euo pipefail
cd "$(dirname "$0")/.."
host=${KESTRUNE_HOST:-build/release/tools/host/kestrune-host}
photo=${1:-}
runs=${2:-5}

if [ ! -x "$host" ]; then
  echo "render_vs_resave: no $host; build the release first:" >&2
  echo "  cmake -S . -B build/release && cmake --build build/release -j" >&2
  exit 2
fi
if ! convert -version 2>/dev/null | grep -q ImageMagick; then
  echo "render_vs_resave: ImageMagick's convert is needed for the measurement: apt-get install imagemagick" >&2
  exit 2
fi
if [ "$photo" = generated ]; then
  photo=""
elif [ -z "$photo" ]; then
  for candidate in /usr/share/backgrounds/mate/nature/Garden.jpg /usr/share/backgrounds/mate/nature/Wood.jpg; do
    if [ -f "$candidate" ]; then
      photo=$candidate
      break
    fi
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "$photo" ]; then
  echo "input: $photo, scaled and cropped to 3840 x 2160, 16 bits"
  convert "$photo" -resize '3840x2160^' -gravity center -extent 3840x2160 -depth 16 "PNG48:$work/in.png"
else
  echo "input: a generated plasma picture, 3840 x 2160, 16 bits"
  convert -seed 1 -size 3840x2160 plasma:fractal -blur 0x1 -depth 16 "PNG48:$work/in.png"
fi
echo "$(stat -c %s "$work/in.png") bytes"

# Wall-clock seconds of one command.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

render_times=()
resave_times=()
for ((i = 1; i <= runs; i++)); do
  r=$(seconds "$host" render "$work/in.png" "$work/render.png" --resolution 4 --luminosity off)
  s=$(seconds env MAGICK_THREAD_LIMIT=1 convert "$work/in.png" "$work/resave.png")
  render_times+=("$r")
  resave_times+=("$s")
  printf 'run %d: render %6.3f s   re-save %6.3f s\n' "$i" "$r" "$s"
done
render=$(printf '%s\n' "${render_times[@]}" | median)
resave=$(printf '%s\n' "${resave_times[@]}" | median)
printf 'output: render %d bytes, re-save %d bytes\n' "$(stat -c %s "$work/render.png")" \
  "$(stat -c %s "$work/resave.png")"
awk -v r="$render" -v s="$resave" \
  'BEGIN { printf "median: render %.3f s, re-save %.3f s, ratio render / re-save %.2f\n", r, s, r / s }'
