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

# 1. Every program of the factory bank on the voice (the coder and decoder halves of the talkbox
#    pairs come in 2 below).
rendered=()
while IFS= read -r name; do
  case "$name" in *"(td)"|*"(fd)") continue ;; esac
  file=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '_' | tr -s '_' | sed 's/_$//')
  quiet "$HOST" render "$PLUGIN" "$INPUT" "$OUT/program_$file.wav" --bank factory --program "$name"
  rendered+=("program_$file")
done < <("$HOST" info "$PLUGIN" --bank factory | sed -n '/^programs:/,$p' | tail -n +2 | sed 's/^ *[0-9]* *//')

# 2. Talkbox: the voice codes its envelope on instance A, instance B puts it onto a sawtooth chord
#    (C, E, G) on its inputs 1 and 2, over frames and over lines.
RATE=44100
if [ -f "$INPUT" ]; then RATE=$(od -An -t u4 -j 24 -N 4 "$INPUT" | tr -d ' '); fi
SECONDS_IN=60
if [ -f "$INPUT" ] && command -v soxi >/dev/null 2>&1; then SECONDS_IN=$(soxi -D "$INPUT"); fi
if command -v sox >/dev/null 2>&1; then
  sox -n -r "$RATE" -b 32 -e floating-point -c 1 "$OUT/saw_chord.wav" synth "$SECONDS_IN" \
    sawtooth 130.81 sawtooth 164.81 sawtooth 196.00 remix 1-3 norm -6
  CARRIER="$OUT/saw_chord.wav"
else
  quiet "$HOST" render "$PLUGIN" gen:noise "$OUT/carrier.wav" --rate "$RATE" --seconds "$SECONDS_IN" \
    --set "code method=code+decode" --set "mix=0"
  CARRIER="$OUT/carrier.wav"
fi
quiet "$HOST" chain "$PLUGIN" "$PLUGIN" "$INPUT" "$OUT/talkbox_td.wav" --carrier "$CARRIER" \
  --a-bank factory --a-program "Talkbox Voice (td)" --b-bank factory --b-program "Talkbox Carrier (td)"
quiet "$HOST" chain "$PLUGIN" "$PLUGIN" "$INPUT" "$OUT/talkbox_fd.wav" --carrier "$CARRIER" \
  --a-bank factory --a-program "Line Voice (fd)" --b-bank factory --b-program "Line Carrier (fd)"
rendered+=(talkbox_td talkbox_fd)

# 3. A formant shift set by hand: the decoder's warp above the coder's gives a deeper voice.
quiet "$HOST" render "$PLUGIN" "$INPUT" "$OUT/formant_shift.wav" \
  --set "code method=code+decode" --set "order=24" --set "stereo link=on" \
  --set "code warp=0" --set "decode warp=0.35"
rendered+=(formant_shift)

echo
echo "Rendered through $PLUGIN:"
for f in "${rendered[@]}"; do
  echo "  $OUT/$f.wav"
done
