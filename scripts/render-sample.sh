#!/usr/bin/env bash
# Installs the packages, builds the plug-in and the test host, and renders the
# bundled sample frame through the plug-in. Extra arguments go to
# `kestrune-host render` (e.g. --local 200 --luminosity off).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs" --target kestrune-host kestrune-sample

input="$build/sample.png"
output=build/sample-out.png
"$build/tools/host/kestrune-host" render "$input" "$output" "$@"
echo "Sample frame:   $input"
echo "Rendered frame: $output"
