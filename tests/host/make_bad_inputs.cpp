// Writes the bad inputs that nailscope must refuse into a folder: broken
// models, frames and group tables, each wrong in exactly one way. The
// tables are for the 1280x720 sample frame.
// usage: make_bad_inputs FOLDER
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model_image.h"
#include "png_file.h"

namespace {

std::string folder;

bool write_bytes(const std::string& name, const std::string& bytes) {
  FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// A table that would be valid but for `line`, which replaces group `group`'s
// line (an empty `line` drops the group).
std::string table_with(uint32_t group, const std::string& line) {
  std::string text = "# every group a single point on the palm\n";
  for (uint32_t g = 0; g < 109; ++g) {
    if (g == group) {
      if (!line.empty()) text += line + "\n";
      continue;
    }
    text += std::to_string(g) + ": " + std::to_string(500 + g) + ",650\n";
  }
  return text;
}

std::string png_bytes(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37);
  const std::string path = folder + "/.scratch.png";
  std::string error;
  if (!nailscope::write_png(path, rgb.data(), width, height, 3, &error)) return {};
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
  }
  std::remove(path.c_str());
  return bytes;
}

std::string model_that_fails_to_run() {
  rknn_standin::ModelDescription desc = rknn_standin::valid_model(320, 320, 336, 160, 160);
  desc.run.mode = rknn_standin::RunMode::kColour;
  desc.failure.point = rknn_standin::FailPoint::kRun;
  desc.failure.kind = rknn_standin::FailKind::kErrorCode;
  desc.failure.code = -1;
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  return std::string(image.begin(), image.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bad_inputs FOLDER\n");
    return 2;
  }
  folder = argv[1];
  const std::string png = png_bytes(64, 64);
  // Camera-sized, so that its header and the table pass and the broken data
  // is only met while decoding, after the session has opened.
  const std::string camera_png = png_bytes(1280, 720);
  ::mkdir((folder + "/mixed-sizes").c_str(), 0755);
  ::mkdir((folder + "/no-frames").c_str(), 0755);
  const bool ok =
      !png.empty() && !camera_png.empty() &&
      write_bytes("empty.bin", "") &&
      write_bytes("garbage-model.bin", "this is not a model image\n") &&
      write_bytes("run-fails-model.bin", model_that_fails_to_run()) &&
      write_bytes("short.nv12", std::string(1344 * 720 * 3 / 2 - 1, '\x10')) &&
      write_bytes("odd.png", png_bytes(5, 4)) &&
      write_bytes("truncated.png", camera_png.substr(0, camera_png.size() / 2)) &&
      write_bytes("not-a-png.png", "plain text, not a picture\n") &&
      write_bytes("mixed-sizes/a.png", png) &&
      write_bytes("mixed-sizes/b.png", png_bytes(32, 32)) &&
      write_bytes("no-frames/.hidden", "") &&
      write_bytes("empty.txt", "") &&
      write_bytes("binary.txt", std::string("0: 1,1\n\0\0\0", 10)) &&
      write_bytes("no-colon.txt", table_with(5, "5 505,650")) &&
      write_bytes("bad-point.txt", table_with(5, "5: 505;650")) &&
      write_bytes("x-outside.txt", table_with(5, "5: 1280,10")) &&
      write_bytes("group-109.txt", table_with(5, "109: 505,650")) &&
      write_bytes("duplicate.txt", table_with(5, "4: 505,650")) &&
      write_bytes("missing-group.txt", table_with(108, "")) &&
      write_bytes("empty-group.txt", table_with(5, "5:   # nothing")) &&
      write_bytes("not-a-folder", "a file where the output folder should be\n");
  if (!ok) {
    std::fprintf(stderr, "make_bad_inputs: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
