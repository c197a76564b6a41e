#!/usr/bin/env bash
# Tessaloquin.lv2 in Ardour 7 (Debian package "ardour"), headless: its Lua session tool
# (ardour7-lua) inserts the plug-in by URI on a track of four channels, processes pink noise from
# the dummy audio backend, sets three controls, saves, reloads and saves again; the controls must
# come back and the LV2 state (the bank document) must be the same. See docs/hosts.md.
# Usage: scripts/hosts/ardour_lv2_check.sh PATH/TO/Tessaloquin.lv2
set -euo pipefail
BUNDLE=$(realpath "${1:?usage: $0 PATH/TO/Tessaloquin.lv2}")
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (apt-get install ardour)"; exit 2; }
WORK=$(mktemp -d /tmp/tessa-ardour-lv2-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/lv2"
cp -r "$BUNDLE" "$WORK/lv2/"
export LV2_PATH="$WORK/lv2"
SCRIPT="$(dirname "$0")/ardour_lv2_session.lua"

echo "== create, process, save"
TESSA_SESSION_DIR="$WORK/session" TESSA_PHASE=create ardour7-lua "$SCRIPT" 2>&1 | grep -E "^RESULT|Error"
echo "== reload, process, save again"
TESSA_SESSION_DIR="$WORK/session" TESSA_PHASE=reload ardour7-lua "$SCRIPT" 2>&1 | grep -E "^RESULT|Error"

# Ardour keeps the plug-in's state in a folder of its own and writes a new one only when the state
# differs from the last one saved.
first=$(grep -o 'state-dir="[^"]*"' "$WORK/session/tessa.ardour")
again=$(grep -o 'state-dir="[^"]*"' "$WORK/session/reloaded.ardour")
state=$(find "$WORK/session/plugins" -name state.ttl | head -1)
echo "== state folders: $first, after the reload: $again; bank document in $(basename "$(dirname "$state")"):" \
  "$(grep -c '<program plugin' "$state" || true) programs, current order $(grep -o '<order>[0-9]*</order>' "$state" | head -1)"
if [ -n "$first" ] && [ "$first" = "$again" ] && grep -q '<order>24</order>' "$state"; then
  echo "RESULT state identical after save, reload and save"
else
  echo "RESULT state DIFFERS after reload"
  exit 1
fi
