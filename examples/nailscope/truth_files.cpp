#include "truth_files.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "failure.h"
#include "frame_files.h"
#include "numbers.h"
#if NAIL_HAVE_PNG
#include "png_file.h"
#endif

namespace nailscope {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMaxSide = 4096;
constexpr char kWhat[] = "truth masks are PNG pictures at camera size, nonzero = nail";

// Stem -> path of every PNG in the folder, hidden entries and other files left out.
std::map<std::string, std::string> list_masks(const std::string& folder) {
  std::map<std::string, std::string> masks;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_error;
    if (name.empty() || name[0] == '.' || !is_png_name(name) || !it->is_regular_file(kind_error))
      continue;
    masks.emplace(it->path().stem().string(), it->path().string());
  }
  if (error) fail_file(folder, error.message());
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

void load_truth(const std::string& path, uint32_t width, uint32_t height, std::vector<uint8_t>* rgb,
                std::vector<uint8_t>* mask) {
#if NAIL_HAVE_PNG
  PngSize size;
  std::string error;
  if (!read_png_rgb(path, kMaxSide, &size, rgb, &error)) fail_file(path, error);
  if (size.width != width || size.height != height)
    fail_file(path, "truth mask changed size while the run was starting");
  const size_t pixels = size_t{width} * height;
  mask->resize(pixels);
  const uint8_t* p = rgb->data();
  for (size_t i = 0; i < pixels; ++i, p += 3) (*mask)[i] = (p[0] | p[1] | p[2]) != 0 ? 1 : 0;
#else
  (void)width;
  (void)height;
  (void)rgb;
  (void)mask;
  fail_file(path, std::string(kWhat) + ", and this nailscope was built without libpng");
#endif
}

}  // namespace nailscope
