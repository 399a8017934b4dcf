// JPEG files through libjpeg (libjpeg-turbo): baseline and progressive,
// decoded to 8-bit R, G, B by the library's own colour conversion. Any
// warning while decoding (a truncated file, corrupt data) counts as a
// failure, so a damaged photo never reaches the libraries half grey.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nailscope {

struct JpegSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

bool read_jpeg_size(const std::string& path, JpegSize* size, std::string* error);

// Refuses images wider or higher than max_side before it decodes the pixels.
bool read_jpeg_rgb(const std::string& path, uint32_t max_side, JpegSize* size,
                   std::vector<uint8_t>* rgb, std::string* error);

// Writes packed R, G, B at the given quality (1..100), as a baseline JPEG
// or a progressive one.
bool write_jpeg(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                int quality, std::string* error, bool progressive = false);

}  // namespace nailscope
