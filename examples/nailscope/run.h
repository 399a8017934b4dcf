// One nailscope run: check every input, open the session, run the frames
// through both libraries, close the session, then put the pictures in place.
#pragma once

#include "options.h"

namespace nailscope {

// Returns the exit code; throws a Failure for a bad input or a failed run.
int run(const Options& options);

}  // namespace nailscope
