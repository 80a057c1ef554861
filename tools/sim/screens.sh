#!/usr/bin/env bash
# Makes the pictures of docs/screens.md again: each from a fresh simulator
# folder against the reference service, with the keys written beside it in
# the doc. Usage: tools/sim/screens.sh [build/native/bin/grn_sim]
set -euo pipefail
cd "$(dirname "$0")/../.."
sim=${1:-build/native/bin/grn_sim}
out="$PWD/docs/screens"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

setting() { sed -n "s/^$1[ \t]*=[ \t]*//p" config/service.conf; }
user=$(setting demo_user)
password=$(setting demo_password)

# shot NAME KEYS [SIM OPTIONS...]: a fresh folder; with AUTO=1 it starts with
# the automatic login of the demo player.
shot() {
  local name=$1 keys=$2
  shift 2
  local dir="$work/$name"
  mkdir -p "$dir/game"
  if [ "${AUTO:-0}" = 1 ]; then
    printf '[login]\nauto=true\nname=%s\npass=%s\n' "$user" "$password" >"$dir/game/gravelrunner.ini"
  fi
  "$sim" --dir "$dir" --keys "$keys" --screen "$dir/screen.txt" "$@" >/dev/null
  echo "docs/screens/$name.png"
}

shot main "wait" --png "$out/main.png"
shot options "down,down,down,enter,wait" --png "$out/options.png"
shot login "enter,text=$user,enter,text=$password,enter,wait" --png "$out/login.png"
AUTO=1 shot rally_stage "wait,wait,enter,wait,enter,wait,wait,enter,wait" --png "$out/rally_stage.png"
AUTO=1 shot standings "wait,wait,enter,wait,enter,wait,wait,enter,wait,enter,wait,wait,wait,wait,enter,wait,wait" \
  --png "$out/standings.png"
shot setup_editor \
  "down,down,enter,wait,down,down,down,down,down,down,enter,wait,wait,wait,down,down,down,down,down,down,right,down,enter,wait" \
  --png "$out/setup_editor.png"
AUTO=1 shot stage_frame "wait,wait,f1,enter,wait,enter,wait,wait,enter,wait,enter,wait,wait,wait,wait" \
  --png-stage "$out/stage_frame.png"
