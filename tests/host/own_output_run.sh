#!/bin/sh
# A frames folder that is also the output folder: the pictures of one run
# are not frames of the next, but the user's own photo saved under a
# picture's name is.
#   own_output_run.sh FOLDER FRAME PHOTO COMMAND...
# FOLDER is made afresh with FRAME (the raw sample frame) in it; COMMAND gets
# --frame FOLDER --out FOLDER. PHOTO is the same scene as a PNG.
set -u
folder=$1 frame=$2 photo=$3
shift 3
rm -rf "$folder" "$folder.log"
mkdir -p "$folder"
cp "$frame" "$folder/camera.nv12"
fail() { echo "own_output_run: $*"; echo "--- output"; cat "$folder.log"; exit 1; }
run() { "$@" --frame "$folder" --out "$folder" >"$folder.log" 2>&1; }
run "$@" || fail "the first run failed"
[ -f "$folder/mask.png" ] || fail "the first run wrote no mask.png"
run "$@" || fail "the second run took the first one's pictures for frames"
grep -q 'mask.png (written by nailscope)' "$folder.log" || fail "the skipped pictures are not named as nailscope's"
cp "$photo" "$folder/mask.png"
run "$@" || fail "the third run failed"
grep -q "^frame 2/2 $folder/mask.png: selection 598ae4691e227bc4b8050be20a00," "$folder.log" ||
  fail "the user's own mask.png was not taken as a frame"
rm -rf "$folder" "$folder.log"
echo "own_output_run: nailscope's pictures skipped, the user's photo of the same name taken"
