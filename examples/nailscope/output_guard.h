// What a run may write over. Checked for every output before the first
// frame, and again for each file just before it is moved into place:
// - a name that nothing holds, or a file that the folder's own-output
//   record lists as nailscope's and that is unchanged since, is written;
// - any other file only with --overwrite;
// - a file the run reads (model, group table, frame, truth mask) never, nor
//   a folder or anything else that is not a regular file;
// - --out, and each --out-each subfolder, is never the folder of frames or
//   of truth masks.
#pragma once

#include <string>
#include <vector>

#include "frame_files.h"
#include "options.h"

namespace nailscope {

// The outputs this run will write, against the files that are there now;
// throws a Failure naming the first one that may not be replaced.
// `truth_masks` are the truth files of the run (any order, empty entries
// ignored).
void check_output_plan(const Options& options, const FrameSet& set,
                       const std::vector<std::string>& truth_masks);

// One output's final path; throws a Failure naming it when it holds a file
// that the run may not replace.
void check_replaceable(const std::string& target, bool overwrite);

}  // namespace nailscope
