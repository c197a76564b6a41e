#!/usr/bin/env bash
# Cost of Tessaloquin beside mda TalkBox, each in its own command-line host, on the same 60 s
# stereo input at 512-frame blocks:
#
#   bench/talkbox_compare.sh [ORDER [ROUNDS [CPU]]]      (defaults: 4, 7, 2)
#
# Tessaloquin (code+decode at ORDER) renders through build/release's tessaloquin-host; TalkBox
# (Debian's mda-lv2) through lv2file -b 512. Each host's own cost (reading, writing, the block
# loop) is measured in the same rounds with a plug-in that does next to nothing (DPF's
# CycleShifter VST at its defaults, mda Stereo LV2) and subtracted. Every run is pinned to CPU
# with taskset; the figures are medians over ROUNDS. Needs sox, lv2file (lv2file), mda-lv2 and
# dpf-plugins-vst; not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
order=${1:-4}
rounds=${2:-7}
cpu=${3:-2}
build=${TESSA_BUILD:-build/release}
host="$build/host/tessaloquin-host"
plugin="$build/Tessaloquin.so"
null_vst=/usr/lib/vst/CycleShifter-vst.so
talkbox=http://drobilla.net/plugins/mda/TalkBox
null_lv2=http://drobilla.net/plugins/mda/Stereo
for need in "$host" "$plugin" "$null_vst"; do
  [ -e "$need" ] || { echo "talkbox_compare: $need missing" >&2; exit 2; }
done
command -v lv2file >/dev/null && command -v sox >/dev/null || { echo "talkbox_compare: needs lv2file and sox" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/talkbox.XXXXXX")
trap 'rm -rf "$work"' EXIT
seconds=60
frames=$((seconds * 44100))
# A voiced sawtooth glide on the left, noise (TalkBox's carrier input) on the right.
sox -R -n -r 44100 -b 32 -e floating-point "$work/l.wav" synth $seconds sawtooth 100-300 vol 0.3
sox -R -n -r 44100 -b 32 -e floating-point "$work/r.wav" synth $seconds whitenoise vol 0.3
sox -M "$work/l.wav" "$work/r.wav" "$work/in.wav"

# Wall time of one command in seconds.
timed() {
  local s e
  s=$EPOCHREALTIME
  taskset -c "$cpu" "$@" </dev/null >/dev/null 2>&1 || { echo "talkbox_compare: failed: $*" >&2; exit 1; }
  e=$EPOCHREALTIME
  echo "$e - $s" | bc -l
}

declare -A times
for ((r = 0; r < rounds; r++)); do
  times[tessa]+="$(timed "$host" render "$plugin" "$work/in.wav" "$work/t.wav" --block 512 \
    --set "code method=code+decode" --set "order=$order") "
  times[vstnull]+="$(timed "$host" render "$null_vst" "$work/in.wav" "$work/n.wav" --block 512) "
  times[talkbox]+="$(timed lv2file -b 512 --ignore-clipping -i "$work/in.wav" -o "$work/b.wav" "$talkbox") "
  times[lv2null]+="$(timed lv2file -b 512 --ignore-clipping -i "$work/in.wav" -o "$work/m.wav" "$null_lv2") "
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
t=$(echo "${times[tessa]}" | median)
tn=$(echo "${times[vstnull]}" | median)
b=$(echo "${times[talkbox]}" | median)
bn=$(echo "${times[lv2null]}" | median)
ns() { echo "$1 * 1000000000 / $frames" | bc -l; }
printf 'input: %d s stereo at 44.1 kHz, 512-frame blocks, CPU %s, median of %d rounds\n' "$seconds" "$cpu" "$rounds"
printf '%-38s %9s %9s %9s\n' "" "s" "ns/st.s" "net ns"
printf '%-38s %9.3f %9.1f %9.1f\n' "Tessaloquin code+decode order $order" "$t" "$(ns "$t")" "$(ns "$(echo "$t - $tn" | bc -l)")"
printf '%-38s %9.3f %9.1f\n' "  tessaloquin-host, CycleShifter" "$tn" "$(ns "$tn")"
printf '%-38s %9.3f %9.1f %9.1f\n' "mda TalkBox" "$b" "$(ns "$b")" "$(ns "$(echo "$b - $bn" | bc -l)")"
printf '%-38s %9.3f %9.1f\n' "  lv2file, mda Stereo" "$bn" "$(ns "$bn")"
printf 'real-time factor of the Tessaloquin render: %.0f\n' "$(echo "$seconds / $t" | bc -l)"
printf 'ratio Tessaloquin / TalkBox, net: %.2f  (gross %.2f)\n' \
  "$(echo "($t - $tn) / ($b - $bn)" | bc -l)" "$(echo "$t / $b" | bc -l)"
