// Writes the sample scene into a folder:
//   frame.nv12       the camera frame, 1280x720 NV12 with a row stride of 1344
//   frame.png        the same picture as a PNG photo (builds with libpng)
//   frame.jpg        and as a JPEG photo, quality 95 (builds with libjpeg)
//   truth.png        the ground-truth nail mask, 255 on the nails (libpng)
//   groups.txt       the 109-group table
//   demo-model.bin   a model image for the stand-in NPU runtime
//   expected.txt     the selection the geometry of the groups implies, in
//                    nailscope's output form
// usage: make_sample FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "fitpick.h"
#include "group_layout.h"
#include "hand_scene.h"
#include "model_image.h"
#include "nv12_encode.h"
#if NAIL_HAVE_JPEG
#include "jpeg_file.h"
#endif
#if NAIL_HAVE_PNG
#include "png_file.h"
#endif

namespace {

// The demo model: 320x320 RGB in, rows padded to 336 pixels as an NPU
// likes them, 160x160 int8 out. Its run scores each output cell by how close
// the mean colour of its 2x2 input block is to the nail colour.
constexpr uint32_t kModelInput = 320, kModelInputStride = 336, kModelOutput = 160;
constexpr float kColourRadius = 60.0f;
constexpr uint8_t kPaddingByte = 0xA5;  // never read: shows the stride is honoured

bool write_bytes(const std::string& path, const void* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

bool write_text(const std::string& path, const std::string& text) {
  return write_bytes(path, text.data(), text.size());
}

std::vector<uint8_t> demo_model() {
  rknn_standin::ModelDescription desc = rknn_standin::valid_model(
      kModelInput, kModelInput, kModelInputStride, kModelOutput, kModelOutput);
  desc.run.mode = rknn_standin::RunMode::kColour;
  desc.run.colour[0] = sample::kNailColour.r;
  desc.run.colour[1] = sample::kNailColour.g;
  desc.run.colour[2] = sample::kNailColour.b;
  desc.run.colour_radius = kColourRadius;
  return rknn_standin::build_model_image(desc);
}

std::string group_table_text(const std::vector<sample::SampleGroup>& groups) {
  std::string text =
      "# nailscope group table: one line per group, \"GROUP: x,y x,y ...\".\n"
      "# The sample scene's 109 groups; the comment after each says where it lies.\n";
  for (size_t g = 0; g < groups.size(); ++g) {
    text += std::to_string(g) + ":";
    for (const sample::PixelPoint& p : groups[g].points)
      text += " " + std::to_string(p.x) + "," + std::to_string(p.y);
    text += "  # " + std::string(sample::placement_text(groups[g].placement));
    if (groups[g].placement == sample::Placement::kInsideNail ||
        groups[g].placement == sample::Placement::kAcrossEdge)
      text += " " + std::to_string(groups[g].nail);
    text += "\n";
  }
  return text;
}

std::string expected_text(const std::vector<sample::SampleGroup>& groups) {
  uint8_t selection[NAIL_SELECTION_BYTES] = {};
  std::string list;
  for (uint32_t g = 0; g < groups.size(); ++g) {
    if (!sample::expected_selected(groups[g])) continue;
    selection[g / 8] = static_cast<uint8_t>(selection[g / 8] | 1u << (g % 8));
    list += (list.empty() ? "" : " ") + std::to_string(g);
  }
  std::string hex;
  char byte[4];
  for (uint32_t i = 0; i < NAIL_SELECTION_BYTES; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", selection[i]);
    hex += (i == 0 ? "" : " ") + std::string(byte);
  }
  return "selection: " + hex + "\nselected groups: " + (list.empty() ? "none" : list) + "\n";
}

}  // namespace

const char kUsage[] =
    "usage: make_sample FOLDER\n"
    "Writes the sample scene into FOLDER: frame.nv12 (1280x720, stride 1344),\n"
    "frame.png, its ground-truth nail mask truth.png and frame.jpg where the build\n"
    "has libpng and libjpeg, groups.txt,\n"
    "demo-model.bin (for the stand-in runtime) and expected.txt.\n";

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const sample::HandScene scene;
  if (!scene.nails_inside_fingers()) {
    std::fprintf(stderr, "make_sample: a nail reaches beyond its finger\n");
    return 1;
  }
  const std::vector<sample::SampleGroup> groups = sample::lay_out_groups(scene);
  if (groups.size() != NAIL_GROUP_COUNT) {
    std::fprintf(stderr, "make_sample: the scene leaves no room for all 109 groups\n");
    return 1;
  }

  const std::vector<uint8_t> rgb = scene.render();
  std::vector<uint8_t> nv12;
  nailscope::rgb_to_nv12(rgb.data(), sample::kWidth, sample::kHeight, sample::kRowStride,
                         kPaddingByte, &nv12);
  const std::vector<uint8_t> model = demo_model();

  std::string error;
  const bool ok = write_bytes(folder + "/frame.nv12", nv12.data(), nv12.size()) &&
                  write_bytes(folder + "/demo-model.bin", model.data(), model.size()) &&
                  write_text(folder + "/groups.txt", group_table_text(groups)) &&
                  write_text(folder + "/expected.txt", expected_text(groups));
#if NAIL_HAVE_PNG
  if (ok && !nailscope::write_png(folder + "/frame.png", rgb.data(), sample::kWidth,
                                  sample::kHeight, 3, &error)) {
    std::fprintf(stderr, "make_sample: %s/frame.png: %s\n", folder.c_str(), error.c_str());
    return 1;
  }
  const std::vector<uint8_t> truth = scene.nail_mask();
  if (ok && !nailscope::write_png(folder + "/truth.png", truth.data(), sample::kWidth,
                                  sample::kHeight, 1, &error)) {
    std::fprintf(stderr, "make_sample: %s/truth.png: %s\n", folder.c_str(), error.c_str());
    return 1;
  }
#endif
#if NAIL_HAVE_JPEG
  if (ok && !nailscope::write_jpeg(folder + "/frame.jpg", rgb.data(), sample::kWidth,
                                   sample::kHeight, 95, &error)) {
    std::fprintf(stderr, "make_sample: %s/frame.jpg: %s\n", folder.c_str(), error.c_str());
    return 1;
  }
#endif
  if (!ok) {
    std::fprintf(stderr, "make_sample: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
