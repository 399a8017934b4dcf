#include "truth_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

#include "failure.h"
#include "folder_entries.h"
#include "frame_files.h"
#include "input_file.h"
#include "numbers.h"
#include "segrun.h"
#if NAIL_HAVE_PNG
#include "png_file.h"
#endif

namespace nailscope {
namespace {

namespace fs = std::filesystem;

std::string lower_text(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

constexpr char kWhat[] = "truth masks are PNG pictures at camera size, nonzero = nail";

// Stem -> path of every PNG in the folder, hidden entries and other files
// left out. Two masks whose stems differ only in case (a.png and a.PNG, or
// A.png) would match one frame by chance of the file system: refused.
std::map<std::string, std::string> list_masks(const std::string& folder) {
  std::map<std::string, std::string> masks;
  std::map<std::string, std::string> by_lower_stem;
  for (const FolderEntry& entry : folder_entries(folder)) {
    if (entry.hidden() || !is_png_name(entry.name) || !entry.regular_file) continue;
    const std::string stem = fs::path(entry.name).stem().string(), &path = entry.path;
    const auto [other, fresh] = by_lower_stem.emplace(lower_text(stem), path);
    if (!fresh)
      fail_file(folder, "truth masks " + std::min(other->second, path) + " and " +
                            std::max(other->second, path) +
                            " differ only in case; which one belongs to the frame is unclear");
    masks.emplace(stem, path);
  }
  return masks;
}

void check_mask(const std::string& path, const FrameSet& set) {
#if NAIL_HAVE_PNG
  PngSize size;
  std::string error;
  if (!read_png_size(path, &size, &error)) fail_file(path, error + "; " + kWhat);
  if (size.width != set.width || size.height != set.height)
    fail_file(path, "truth mask is " + size_text(size.width, size.height) +
                        ", but the frames are " + size_text(set.width, set.height) + "; " + kWhat);
#else
  (void)set;
  fail_file(path, std::string(kWhat) + ", and this nailscope was built without libpng");
#endif
}

#if NAIL_HAVE_PNG
void truth_from_samples(const PngSamples& png, std::vector<uint8_t>* mask) {
  const size_t pixels = size_t{png.width} * png.height;
  const uint32_t bytes = png.bytes_per_sample;
  const uint32_t colour_bytes = (png.channels - (png.has_alpha ? 1 : 0)) * bytes;
  const size_t pixel_bytes = size_t{png.channels} * bytes;
  const uint8_t* data = png.data.data();
  auto any_set = [](const uint8_t* p, uint32_t n) {
    uint8_t bits = 0;
    for (uint32_t i = 0; i < n; ++i) bits |= p[i];
    return bits != 0;
  };
  // Transparent anywhere: the alpha channel is the mask (a cut-out, or a
  // mask drawn in alpha alone). Opaque everywhere: the colour samples are.
  bool by_alpha = false;
  if (png.has_alpha)
    for (size_t i = 0; i < pixels && !by_alpha; ++i) {
      const uint8_t* alpha = data + i * pixel_bytes + colour_bytes;
      by_alpha = alpha[0] != 0xFF || alpha[bytes - 1] != 0xFF;
    }
  const uint32_t first = by_alpha ? colour_bytes : 0;
  const uint32_t count = by_alpha ? bytes : colour_bytes;
  mask->resize(pixels);
  for (size_t i = 0; i < pixels; ++i)
    (*mask)[i] = any_set(data + i * pixel_bytes + first, count) ? 1 : 0;
}
#endif

}  // namespace

std::vector<std::string> find_truth(const Options& o, const FrameSet& set) {
  std::vector<std::string> truth(set.files.size());
  std::error_code error;
  if (!fs::is_directory(o.truth, error)) {
    if (set.from_folder)
      fail_usage("--truth " + o.truth + " is one file, and --frame " + o.frame +
                 " a folder: give a folder of masks named after the frames");
    check_mask(o.truth, set);
    truth[0] = o.truth;
    return truth;
  }
  const std::map<std::string, std::string> masks = list_masks(o.truth);
  std::map<std::string, bool> used;
  for (size_t i = 0; i < set.files.size(); ++i) {
    const FrameFile& frame = set.files[i];
    const std::string stem = fs::path(frame.path).stem().string();
    const auto found = masks.find(stem);
    if (found != masks.end()) used[stem] = true;
    if (!frame.problem.empty()) continue;  // reported as the frame's failure
    if (found == masks.end()) {
      // A folder or a FIFO where the frame's mask is due: named as what it is.
      const std::string due = (fs::path(o.truth) / (stem + ".png")).string();
      struct stat info;
      if (::stat(due.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        fail_file(due, not_regular_reason(static_cast<uint32_t>(info.st_mode)) + "; " + kWhat);
    }
    if (found == masks.end())
      fail_file(frame.path, "no truth mask " + stem + ".png in " + o.truth +
                                " (masks are matched to frames by file name)");
    check_mask(found->second, set);
    truth[i] = found->second;
  }
  // In a folder run a mask that no frame claims is most often a misnamed one.
  if (set.from_folder)
    for (const auto& [stem, path] : masks)
      if (used.count(stem) == 0)
        fail_file(path, "a truth mask for no frame: " + o.frame + " has no frame named " + stem +
                            " (.nv12, .png, .jpg or .jpeg)");
  return truth;
}

void load_truth(const std::string& path, uint32_t width, uint32_t height,
                std::vector<uint8_t>* scratch, std::vector<uint8_t>* mask) {
#if NAIL_HAVE_PNG
  PngSamples png;
  png.data = std::move(*scratch);  // its storage reused from frame to frame
  std::string error;
  if (!read_png_samples(path, NAIL_GRID_MAX_SIDE, &png, &error)) fail_file(path, error);
  if (png.width != width || png.height != height)
    fail_file(path, "truth mask changed size while the run was starting");
  truth_from_samples(png, mask);
  *scratch = std::move(png.data);
#else
  (void)width;
  (void)height;
  (void)scratch;
  (void)mask;
  fail_file(path, std::string(kWhat) + ", and this nailscope was built without libpng");
#endif
}

}  // namespace nailscope
