// Writes the inputs of nailscope's tests into a folder: broken models,
// frames and group tables, each wrong in exactly one way, and the sample
// stored in other ways that must give the same selection (16-bit and gamma
// PNG, a table with a byte-order mark). The tables are for the 1280x720
// sample frame; SAMPLE is the sample folder.
// usage: make_bad_inputs FOLDER SAMPLE
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fitpick.h"
#include "fixture_bytes.h"
#include "model_image.h"
#include "segrun.h"
#if NAIL_HAVE_JPEG
#include "jpeg_file.h"
#endif
#if NAIL_HAVE_PNG
#include <png.h>

#include "png_file.h"
#endif

namespace {

std::string folder;

bool write_bytes(const std::string& name, const std::string& bytes) {
  return fixture::write_bytes(folder + "/" + name, bytes);
}

// A table that would be valid but for `line`, which replaces group `group`'s
// line (an empty `line` drops the group).
std::string table_with(uint32_t group, const std::string& line) {
  std::string text = "# every group a single point on the palm\n";
  for (uint32_t g = 0; g < NAIL_GROUP_COUNT; ++g) {
    if (g == group) {
      if (!line.empty()) text += line + "\n";
      continue;
    }
    text += std::to_string(g) + ": " + std::to_string(500 + g) + ",650\n";
  }
  return text;
}

using fixture::read_bytes;

#if NAIL_HAVE_PNG
std::string png_bytes(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37);
  const std::string path = folder + "/.scratch.png";
  std::string error;
  if (!nailscope::write_png(path, rgb.data(), width, height, 3, &error)) return {};
  const std::string bytes = read_bytes(path);
  std::remove(path.c_str());
  return bytes;
}

// The sample picture as 16-bit RGB without any colour chunk (each value v
// stored as v * 257, so v >> 8 gives v back), or as 8-bit with a gAMA chunk
// of 1.0: both must reach the library as the values the file stores.
bool write_special_png(const std::string& name, const std::vector<uint8_t>& rgb, uint32_t width,
                       uint32_t height, bool sixteen_bit) {
  FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row(size_t{width} * 6);
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, sixteen_bit ? 16 : 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!sixteen_bit) png_set_gAMA(png, info, 1.0);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* src = rgb.data() + size_t{y} * width * 3;
      if (sixteen_bit) {
        for (size_t i = 0; i < size_t{width} * 3; ++i) row[i * 2] = row[i * 2 + 1] = src[i];
        png_write_row(png, row.data());
      } else {
        png_write_row(png, const_cast<uint8_t*>(src));
      }
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

// One byte of the image data flipped: its chunk's checksum no longer holds.
std::string corrupted(std::string png) {
  const size_t data = png.find("IDAT");
  if (data != std::string::npos && data + 100 < png.size())
    png[data + 100] = static_cast<char>(png[data + 100] ^ 0x55);
  return png;
}

bool write_png_cases(const std::string& sample) {
  const std::string png = png_bytes(64, 64);
  // Camera-sized, so that its header and the table pass and the broken data
  // is only met while decoding, after the session has opened.
  const std::string camera_png = png_bytes(1280, 720);
  nailscope::PngSize size;
  std::vector<uint8_t> rgb;
  std::string error;
  ::mkdir((folder + "/mixed-sizes").c_str(), 0755);
  return !png.empty() && !camera_png.empty() &&
         nailscope::read_png_rgb(sample + "/frame.png", NAIL_GRID_MAX_SIDE, &size, &rgb, &error) &&
         write_special_png("sixteen-bit.png", rgb, size.width, size.height, true) &&
         write_special_png("gamma-1.png", rgb, size.width, size.height, false) &&
         write_bytes("odd.png", png_bytes(5, 4)) &&
         write_bytes("truncated.png", camera_png.substr(0, camera_png.size() / 2)) &&
         write_bytes("corrupt.png", corrupted(camera_png)) &&
         write_bytes("not-a-png.png", "plain text, not a picture\n") &&
         write_bytes("mixed-sizes/a.png", png) &&
         write_bytes("mixed-sizes/b.png", png_bytes(32, 32));
}
#endif

#if NAIL_HAVE_JPEG
// The sample as a progressive JPEG, cut off halfway: libjpeg reads all of a
// progressive file's scans before it gives the first row.
std::string truncated_progressive_jpeg(const std::string& sample) {
  nailscope::JpegSize size;
  std::vector<uint8_t> rgb;
  std::string error;
  const std::string path = folder + "/.scratch.jpg";
  if (!nailscope::read_jpeg_rgb(sample + "/frame.jpg", NAIL_GRID_MAX_SIDE, &size, &rgb, &error) ||
      !nailscope::write_jpeg(path, rgb.data(), size.width, size.height, 90, &error, true))
    return {};
  const std::string bytes = read_bytes(path);
  std::remove(path.c_str());
  return bytes.substr(0, bytes.size() / 2);
}
#endif

// A model with a second output tensor.
std::string model_with_two_outputs() {
  rknn_standin::ModelDescription desc = rknn_standin::valid_model(320, 320, 336, 160, 160);
  desc.n_output = 2;
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  return std::string(image.begin(), image.end());
}

// A model that meets the contract but for an output zero point of 200.
std::string model_with_bad_zero_point() {
  rknn_standin::ModelDescription desc = rknn_standin::valid_model(320, 320, 336, 160, 160);
  desc.output.zp = 200;
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  return std::string(image.begin(), image.end());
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

// A FIFO with no writer, and files one byte above the size limits (sparse,
// so they take no room): inputs refused before they are read.
bool write_special_files() {
  const off_t above_limit = (off_t{16} << 20) + 1;
  for (const char* name : {"large-model.bin", "large-groups.txt"}) {
    if (!write_bytes(name, "")) return false;
    if (::truncate((folder + "/" + name).c_str(), above_limit) != 0) return false;
  }
  for (const char* name : {"fifo", "fifo.png"})
    if (::mkfifo((folder + "/" + name).c_str(), 0644) != 0) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_bad_inputs FOLDER SAMPLE\n");
    return 2;
  }
  folder = argv[1];
  const std::string sample = argv[2];
  const std::string groups = read_bytes(sample + "/groups.txt");
  const std::string nv12 = read_bytes(sample + "/frame.nv12");
  ::mkdir((folder + "/no-frames").c_str(), 0755);
  // A folder with two good frames and a broken one between them, a note, a
  // subfolder and a hidden file: the run reports the broken frame and goes on.
  ::mkdir((folder + "/mixed").c_str(), 0755);
  ::mkdir((folder + "/mixed/sub").c_str(), 0755);
  // A good frame and a short one whose name is Latin-1, not UTF-8.
  ::mkdir((folder + "/latin1").c_str(), 0755);
  const bool ok =
      !groups.empty() && !nv12.empty() &&
#if NAIL_HAVE_PNG
      write_png_cases(sample) &&
#endif
      write_special_files() && write_bytes("empty.bin", "") &&
      write_bytes("garbage-model.bin", "this is not a model image\n") &&
      write_bytes("png-bytes.bin", std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture") &&
      write_bytes("png-bytes.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture") &&
      write_bytes("png-bytes.nv12", std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture") &&
      write_bytes("bad-zp-model.bin", model_with_bad_zero_point()) &&
      write_bytes("two-outputs-model.bin", model_with_two_outputs()) &&
      write_bytes("run-fails-model.bin", model_that_fails_to_run()) &&
      write_bytes("short.nv12", std::string(1344 * 720 * 3 / 2 - 1, '\x10')) &&
#if NAIL_HAVE_JPEG
      write_bytes("truncated.jpg", read_bytes(sample + "/frame.jpg").substr(0, 40000)) &&
      write_bytes("truncated-progressive.jpg", truncated_progressive_jpeg(sample)) &&
#endif
      write_bytes("photo.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(1000, '\0')) &&
      write_bytes("jpeg-bytes.nv12",
                  std::string("\xFF\xD8\xFF\xE0", 4) + std::string(1000, '\0')) &&
      write_bytes("mixed/a.nv12", nv12) && write_bytes("mixed/b.nv12", nv12.substr(1)) &&
      write_bytes("mixed/c.nv12", nv12) &&
      write_bytes("mixed/README.txt", "frames of the test\n") && write_bytes("mixed/.hidden", "") &&
      write_bytes("latin1/a.nv12", nv12) && write_bytes("latin1/caf\xE9.nv12", nv12.substr(1)) &&
      write_bytes("no-frames/.hidden", "") &&
      write_bytes("no-frames/notes.txt", "no frame here\n") &&
      write_bytes("bom-groups.txt", "\xEF\xBB\xBF" + groups) &&
      write_bytes("utf16.txt", std::string("\xFF\xFE"
                                           "0\0:\0 \0"
                                           "1\0,\0"
                                           "1\0",
                                           14)) &&
      write_bytes("empty.txt", "") &&
      write_bytes("binary.txt", std::string("0: 1,1\n\0\0\0", 10)) &&
      write_bytes("no-colon.txt", table_with(5, "5 505,650")) &&
      write_bytes("bad-point.txt", table_with(5, "5: 505;650")) &&
      write_bytes("x-outside.txt", table_with(5, "5: 1280,10")) &&
      write_bytes("group-109.txt", table_with(5, "109: 505,650")) &&
      write_bytes("duplicate.txt", table_with(5, "4: 505,650")) &&
      write_bytes("missing-group.txt", table_with(108, "")) &&
      write_bytes("empty-group.txt", table_with(5, "5:   # nothing")) &&
      write_bytes("grey-64x48.nv12", std::string(64 * 48, '\x80') + std::string(64 * 24, '\x80'));
  if (!ok) {
    std::fprintf(stderr, "make_bad_inputs: cannot write into %s (or read the sample in %s)\n",
                 folder.c_str(), sample.c_str());
    return 1;
  }
  return 0;
}
