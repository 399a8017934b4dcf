// nailscope's own RGB to NV12 conversion of a photo (stride = width, no
// padding), for the Python tests to hold nailpipe.rgb_to_nv12 against:
//   nv12_encode WIDTH HEIGHT < RGB > NV12
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "nv12_encode.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: nv12_encode WIDTH HEIGHT < RGB > NV12\n");
    return 2;
  }
  const uint32_t width = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const uint32_t height = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 ||
      std::fread(rgb.data(), 1, rgb.size(), stdin) != rgb.size()) {
    std::fprintf(stderr, "nv12_encode: expected %ux%u RGB bytes, even sizes, on stdin\n", width,
                 height);
    return 1;
  }
  std::vector<uint8_t> nv12;
  nailscope::rgb_to_nv12(rgb.data(), width, height, width, 0, &nv12);
  return std::fwrite(nv12.data(), 1, nv12.size(), stdout) == nv12.size() ? 0 : 1;
}
