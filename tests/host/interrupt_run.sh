#!/bin/sh
# Interrupts a long nailscope run and checks that it cleans up.
#   interrupt_run.sh SIGNAL STATUS OUT COMMAND...
# Runs COMMAND --out OUT (OUT two levels below a folder that does not exist
# yet). For INT, TERM and HUP it waits until the second frame line shows
# that the run is under way and sends SIGNAL; for PIPE, stdout goes to a
# reader that quits after two lines, so the next line written raises
# SIGPIPE. Then checks the exit status, the message and that every folder
# the run created is gone.
set -u
signal=$1 status=$2 out=$3
shift 3
top=$(dirname "$(dirname "$out")")
rm -rf "$top" "$top.log" "$top.err" "$top.status"
fail() { echo "interrupt_run: $*"; echo "--- stdout"; cat "$top.log"; echo "--- stderr"; cat "$top.err"; exit 1; }
if [ "$signal" = PIPE ]; then
  { "$@" --out "$out" 2>"$top.err"; echo $? >"$top.status"; } | head -n 2 >"$top.log"
  got=$(cat "$top.status")
  [ "$(grep -c '^frame [12]/' "$top.log")" -eq 2 ] || fail "the reader did not get two frame lines"
else
  "$@" --out "$out" >"$top.log" 2>"$top.err" &
  pid=$!
  # Polls for the sign of progress rather than sleeping a fixed time, so a
  # slow machine (or qemu) only makes the wait longer.
  tries=0
  until grep -q '^frame 2/' "$top.log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || fail "nailscope ended before it was interrupted"
    tries=$((tries + 1))
    [ "$tries" -le 1200 ] || { kill -9 "$pid"; fail "no second frame within 120 s"; }
    sleep 0.1
  done
  [ -d "$out" ] || fail "the output folder was not made"
  kill -s "$signal" "$pid"
  wait "$pid"
  got=$?
fi
[ "$got" -eq "$status" ] || fail "exit status $got, expected $status"
grep -q "^nailscope: interrupted by SIG$signal" "$top.err" || fail "no message about SIG$signal"
[ ! -e "$top" ] || fail "left behind: $(find "$top" | tr '\n' ' ')"
rm -f "$top.log" "$top.err" "$top.status"
echo "interrupt_run: SIG$signal gave status $got and left nothing behind"
