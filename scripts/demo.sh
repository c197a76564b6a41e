#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in and the command-line host, and
# renders demos through the real plug-in, exactly as a DAW would load it.
#   scripts/demo.sh [INPUT.wav]     (a built-in vowel signal, or spoken text when espeak-ng is
#                                    installed, when no input is given)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

BUILD=build/release
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target Tessaloquin tessaloquin-host

PLUGIN="$BUILD/Tessaloquin.so"
HOST="$BUILD/host/tessaloquin-host"
OUT="${TESSA_DEMO_DIR:-out}"
mkdir -p "$OUT"

INPUT="${1:-}"
if [ -z "$INPUT" ]; then
  if command -v espeak-ng >/dev/null 2>&1; then
    espeak-ng -w "$OUT/speech.wav" -s 140 \
      "Tessaloquin codes and decodes your voice by warped linear prediction." 2>/dev/null
    INPUT="$OUT/speech.wav"
  else
    INPUT="gen:vowels"
  fi
fi
echo "input: $INPUT"

quiet() { "$@" 2> >(grep -v '^UnitWarpedLattice::SetOrder' >&2); }

# 1. One instance in code+decode: the decoder's warp differs from the coder's, which shifts the
#    formants (a deeper, larger-sounding voice).
quiet "$HOST" render "$PLUGIN" "$INPUT" "$OUT/formant_shift.wav" \
  --set "code method=code+decode" --set "order=24" --set "stereo link=on" \
  --set "code warp=0.5" --set "decode warp=0.35" --set "code rate=0.3"

# 2. Two instances joined as a DAW routes them: A codes with time-domain side information on
#    outputs 3 and 4, B decodes from its inputs 3 and 4.
quiet "$HOST" chain "$PLUGIN" "$PLUGIN" "$INPUT" "$OUT/chain_td.wav" \
  --a-set "code method=code td" --a-set "order=16" --a-set "stereo link=on" \
  --b-set "code method=decode td" --b-set "order=16"

# 3. The same with sinusoidal-line side information, and a rotated decoder for a robotic colour.
quiet "$HOST" chain "$PLUGIN" "$PLUGIN" "$INPUT" "$OUT/chain_fd_rotated.wav" \
  --a-set "code method=code fd" --a-set "order=16" --a-set "stereo link=on" \
  --a-set "cfd freq=260" --a-set "cfd dev=0.25" --b-set "cfd freq=260" --b-set "cfd dev=0.25" \
  --b-set "code method=decode fd" --b-set "order=16" --b-set "decode rotate=3"

# 4. Cross-synthesis: the voice's envelope on a noise carrier at the input's sample rate.
RATE=44100
if [ -f "$INPUT" ]; then RATE=$(od -An -t u4 -j 24 -N 4 "$INPUT" | tr -d ' '); fi
quiet "$HOST" render "$PLUGIN" gen:noise "$OUT/carrier.wav" --rate "$RATE" --seconds 60 \
  --set "code method=code+decode" --set "mix=0"
quiet "$HOST" chain "$PLUGIN" "$PLUGIN" "$INPUT" "$OUT/cross_synthesis.wav" \
  --a-set "code method=code td" --a-set "order=24" \
  --b-set "code method=decode td" --b-set "order=24" --carrier "$OUT/carrier.wav"

echo
echo "Rendered through $PLUGIN:"
for f in formant_shift chain_td chain_fd_rotated cross_synthesis; do
  echo "  $OUT/$f.wav"
done
