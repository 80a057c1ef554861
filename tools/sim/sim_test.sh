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
# idle waits on the plug-in and names what kept it busy past its limit;
# expect= checks the screen after a step and names the step that failed.
"$sim" --dir "$work" --keys "idle,expect=Gravelrunner +Online Rally,down,down,enter,idle,expect=Practice.*Start Stage" \
  --screen "$work/idle.txt" </dev/null 2>"$work/idle.err" || { echo "idle or expect failed:"; cat "$work/idle.err"; exit 1; }
grep -q "^grn_sim: step 6 idle: Practice" "$work/idle.err" || { echo "the steps are not named:"; cat "$work/idle.err"; exit 1; }
set +e
"$sim" --dir "$work" --keys "idle,expect=Rally Finished" --screen "$work/expect.txt" </dev/null 2>"$work/expect.err"
rc=$?
# No busy plug-in waits less than no time: the practice dialog's car check
# is at work in the frame after its Enter.
"$sim" --dir "$work" --step-ms 0 --idle-limit-ms 0 --keys "idle,down,down,enter,idle" --screen "$work/busy.txt" \
  </dev/null 2>"$work/busy.err"
busy_rc=$?
set -e
[ "$rc" = 4 ] && grep -q "step 2: the screen does not match 'Rally Finished'" "$work/expect.err" \
  || { echo "a screen that does not match did not fail its step ($rc):"; cat "$work/expect.err"; exit 1; }
[ -s "$work/expect.txt" ] || { echo "no screen written for a failed check"; exit 1; }
[ "$busy_rc" = 3 ] && grep -q "step 5 (idle): still busy after 0 ms" "$work/busy.err" && grep -q "^a worker at .*[.]lua:[0-9]" "$work/busy.err" \
  || { echo "a busy plug-in past the idle limit did not fail with what kept it busy ($busy_rc):"; cat "$work/busy.err"; exit 1; }
# A simulator whose service is stopped keeps its address: another one
# started meanwhile takes another, and the service starts there again. The
# first one stays stopped for about nine seconds, the second lives past its
# restart, so a slow start of either on a loaded machine changes nothing.
mkdir "$work/a" "$work/b"
"$sim" --dir "$work/a" --step-ms 1000 --keys "service-stop,wait,wait,wait,wait,wait,wait,wait,wait,service-start" \
  --screen "$work/a/screen.txt" </dev/null 2>"$work/a/err" &
first=$!
for _ in $(seq 600); do grep -q "step 1 service-stop" "$work/a/err" 2>/dev/null && break; sleep 0.05; done
"$sim" --dir "$work/b" --step-ms 12000 --keys wait --screen "$work/b/screen.txt" </dev/null 2>/dev/null &
second=$!
for _ in $(seq 600); do [ -s "$work/b/game/grndata/redirect" ] && break; sleep 0.05; done
[ "$(cat "$work/a/game/grndata/redirect")" != "$(cat "$work/b/game/grndata/redirect" 2>/dev/null)" ] \
  || { echo "the second simulator took the stopped service's address $(cat "$work/a/game/grndata/redirect")"; exit 1; }
wait "$first" || { echo "the first simulator's service did not start again:"; cat "$work/a/err"; exit 1; }
wait "$second" || { echo "the second simulator failed"; exit 1; }

echo "simulator: three scripted starts, one game folder and database, outputs where asked, lines whole; idle and expect= fail as they should"
