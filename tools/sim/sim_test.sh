#!/bin/sh
# The simulator's scripted mode, as end-to-end tests and docs use it: it starts
# without a terminal, shows the plug-in's page as text, and a second start
# reuses the game folder and the service's database of the first. Output
# files named relative land in the folder it was started in, and the text
# keeps a line that runs past column 80 whole.
set -eu
sim=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$sim" --dir "$work" --keys wait --screen "$work/first.txt" </dev/null
grep -q "Gravelrunner v0.40.1460" "$work/first.txt" || { echo "no page in the first screen:"; cat "$work/first.txt"; exit 1; }
[ -f "$work/service.db" ] || { echo "the service kept no database"; exit 1; }
[ -s "$work/game/grndata/redirect" ] || { echo "no redirect file"; exit 1; }

echo "left by the first start" > "$work/game/savedgames/marker.lsp"
"$sim" --dir "$work" --keys wait --screen "$work/second.txt" --log "$work/calls.txt" </dev/null
[ -f "$work/game/savedgames/marker.lsp" ] || { echo "the second start did not reuse the game folder"; exit 1; }
grep -q "Gravelrunner v0.40.1460" "$work/second.txt" || { echo "no page in the second screen"; exit 1; }
grep -q '^WriteText 10 465 "Gravelrunner v0.40.1460"' "$work/calls.txt" || { echo "no drawing-call log"; cat "$work/calls.txt"; exit 1; }

mkdir "$work/caller"
(cd "$work/caller" && "$sim" --dir .. --keys wait --screen screen.txt --log calls.txt --png screen.png </dev/null)
for f in screen.txt calls.txt screen.png; do
  [ -s "$work/caller/$f" ] || { echo "$f is not in the folder the simulator started in"; ls -R "$work/game" | grep -n "$f"; exit 1; }
  [ ! -e "$work/game/$f" ] || { echo "$f landed in the game folder"; exit 1; }
done
grep -q "Gravelrunner v0.40.1460 .*Online rallies for RBR$" "$work/caller/screen.txt" \
  || { echo "the page's last line is not whole:"; cat "$work/caller/screen.txt"; exit 1; }
echo "simulator: three scripted starts, one game folder and database, outputs where asked, lines whole"
