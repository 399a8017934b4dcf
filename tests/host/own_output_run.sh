#!/bin/sh
# An earlier run's output folder used as a folder of frames: its pictures
# are not frames, but the user's own photo saved under a picture's name is.
#   own_output_run.sh FOLDER FRAME PHOTO COMMAND...
# FOLDER/first is the first run's output; a camera frame is then added to it
# and it becomes the next runs' --frame, with FOLDER/next as --out. FRAME is
# the raw sample frame, PHOTO the same scene as a PNG.
set -u
folder=$1 frame=$2 photo=$3
shift 3
rm -rf "$folder" "$folder.log"
mkdir -p "$folder"
fail() { echo "own_output_run: $*"; echo "--- output"; cat "$folder.log"; exit 1; }
"$@" --frame "$frame" --out "$folder/first" >"$folder.log" 2>&1 || fail "the first run failed"
[ -f "$folder/first/mask.png" ] || fail "the first run wrote no mask.png"
cp "$frame" "$folder/first/camera.nv12"
run() { "$@" --frame "$folder/first" --out "$folder/next" >"$folder.log" 2>&1; }
run "$@" || fail "the second run took the first one's pictures for frames"
grep -q 'mask.png (written by nailscope)' "$folder.log" || fail "the skipped pictures are not named as nailscope's"
cp "$photo" "$folder/first/mask.png"
run "$@" || fail "the third run failed"
grep -q "^frame 2/2 $folder/first/mask.png: selection 598ae4691e227bc4b8050be20a00," "$folder.log" ||
  fail "the user's own mask.png was not taken as a frame"
rm -rf "$folder" "$folder.log"
echo "own_output_run: nailscope's pictures skipped, the user's photo of the same name taken"
