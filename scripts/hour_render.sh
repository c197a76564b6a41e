#!/usr/bin/env bash
# An hour of audio in each coding method at order 40 with random automation, the five methods
# in parallel (one core each): cost per block over time, peak levels, non-finite samples.
# Usage: scripts/hour_render.sh [MINUTES]   (default 60; the build goes to build/hour-render)
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES=${1:-60}
DIR=build/hour-render
cmake -S . -B "$DIR" -DCMAKE_BUILD_TYPE=Release -DTESSA_TESTS=OFF >/dev/null
cmake --build "$DIR" --target tessa-hour-render -j"$(nproc)" >/dev/null
mkdir -p "$DIR/results"
for m in 0 1 2 3 4; do
  "$DIR/bench/hour_render/tessa-hour-render" "$m" --minutes "$MINUTES" >"$DIR/results/method$m.txt" 2>/dev/null &
done
status=0
wait || status=$?
cat "$DIR"/results/method*.txt
exit $status
