// Ground-truth masks for the frames of a run: PNG pictures at camera size,
// nonzero stored value = nail. --truth names one file for a single frame, or a folder
// whose masks are matched to the frames by file-name stem (a.png for
// a.jpg, a.png or a.nv12). Every mask is checked before the session opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_files.h"
#include "options.h"

namespace nailscope {

// The truth mask of each frame of `set`, by index; empty for a frame that
// cannot be read anyway. Throws a Failure for a frame without a mask, a
// mask without a frame (folder runs), a file that is no PNG or a mask of
// another size than the frames.
std::vector<std::string> find_truth(const Options& options, const FrameSet& set);

// Decodes one mask into *mask as 0 and 1: 1 where the stored value is
// nonzero (the grey sample at any depth, any of R, G, B, or a palette image's
// index, not its colour). A mask with an alpha channel that is transparent
// anywhere is read by its alpha instead (nonzero = nail). `scratch` holds
// the samples. Throws a Failure naming the file.
void load_truth(const std::string& path, uint32_t width, uint32_t height,
                std::vector<uint8_t>* scratch, std::vector<uint8_t>* mask);

}  // namespace nailscope
