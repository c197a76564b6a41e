#!/usr/bin/env bash
# Tessaloquin.so in Ardour 7 (Debian package "ardour"), headless: Ardour's own VST scanner, then
# its Lua session tool (ardour7-lua) creates a session with the plug-in on a track, processes
# pink noise from the dummy audio backend, saves, reloads and saves again; the two saved chunks
# must be identical. See docs/hosts.md.
# Usage: scripts/hosts/ardour_check.sh PATH/TO/Tessaloquin.so
set -euo pipefail
SO=$(realpath "${1:?usage: $0 PATH/TO/Tessaloquin.so}")
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (apt-get install ardour)"; exit 2; }
# (a folder without a dot in its name: Ardour does not look into those for plug-ins)
WORK=$(mktemp -d /tmp/tessa-ardour-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/vst"
cp "$SO" "$WORK/vst/"
export LXVST_PATH="$WORK/vst"
SCRIPT="$(dirname "$0")/ardour_session.lua"

# Ardour's session tool does not scan by itself: it notes a new module in its scan log, and
# takes the result of its scanner from then on.
echo "== discover"
TESSA_SESSION_DIR="$WORK/discover" TESSA_PHASE=discover ardour7-lua "$SCRIPT" 2>&1 | grep -E "^RESULT|Error"
echo "== Ardour's VST scanner"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f -v "$WORK/vst/$(basename "$SO")" 2>&1 |
  grep -E "Found Plugin|VST2Info|ERROR|Error" || true

echo "== create, process, save"
TESSA_SESSION_DIR="$WORK/session" TESSA_PHASE=create ardour7-lua "$SCRIPT" 2>&1 | grep -E "^RESULT|Error" 
echo "== reload, process, save again"
TESSA_SESSION_DIR="$WORK/session" TESSA_PHASE=reload ardour7-lua "$SCRIPT" 2>&1 | grep -E "^RESULT|Error"

chunk() { grep -o '<chunk program="[0-9]*">[^<]*</chunk>' "$1"; }
first=$(chunk "$WORK/session/tessa.ardour")
again=$(chunk "$WORK/session/reloaded.ardour")
echo "== chunk saved: ${#first} base64 characters; saved again after the reload: ${#again}"
if [ -n "$first" ] && [ "$first" = "$again" ]; then
  echo "RESULT chunk identical after save, reload and save"
else
  echo "RESULT chunk DIFFERS after reload"
  exit 1
fi
