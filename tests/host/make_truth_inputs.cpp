// Writes the truth masks of nailscope's --truth tests into a folder (builds
// with libpng):
//   no-nail-2.png      the sample's truth without nail 2: its inside groups
//                      become unsafe selections
//   for-mixed/         masks a.png and c.png for the frames of bad/mixed
//   for-mixed-2/       a.png the whole truth, c.png without nail 2: frames
//                      whose figures differ
//   missing/           a.png only: frame c has no mask
//   extra/             a.png, c.png and d.png: d is a mask for no frame
//   forms/             64x48 masks of one nail rectangle (20 x 16 pixels at
//                      24,8) in every PNG form, one pixel at either end, none
//   pink.nv12          a 64x48 frame, the sample's nail colour left of x = 32
//                      and grey right of it: the rectangle half on each side
//   sizes/             masks of the wrong size: 64x32, 48x64; 1280x719
//   frames64/          64x48 grey frames a.nv12 and b.nv12
//   masks64/           a.png all nail, b.png no nail; beside them a hidden
//                      .b.png, notes.txt and a subfolder sub.png, none a mask
//   masks64-sizes/     a.png right, b.png 32x32
//   masks64-case/      a.png, a.PNG and b.png: stems that differ in case only
//   masks64-folder/, masks64-fifo/  a.png, and b.png a folder or a FIFO
//   truncated.png      a 64x48 mask cut short after its header
//   readback.png       a 32 x 32 nail at 16,4: against pink.nv12 every figure
//                      of the scoring differs from the others
// usage: make_truth_inputs FOLDER
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fixture_bytes.h"
#include "hand_scene.h"
#include "nv12_encode.h"
#include "png_file.h"

namespace {

std::string folder;

constexpr uint32_t kW = 64, kH = 48;

bool in_rectangle(uint32_t x, uint32_t y) { return x >= 24 && x < 44 && y >= 8 && y < 24; }

// The samples of one pixel: colour samples, then alpha if the type has it.
using PixelSamples = std::function<std::vector<uint32_t>(uint32_t x, uint32_t y)>;

struct Form {
  const char* name;
  int colour_type;
  int depth;
  PixelSamples samples;
};

// Writes a PNG of any colour type and depth, the samples as given (packed
// most significant bit first under 8 bits, big-endian at 16); a palette
// image gets a palette of `palette_size` black entries.
bool write_form(const std::string& path, uint32_t width, uint32_t height, const Form& form,
                int palette_size = 2) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, form.depth, form.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(palette_size, png_color{0, 0, 0});
    if (form.colour_type == PNG_COLOR_TYPE_PALETTE)
      png_set_PLTE(png, info, palette.data(), palette_size);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
      std::vector<uint8_t> row;
      uint32_t bits = 0, filled = 0;
      for (uint32_t x = 0; x < width; ++x)
        for (const uint32_t v : form.samples(x, y)) {
          if (form.depth == 16) {
            row.push_back(static_cast<uint8_t>(v >> 8));
            row.push_back(static_cast<uint8_t>(v));
          } else if (form.depth == 8) {
            row.push_back(static_cast<uint8_t>(v));
          } else {
            bits = (bits << form.depth) | v;
            filled += form.depth;
            if (filled == 8) {
              row.push_back(static_cast<uint8_t>(bits));
              bits = filled = 0;
            }
          }
        }
      if (filled != 0) row.push_back(static_cast<uint8_t>(bits << (8 - filled)));
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

Form grey(const char* name, int depth, uint32_t nail) {
  return {name, PNG_COLOR_TYPE_GRAY, depth, [nail](uint32_t x, uint32_t y) {
            return std::vector<uint32_t>{in_rectangle(x, y) ? nail : 0u};
          }};
}

Form rgb(const char* name, uint32_t r, uint32_t g, uint32_t b) {
  return {
      name, PNG_COLOR_TYPE_RGB, 8, [=](uint32_t x, uint32_t y) {
        return in_rectangle(x, y) ? std::vector<uint32_t>{r, g, b} : std::vector<uint32_t>{0, 0, 0};
      }};
}

// A grey mask with a single nail pixel at (px, py).
Form one_pixel(const char* name, uint32_t px, uint32_t py) {
  return {name, PNG_COLOR_TYPE_GRAY, 8, [=](uint32_t x, uint32_t y) {
            return std::vector<uint32_t>{x == px && y == py ? 255u : 0u};
          }};
}

bool write_bytes(const std::string& name, const std::string& bytes) {
  return fixture::write_bytes(folder + "/" + name, bytes);
}

using fixture::read_bytes;

bool write_forms() {
  const Form forms[] = {
      grey("grey-8-255.png", 8, 255),
      grey("grey-8-1.png", 8, 1),
      grey("grey-16-1.png", 16, 1),  // 1 of 65535: its high byte is 0
      grey("grey-16-256.png", 16, 256),
      grey("grey-1-bit.png", 1, 1),
      rgb("red.png", 255, 0, 0),
      rgb("blue.png", 0, 0, 255),
      // Index 1 on the nail, and both palette entries black: by index.
      {"palette.png", PNG_COLOR_TYPE_PALETTE, 8,
       [](uint32_t x, uint32_t y) { return std::vector<uint32_t>{in_rectangle(x, y) ? 1u : 0u}; }},
      // Grey 0 throughout, the nail drawn in alpha alone.
      {"alpha-only.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8,
       [](uint32_t x, uint32_t y) {
         return std::vector<uint32_t>{0, in_rectangle(x, y) ? 255u : 0u};
       }},
      // Opaque throughout, the nail in grey.
      {"grey-alpha-opaque.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8,
       [](uint32_t x, uint32_t y) {
         return std::vector<uint32_t>{in_rectangle(x, y) ? 255u : 0u, 255};
       }},
      // A cut-out: colour everywhere, opaque only on the nail.
      {"rgba-16-cutout.png", PNG_COLOR_TYPE_RGB_ALPHA, 16,
       [](uint32_t x, uint32_t y) {
         return std::vector<uint32_t>{40000, 1000, 7, in_rectangle(x, y) ? 65535u : 0u};
       }},
      one_pixel("first-pixel.png", 0, 0),
      one_pixel("last-pixel.png", kW - 1, kH - 1),
      grey("none.png", 8, 0),
  };
  ::mkdir((folder + "/forms").c_str(), 0755);
  for (const Form& form : forms)
    if (!write_form(folder + "/forms/" + form.name, kW, kH, form)) return false;
  return true;
}

bool write_folders() {
  for (const char* sub : {"sizes", "frames64", "masks64", "masks64/sub.png", "masks64-sizes",
                          "masks64-case", "masks64-folder", "masks64-folder/b.png", "masks64-fifo"})
    ::mkdir((folder + "/" + sub).c_str(), 0755);
  const Form all = {"all", PNG_COLOR_TYPE_GRAY, 8,
                    [](uint32_t, uint32_t) { return std::vector<uint32_t>{255}; }};
  const Form none = grey("none", 8, 0);
  const std::string frame(kW * kH * 3 / 2, '\x80');
  std::vector<uint8_t> rgb(kW * kH * 3), nv12;
  for (uint32_t i = 0; i < kW * kH; ++i) {
    const bool pink = i % kW < kW / 2;
    rgb[i * 3] = pink ? 236 : 128;
    rgb[i * 3 + 1] = pink ? 140 : 128;
    rgb[i * 3 + 2] = pink ? 170 : 128;
  }
  nailscope::rgb_to_nv12(rgb.data(), kW, kH, kW, 0, &nv12);
  const bool ok = write_form(folder + "/sizes/64x32.png", 64, 32, all) &&
                  write_form(folder + "/sizes/48x64.png", 48, 64, all) &&
                  write_form(folder + "/sizes/1280x719.png", 1280, 719, all) &&
                  write_bytes("frames64/a.nv12", frame) &&
                  write_bytes("pink.nv12", std::string(nv12.begin(), nv12.end())) &&
                  write_bytes("frames64/b.nv12", frame) &&
                  write_form(folder + "/masks64/a.png", kW, kH, all) &&
                  write_form(folder + "/masks64/b.png", kW, kH, none) &&
                  write_form(folder + "/masks64/.b.png", kW, kH, all) &&
                  write_bytes("masks64/notes.txt", "masks drawn by hand\n") &&
                  write_form(folder + "/masks64-sizes/a.png", kW, kH, all) &&
                  write_form(folder + "/masks64-sizes/b.png", 32, 32, all) &&
                  write_form(folder + "/masks64-case/a.png", kW, kH, all) &&
                  write_form(folder + "/masks64-case/a.PNG", kW, kH, none) &&
                  write_form(folder + "/masks64-case/b.png", kW, kH, all) &&
                  write_form(folder + "/masks64-folder/a.png", kW, kH, all) &&
                  write_form(folder + "/masks64-fifo/a.png", kW, kH, all) &&
                  ::mkfifo((folder + "/masks64-fifo/b.png").c_str(), 0644) == 0;
  const Form readback = {
      "readback", PNG_COLOR_TYPE_GRAY, 8, [](uint32_t x, uint32_t y) {
        return std::vector<uint32_t>{x >= 16 && x < 48 && y >= 4 && y < 36 ? 255u : 0u};
      }};
  if (!ok || !write_form(folder + "/readback.png", kW, kH, readback)) return false;
  // The header and the first chunks, the image data cut off halfway.
  const std::string whole = read_bytes(folder + "/masks64/a.png");
  return whole.size() > 80 && write_bytes("truncated.png", whole.substr(0, whole.size() - 30));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_truth_inputs FOLDER\n");
    return 2;
  }
  folder = argv[1];
  const sample::HandScene scene;
  const std::vector<uint8_t> whole = scene.nail_mask();
  const std::vector<uint8_t> no_nail_2 = scene.nail_mask(0x1Fu & ~(1u << 2));
  std::string error;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& mask) {
    return nailscope::write_png(folder + "/" + name, mask.data(), sample::kWidth, sample::kHeight,
                                1, &error);
  };
  for (const char* sub : {"for-mixed", "for-mixed-2", "missing", "extra"})
    ::mkdir((folder + "/" + sub).c_str(), 0755);
  const bool ok = write("no-nail-2.png", no_nail_2) && write("for-mixed/a.png", whole) &&
                  write("for-mixed/c.png", whole) && write("for-mixed-2/a.png", whole) &&
                  write("for-mixed-2/c.png", no_nail_2) && write("missing/a.png", whole) &&
                  write("extra/a.png", whole) && write("extra/c.png", whole) &&
                  write("extra/d.png", whole) && write_forms() && write_folders();
  if (!ok) {
    std::fprintf(stderr, "make_truth_inputs: cannot write into %s: %s\n", folder.c_str(),
                 error.c_str());
    return 1;
  }
  return 0;
}
