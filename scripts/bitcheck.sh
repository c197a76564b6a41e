#!/usr/bin/env bash
# Bit-for-bit check of the plug-in's output across a code change.
#
#   scripts/bitcheck.sh make REFDIR      renders the table of cases below into REFDIR
#   scripts/bitcheck.sh compare REFDIR   renders them again and compares every output byte
#
# Both run the real plug-in through the command-line host of this tree (TESSA_BUILD, default
# build/release, must be built). `make` also writes the input files into REFDIR, so that
# `compare` on another branch or after a rebuild reads exactly the same input bytes. Run `make`
# on the code before a change and `compare` after it; the exit status is 0 only when every case
# matches byte for byte.
#
# The table covers every coding method (code fd and code td with their four outputs, code+decode,
# decode fd and decode td through a coder-decoder chain), orders 2, 4, 16 and 40, linked and
# unlinked stereo, code and decode warps 0 and 0.5, decode rotate and rez, a program change and
# odd block sizes (1, 7, 333, 4097 frames beside the default).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: $0 make|compare REFDIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
mode=$1
ref=$2
case "$mode" in make|compare) ;; *) usage ;; esac

build=${TESSA_BUILD:-build/release}
host="$build/host/tessaloquin-host"
plugin="$build/Tessaloquin.so"
[ -x "$host" ] && [ -f "$plugin" ] || { echo "bitcheck: build $build first (needs $host and $plugin)" >&2; exit 2; }

# Numbers are given as the host's normalised values 0..1 (--setn in the table): hosts that read
# --set in displayed units take them with --set-normalised, older ones with --set.
normalised=""
if "$host" info "$plugin" --set-normalised mix=1 </dev/null >/dev/null 2>&1; then normalised="-normalised"; fi

# Normalised values: warp 0.5 is 0.7525 (the knob spans -0.99..0.99), warp 0 is 0.5.
W0=0.5
W5=0.7525

# name | command (render or chain) | input | arguments
cases() {
  local m o l w
  # Coders: residual and side outputs.
  for m in "code fd" "code td"; do
    for o in 2 4 16 40; do
      for l in 0 1; do
        echo "coder-${m// /}-o$o-l$l|render|st|--outputs 4 --set code method=$m --set order=$o --setn stereo link=$l --setn code warp=$W5"
      done
    done
    echo "coder-${m// /}-o16-w0|render|st|--outputs 4 --set code method=$m --set order=16 --setn code warp=$W0"
  done
  # One instance coding and decoding.
  for o in 2 4 16 40; do
    for l in 0 1; do
      for w in $W0 $W5; do
        echo "cd-o$o-l$l-w$w|render|st|--set code method=code+decode --set order=$o --setn stereo link=$l --setn decode warp=$w --setn code warp=$w"
      done
    done
  done
  echo "cd-o16-rot|render|st|--set code method=code+decode --set order=16 --setn decode rotate=0.3 --setn decode warp=$W5"
  echo "cd-o40-rot-l1|render|st|--set code method=code+decode --set order=40 --setn stereo link=1 --setn decode rotate=0.7"
  echo "cd-o16-rez|render|st|--set code method=code+decode --set order=16 --setn decode rez=0.6 --setn decode warp=0.3"
  echo "cd-o40-rez0|render|st|--set code method=code+decode --set order=40 --setn decode rez=0 --setn mix=0.7"
  echo "cd-o4-vowels|render|vowels|--set code method=code+decode --set order=4 --setn code warp=0.6 --setn decode warp=0.4"
  echo "cd-o40-noise|render|noise|--set code method=code+decode --set order=40 --setn code mix=0.5 --setn code rate=0.3"
  echo "cd-o16-impulse|render|impulse|--set code method=code+decode --set order=16"
  echo "cd-program|render|st|--program 5 --set code method=code+decode --set order=24 --setn decode warp=$W5"
  echo "cd-program-chunk|render|st|--program 9 --set code method=code+decode --set order=8 --setn stereo link=1 --setn decode rotate=0.2"
  # Odd block sizes.
  for b in 1 7 333 4097; do
    echo "cd-o16-b$b|render|st|--block $b --set code method=code+decode --set order=16 --setn decode warp=$W5"
    echo "ctd-o40-b$b|render|st|--block $b --outputs 4 --set code method=code td --set order=40 --setn stereo link=1"
    echo "cfd-o16-l1-b$b|render|st|--block $b --outputs 4 --set code method=code fd --set order=16 --setn stereo link=1 --setn code warp=$W5"
    echo "cd-o16-l1-b$b|render|st|--block $b --set code method=code+decode --set order=16 --setn stereo link=1 --setn decode warp=$W5"
  done
  echo "cd-o40-l1-b2|render|noise|--block 2 --set code method=code+decode --set order=40 --setn stereo link=1 --setn code warp=0.3"
  echo "cd-o40-b2|render|impulse|--block 2 --set code method=code+decode --set order=40 --setn code warp=0.3"
  # Coder into decoder, both methods.
  for m in fd td; do
    for o in 4 16 40; do
      for l in 0 1; do
        echo "chain-$m-o$o-l$l|chain|st|--a-set code method=code $m --b-set code method=decode $m --a-set order=$o --b-set order=$o --a-setn stereo link=$l --b-setn decode warp=$W5"
      done
    done
    echo "chain-$m-o16-rot|chain|st|--a-set code method=code $m --b-set code method=decode $m --a-set order=16 --b-set order=16 --b-setn decode rotate=0.3 --b-setn decode warp=$W0"
    echo "chain-$m-o40-rez|chain|st|--a-set code method=code $m --b-set code method=decode $m --a-set order=40 --b-set order=40 --b-setn decode rez=0.5 --a-setn code warp=$W5"
    echo "chain-$m-o16-b7|chain|st|--block 7 --a-set code method=code $m --b-set code method=decode $m --a-set order=16 --b-set order=16"
    echo "chain-$m-o4-carrier|chain|vowels|--carrier $ref/in/noise.wav --a-set code method=code $m --b-set code method=decode $m --a-set order=4 --b-set order=4"
  done
  # Two instances in the unlikely method pairs: a decoder fed by a coder of the other kind.
  echo "chain-mixed|chain|st|--a-set code method=code td --b-set code method=decode fd --a-set order=16 --b-set order=16"
}

# The sample data of WAV files (the writer's header carries a time stamp, so whole files differ
# from run to run): "sum FILE" prints a hash of the data, "compare A B" is silent and succeeds
# when both hold the same channels and data bytes, else prints the first differing frame.
samples() {
  python3 - "$@" <<'PY'
import hashlib, struct, sys

def read(path):
    with open(path, "rb") as f:
        b = f.read()
    if b[:4] != b"RIFF" or b[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, channels, data = 12, 0, None
    while pos + 8 <= len(b):
        tag, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        body = b[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
        elif tag == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if data is None:
        sys.exit(f"{path}: no data")
    return channels, data

if sys.argv[1] == "sum":
    ch, data = read(sys.argv[2])
    print(hashlib.sha256(data).hexdigest(), ch, sys.argv[2].rsplit("/", 1)[-1])
    sys.exit(0)
(ca, a), (cb, b) = read(sys.argv[2]), read(sys.argv[3])
if ca == cb and a == b:
    sys.exit(0)
if ca != cb or len(a) != len(b):
    print(f"shape differs ({ca} channels, {len(a)} bytes against {cb}, {len(b)})")
    sys.exit(1)
i = next(i for i in range(0, len(a), 4) if a[i:i + 4] != b[i:i + 4])
x, y = struct.unpack("<f", a[i:i + 4])[0], struct.unpack("<f", b[i:i + 4])[0]
print(f"frame {i // 4 // ca} channel {i // 4 % ca + 1}: {x!r} against {y!r}")
sys.exit(1)
PY
}

mkdir -p "$ref/in"
if [ "$mode" = make ]; then
  # A stereo input whose channels differ (voiced sawtooth sweep left, noise and a tone right),
  # a buzzy mono voice, noise and clicks, made here so that both runs read the same bytes.
  sox -R -n -r 44100 -b 32 -e floating-point "$ref/in/left.wav" synth 2 sawtooth 110-330 vol 0.4
  sox -R -n -r 44100 -b 32 -e floating-point "$ref/in/right.wav" synth 2 pinknoise vol 0.3 synth 2 sine mix 220 vol 0.8
  sox -M "$ref/in/left.wav" "$ref/in/right.wav" "$ref/in/st.wav"
  rm -f "$ref/in/left.wav" "$ref/in/right.wav"
  sox -R -n -r 44100 -b 32 -e floating-point "$ref/in/vowels.wav" synth 2 sawtooth 130 \
    synth 2 sawtooth amod 4 60 vol 0.1 equalizer 700 3q 12 equalizer 1200 3q 9 gain -n -6
  sox -R -n -r 44100 -b 32 -e floating-point "$ref/in/noise.wav" synth 2 whitenoise vol 0.5
  # A click every 0.25 s and silence between (decay into the smallest numbers).
  python3 - "$ref/in/impulse.wav" <<'PY'
import struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<h", 30000 if i % 11025 == 0 else 0) for i in range(88200)))
PY
fi
for f in st vowels noise impulse; do
  [ -f "$ref/in/$f.wav" ] || { echo "bitcheck: $ref/in/$f.wav missing (run make first)" >&2; exit 2; }
done

out="$ref/out"
[ "$mode" = compare ] && out=$(mktemp -d "${TMPDIR:-/tmp}/bitcheck.XXXXXX")
mkdir -p "$out"

total=0
bad=0
while IFS='|' read -r name cmd input args; do
  total=$((total + 1))
  argv=()
  # Split the arguments at " --", keeping spaces inside values ("code method=code fd").
  rest=" $args"
  while [ -n "$rest" ]; do
    rest=${rest# --}
    item=${rest%% --*}
    if [ "$item" = "$rest" ]; then rest=""; else rest=" --${rest#* --}"; fi
    opt=${item%% *}
    val=${item#* }
    # --setn, --a-setn, --b-setn: a normalised value, as this tree's host takes it.
    case "$opt" in *setn) opt="${opt%n}$normalised" ;; esac
    argv+=("--$opt")
    [ "$val" != "$item" ] && argv+=("$val")
  done
  if [ "$cmd" = render ]; then
    "$host" render "$plugin" "$ref/in/$input.wav" "$out/$name.wav" "${argv[@]}" </dev/null >/dev/null 2>"$out/$name.log" ||
      { echo "FAIL $name: host failed:"; tail -3 "$out/$name.log"; bad=$((bad + 1)); continue; }
  else
    "$host" chain "$plugin" "$plugin" "$ref/in/$input.wav" "$out/$name.wav" "${argv[@]}" </dev/null >/dev/null 2>"$out/$name.log" ||
      { echo "FAIL $name: host failed:"; tail -3 "$out/$name.log"; bad=$((bad + 1)); continue; }
  fi
  rm -f "$out/$name.log"
  if [ "$mode" = compare ]; then
    if verdict=$(samples compare "$ref/out/$name.wav" "$out/$name.wav"); then
      echo "same $name"
    else
      echo "DIFF $name: $verdict"
      bad=$((bad + 1))
    fi
  fi
done < <(cases)

if [ "$mode" = make ]; then
  for f in "$ref"/out/*.wav; do samples sum "$f"; done > "$ref/sums"
  echo "bitcheck: $((total - bad)) of $total references made in $ref"
  [ "$bad" -eq 0 ]
  exit
fi
rm -rf "$out"
echo "bitcheck: $((total - bad)) of $total cases bit-identical"
[ "$bad" -eq 0 ]
