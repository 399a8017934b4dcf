// The pictures nailscope writes: PNG when the build has libpng, otherwise
// binary PGM (grey) and PPM (colour), which need no library and which every
// image viewer reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nailscope {

// "mask.png", or "mask.pgm" / "overlay.ppm" without libpng.
std::string picture_name(const std::string& stem, uint32_t channels);

// Writes width x height pixels of 1 (grey) or 3 (R, G, B) bytes each, in the
// format picture_name gives for `channels`.
bool write_picture_file(const std::string& path, const uint8_t* pixels, uint32_t width,
                        uint32_t height, uint32_t channels, std::string* error);

// The binary PGM (channels 1) or PPM (channels 3) form, with maxval 255.
bool write_pnm(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               uint32_t channels, std::string* error);

// The bytes of the file write_picture_file would write, PNG at zlib level
// `level` (0..9; ignored for PGM/PPM), so that a worker thread can encode
// and the run write the file in order.
bool encode_picture(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                    int level, std::vector<uint8_t>* out, std::string* error);

// Writes bytes to a new file; false with *error set on failure.
bool write_bytes_file(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error);

}  // namespace nailscope
