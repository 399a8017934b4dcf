// Camera frames on disk: a raw NV12 file (geometry from the options), a PNG
// photo (converted to NV12 here), or a folder of either. Every frame is
// checked up front, so a run never starts on a set it cannot finish.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace nailscope {

enum class FrameFormat { kRawNv12, kPng };

struct FrameFile {
  std::string path;
  std::string output_name;  // the file name without its extension
  FrameFormat format = FrameFormat::kRawNv12;
  uint32_t row_stride = 0;  // bytes per row in both NV12 planes
  uint32_t nv12_size = 0;   // row_stride * height * 3 / 2
};

struct FrameSet {
  std::vector<FrameFile> files;  // in name order for a folder
  uint32_t width = 0;            // shared by every frame
  uint32_t height = 0;
  bool from_folder = false;
};

// Lists and checks the frames named by --frame: each exists, has a size
// NV12 can hold (even, 2..4096 a side) and the same size as the first.
FrameSet find_frames(const Options& options);

// Loads one frame as NV12 into *nv12 (its storage reused from frame to
// frame); `rgb` is scratch for PNG decoding.
void load_frame(const FrameFile& frame, const FrameSet& set, std::vector<uint8_t>* nv12,
                std::vector<uint8_t>* rgb);

}  // namespace nailscope
