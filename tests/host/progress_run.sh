#!/bin/sh
# The progress line of a folder run: shown on a terminal (script(1) gives
# the run one), never in a pipe, with --quiet or with --json.
#   progress_run.sh OUT COMMAND...
set -u
out=$1
shift
rm -rf "$out"
mkdir -p "$out"
fail() { echo "progress_run: $*"; exit 1; }
command -v script >/dev/null || { echo "progress_run: no script(1) (bsdutils); skipped"; exit 77; }
quoted=""
for word in "$@"; do quoted="$quoted '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"; done
on_terminal() {  # on_terminal NAME EXTRA...: stdout and stderr through a terminal
  name=$1
  shift
  script -qec "$quoted --out '$out/$name' $*" /dev/null >"$out/$name.tty" </dev/null ||
    fail "$name: the run failed: $(cat "$out/$name.tty")"
}
on_terminal shown
grep -q 'frames/s, .* left' "$out/shown.tty" || fail "no progress line on a terminal"
grep -q "$(printf '\033')\[K" "$out/shown.tty" || fail "the line is not redrawn in place"
on_terminal quiet --quiet
! grep -q 'frames/s' "$out/quiet.tty" || fail "--quiet still shows the line"
on_terminal json --json
! grep -q 'frames/s' "$out/json.tty" || fail "--json shows the line"
"$@" --out "$out/pipe" 2>&1 </dev/null | cat >"$out/pipe.log"
! grep -q 'frames/s' "$out/pipe.log" || fail "the line reaches a pipe"
grep -q '^frame 2/' "$out/pipe.log" || fail "the piped run printed no records"
echo "progress_run: shown on a terminal only"
