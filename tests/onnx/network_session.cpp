// Runs one small synthetic camera frame through a libsegrun session on a
// model image and writes what the stand-in runtime saw and wrote, for
// test_network.py to recompute independently:
//   network_session IMAGE FOLDER
// FOLDER receives input.bin (the input memory as the run found it),
// output.bin (the output memory as the run left it) and layout.txt
// ("input W H STRIDE / output W H ZP SCALE-as-%a / frame RESULT"). Exit 0
// whenever the session opened, whatever the frame returned.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model_image.h"
#include "nv12_encode.h"
#include "rknn_standin_trace.h"
#include "segrun.h"

namespace {

constexpr uint32_t kWidth = 64, kHeight = 48, kRowStride = 70;

// Colours sweeping from the sample's nail pink over skin to the table, so
// the network's probabilities take many values between 0 and 1.
std::vector<uint8_t> frame_rgb() {
  std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
  const double nail[3] = {236, 140, 170}, skin[3] = {205, 150, 120}, table[3] = {46, 52, 64};
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const double a = static_cast<double>(x) / (kWidth - 1),
                   b = static_cast<double>(y) / (kHeight - 1) * 0.6;
      for (uint32_t k = 0; k < 3; ++k) {
        const double mixed = (nail[k] * (1 - a) + skin[k] * a) * (1 - b) + table[k] * b;
        rgb[(size_t{y} * kWidth + x) * 3 + k] = static_cast<uint8_t>(mixed + 0.5);
      }
    }
  return rgb;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

std::string as_text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: network_session IMAGE FOLDER\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  rknn_standin::ModelDescription desc;
  if (!rknn_standin::read_model_image(image.data(), image.size(), &desc)) {
    std::fprintf(stderr, "network_session: %s: not a readable model image\n", argv[1]);
    return 1;
  }
  const uint32_t iw = desc.input.dims[2], ih = desc.input.dims[1];
  const uint32_t ow = desc.output.dims[2], oh = desc.output.dims[1];
  NailSession* session = nullptr;
  const int32_t opened = nail_session_open(&session, image.data(),
                                           static_cast<uint32_t>(image.size()), iw, ih, ow, oh);
  if (opened != 0) {
    std::fprintf(stderr, "network_session: nail_session_open returned %d\n", opened);
    return 1;
  }
  std::vector<uint8_t> nv12;
  const std::vector<uint8_t> rgb = frame_rgb();
  nailscope::rgb_to_nv12(rgb.data(), kWidth, kHeight, kRowStride, 0x5A, &nv12);
  std::vector<uint8_t> mask(size_t{kWidth} * kHeight), confidence(mask.size());
  rknn_standin_trace_reset();
  const int32_t result = nail_session_frame(
      session, nv12.data(), static_cast<uint32_t>(nv12.size()), kWidth, kHeight, kRowStride,
      mask.data(), confidence.data(), static_cast<uint32_t>(mask.size()));
  nail_session_close(&session);

  const std::string folder = argv[2];
  char layout[256];
  std::snprintf(layout, sizeof layout, "input %u %u %u\noutput %u %u %d %a\nframe %d\n", iw, ih,
                desc.input.w_stride != 0 ? desc.input.w_stride : iw, ow, oh, desc.output.zp,
                static_cast<double>(desc.output.scale), result);
  if (!write_file(folder + "/input.bin", as_text(rknn_standin::run_input())) ||
      !write_file(folder + "/output.bin", as_text(rknn_standin::run_output_bytes())) ||
      !write_file(folder + "/layout.txt", layout)) {
    std::fprintf(stderr, "network_session: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
