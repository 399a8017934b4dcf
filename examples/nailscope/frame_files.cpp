#include "frame_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

#include "failure.h"
#include "file_bytes.h"
#include "nv12_encode.h"
#include "png_file.h"

namespace nailscope {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMaxSide = 4096;

std::string size_text(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

bool is_png_name(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png";
}

void check_png_geometry(const std::string& path, uint32_t width, uint32_t height) {
  if (width < 2 || height < 2 || width > kMaxSide || height > kMaxSide)
    fail_file(path, "PNG is " + size_text(width, height) + "; frames measure 2 to 4096 a side");
  if (width % 2 != 0 || height % 2 != 0)
    fail_file(path, "PNG is " + size_text(width, height) +
                        "; NV12 needs an even width and height (crop it by a pixel)");
}

// Probes one file and returns it with its own geometry in *width, *height.
FrameFile probe_frame(const std::string& path, const Options& options, uint32_t* width,
                      uint32_t* height) {
  FrameFile frame;
  frame.path = path;
  frame.output_name = fs::path(path).stem().string();
  const uint64_t file_size = regular_file_size(path);
  if (is_png_name(path)) {
    frame.format = FrameFormat::kPng;
    PngSize size;
    std::string error;
    if (!read_png_size(path, &size, &error)) fail_file(path, "cannot read PNG: " + error);
    check_png_geometry(path, size.width, size.height);
    if (options.width != 0 && (options.width != size.width || options.height != size.height))
      fail_file(path, "PNG is " + size_text(size.width, size.height) + ", but --width/--height say " +
                          size_text(options.width, options.height));
    *width = size.width;
    *height = size.height;
    frame.row_stride = size.width;
  } else {
    if (options.width == 0)
      fail_file(path, "a raw NV12 frame needs --width and --height (PNG photos end in .png)");
    *width = options.width;
    *height = options.height;
    frame.row_stride = options.stride;
  }
  const uint64_t expected = uint64_t{frame.row_stride} * *height * 3 / 2;
  if (expected > UINT32_MAX) fail_file(path, "frame of " + std::to_string(expected) + " bytes is too large");
  frame.nv12_size = static_cast<uint32_t>(expected);
  if (frame.format == FrameFormat::kRawNv12 && file_size != expected)
    fail_file(path, "raw NV12 frame is " + std::to_string(file_size) + " bytes; " +
                        size_text(*width, *height) + " with stride " +
                        std::to_string(frame.row_stride) + " takes " + std::to_string(expected));
  return frame;
}

std::vector<std::string> list_folder(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;  // hidden files are not frames
    paths.push_back(it->path().string());
  }
  if (error) fail_file(folder, error.message());
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) fail_file(folder, "no frames in this folder");
  return paths;
}

}  // namespace

FrameSet find_frames(const Options& options) {
  FrameSet set;
  std::error_code error;
  set.from_folder = fs::is_directory(options.frame, error);
  const std::vector<std::string> paths =
      set.from_folder ? list_folder(options.frame) : std::vector<std::string>{options.frame};

  std::map<std::string, std::string> names;  // output name -> frame that claimed it
  for (const std::string& path : paths) {
    uint32_t width = 0, height = 0;
    FrameFile frame = probe_frame(path, options, &width, &height);
    if (set.files.empty()) {
      set.width = width;
      set.height = height;
    } else if (width != set.width || height != set.height) {
      fail_file(path, "frame is " + size_text(width, height) + ", but " + set.files[0].path +
                          " is " + size_text(set.width, set.height) +
                          "; all frames of a run share one size");
    }
    const auto claimed = names.emplace(frame.output_name, path);
    if (!claimed.second)
      fail_file(path, "shares the output name '" + frame.output_name + "' with " + claimed.first->second);
    set.files.push_back(std::move(frame));
  }
  return set;
}

void load_frame(const FrameFile& frame, const FrameSet& set, std::vector<uint8_t>* nv12,
                std::vector<uint8_t>* rgb) {
  if (frame.format == FrameFormat::kRawNv12) {
    read_file_into(frame.path, frame.nv12_size, nv12);
    return;
  }
  PngSize size;
  std::string error;
  if (!read_png_rgb(frame.path, kMaxSide, &size, rgb, &error))
    fail_file(frame.path, "cannot decode PNG: " + error);
  if (size.width != set.width || size.height != set.height)
    fail_file(frame.path, "PNG changed size while the run was starting");
  rgb_to_nv12(rgb->data(), size.width, size.height, frame.row_stride, 0, nv12);
}

}  // namespace nailscope
