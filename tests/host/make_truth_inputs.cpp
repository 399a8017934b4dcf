// Writes the truth masks of nailscope's --truth tests into a folder (builds
// with libpng):
//   no-nail-2.png      the sample's truth without nail 2: its inside groups
//                      become unsafe selections
//   for-mixed/         masks a.png and c.png for the frames of bad/mixed
//   missing/           a.png only: frame c has no mask
//   extra/             a.png, c.png and d.png: d is a mask for no frame
// usage: make_truth_inputs FOLDER
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hand_scene.h"
#include "png_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_truth_inputs FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const sample::HandScene scene;
  const std::vector<uint8_t> whole = scene.nail_mask();
  const std::vector<uint8_t> no_nail_2 = scene.nail_mask(0x1Fu & ~(1u << 2));
  std::string error;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& mask) {
    return nailscope::write_png(folder + "/" + name, mask.data(), sample::kWidth, sample::kHeight,
                                1, &error);
  };
  for (const char* sub : {"for-mixed", "missing", "extra"})
    ::mkdir((folder + "/" + sub).c_str(), 0755);
  const bool ok = write("no-nail-2.png", no_nail_2) && write("for-mixed/a.png", whole) &&
                  write("for-mixed/c.png", whole) && write("missing/a.png", whole) &&
                  write("extra/a.png", whole) && write("extra/c.png", whole) &&
                  write("extra/d.png", whole);
  if (!ok) {
    std::fprintf(stderr, "make_truth_inputs: cannot write into %s: %s\n", folder.c_str(),
                 error.c_str());
    return 1;
  }
  return 0;
}
