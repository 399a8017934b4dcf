// Camera frames on disk: a raw NV12 file (geometry from the options), a PNG
// or JPEG photo (converted to NV12 here), or a folder of them. A single frame
// is checked before the session opens; in a folder a frame that cannot be
// read is noted and reported when its turn comes, and the run goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace nailscope {

enum class FrameFormat { kRawNv12, kPng, kJpeg };

struct FrameFile {
  std::string path;
  std::string output_name;  // the file name without its extension
  FrameFormat format = FrameFormat::kRawNv12;
  uint32_t row_stride = 0;  // bytes per row in both NV12 planes
  uint32_t nv12_size = 0;   // row_stride * height * 3 / 2
  std::string problem;      // why this frame of a folder cannot be used; empty if it can
};

struct FrameSet {
  std::vector<FrameFile> files;  // in name order for a folder
  uint32_t width = 0;            // shared by every usable frame
  uint32_t height = 0;
  bool from_folder = false;
  std::vector<std::string> skipped;  // folder entries that are not frames
};

// Lists and checks the frames named by --frame. A single frame that cannot
// be used, or a folder without one usable frame, throws a Failure.
FrameSet find_frames(const Options& options);

// A file name's extension with its dot, in lower case ("" without one).
std::string lower_extension(const std::string& path);
bool is_png_name(const std::string& path);

// "raw NV12", "PNG" or "JPEG".
const char* format_name(FrameFormat format);

// Loads one frame as NV12 into *nv12 (its storage reused from frame to
// frame); `rgb` is scratch for photo decoding. Throws a Failure naming the
// file when it cannot.
void load_frame(const FrameFile& frame, const FrameSet& set, std::vector<uint8_t>* nv12,
                std::vector<uint8_t>* rgb);

}  // namespace nailscope
