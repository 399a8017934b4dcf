#!/bin/sh
# A folder run gives the same output on one worker and on several: the
# records on stdout (times aside), the messages on stderr, the exit code,
# and every file it writes, byte for byte.
#   jobs_same.sh OUT JOBS FAILS COMMAND...
# (The list of its own files that a run leaves in each folder names their
# inodes and times, so it is left out.)
# Runs COMMAND --jobs 1 and COMMAND --jobs N for each N of JOBS (a list
# separated by commas), each with its own --out below OUT, as text and as
# --json. FAILS is "fails" when the folder holds frames that fail (the
# runs must then exit 1 and say so), "good" when it does not.
set -u
out=$1 jobs=$2 fails=$3
shift 3
rm -rf "$out"
mkdir -p "$out"
fail() { echo "jobs_same: $*"; exit 1; }
# Times are the only figures that differ between runs.
mask_times() {
  sed -E -e 's/[0-9]+\.[0-9]+ ms/T ms/g' -e 's/^(  [a-z]+) +[0-9. ]+$/\1 T/' \
    -e 's/"(times_ms|median_ms|worst_ms)":\{[^}]*\}/"\1":{}/g' \
    -e 's/"(open_ms|close_ms|ms)":[-0-9.e+]+/"\1":0/g' -e "s|$out/[a-z0-9-]*/|OUT/|g" "$1"
}
for form in text json; do
  extra=""
  [ "$form" = json ] && extra="--json"
  for n in 1 $(echo "$jobs" | tr ',' ' '); do
    dir="$out/$form-$n"
    "$@" $extra --jobs "$n" --out "$dir" >"$out/$form-$n.stdout" 2>"$out/$form-$n.stderr" </dev/null
    echo $? >"$out/$form-$n.status"
    mask_times "$out/$form-$n.stdout" >"$out/$form-$n.masked"
    sed "s|$out/[a-z0-9-]*/|OUT/|g" "$out/$form-$n.stderr" >"$out/$form-$n.err-masked"
    [ -d "$dir" ] || fail "$form --jobs $n wrote no output folder"
  done
  if [ "$fails" = fails ]; then
    [ "$(cat "$out/$form-1.status")" -eq 1 ] || fail "the folder holds failing frames, yet the run exited $(cat "$out/$form-1.status")"
    grep -q "failed" "$out/$form-1.stderr" || fail "no failure message in the $form run"
  else
    [ "$(cat "$out/$form-1.status")" -eq 0 ] || { cat "$out/$form-1.stderr"; fail "the $form run failed"; }
  fi
  for n in $(echo "$jobs" | tr ',' ' '); do
    for what in status masked err-masked; do
      cmp -s "$out/$form-1.$what" "$out/$form-$n.$what" ||
        { diff "$out/$form-1.$what" "$out/$form-$n.$what" | head -20; fail "$form: --jobs $n differs from --jobs 1 in its $what"; }
    done
    diff -r -x .nailscope-output "$out/$form-1" "$out/$form-$n" >/dev/null ||
      { diff -r -x .nailscope-output "$out/$form-1" "$out/$form-$n" | head -5; fail "$form: --jobs $n wrote other files than --jobs 1"; }
  done
done
ls "$out/text-1" | grep -q . || fail "nothing written"
echo "jobs_same: --jobs $jobs gave the output of --jobs 1"
