// PNG files through libpng's row interface. Frames are read as their stored
// sample values: no gamma or colour-space transform, whatever chunks the file
// carries, so a pixel reaches the libraries with the value the file holds.
// Failures come back as text, never as a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nailscope {

struct PngSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Reads only the header. False with *error set when the file cannot be
// opened or is not a PNG.
bool read_png_size(const std::string& path, PngSize* size, std::string* error);

// Decodes the whole file as packed 8-bit R, G, B: grey and palette expanded,
// 16-bit samples reduced to their high byte (v >> 8), transparency
// composited onto black as (c * a + 127) / 255. Refuses images wider or
// higher than max_side before it allocates anything for the pixels. A read
// error says whether the file is truncated or corrupt, and in which row.
bool read_png_rgb(const std::string& path, uint32_t max_side, PngSize* size,
                  std::vector<uint8_t>* rgb, std::string* error);

// The samples as the file stores them, unconverted: a palette image's
// indices (not the colours they stand for), grey or R, G, B, and alpha last
// when the file has an alpha channel; 16-bit samples as two bytes, high byte
// first; samples of 1, 2 or 4 bits each in a byte of its value. A tRNS
// chunk is no alpha channel here.
struct PngSamples {
  uint32_t width = 0, height = 0;
  uint32_t channels = 0;          // samples per pixel: 1 to 4
  uint32_t bytes_per_sample = 1;  // 1 or 2
  bool palette = false;
  bool has_alpha = false;
  std::vector<uint8_t> data;  // rows top to bottom, no padding
};

bool read_png_samples(const std::string& path, uint32_t max_side, PngSamples* samples,
                      std::string* error);

// Writes width x height pixels of 1 (grey) or 3 (R, G, B) bytes each.
// (libpng's defaults: zlib level 6, adaptive filters.)
bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               uint32_t channels, std::string* error);

// The same as a PNG file's bytes in *out, at zlib level 0..9.
bool encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                int level, std::vector<uint8_t>* out, std::string* error);

}  // namespace nailscope
