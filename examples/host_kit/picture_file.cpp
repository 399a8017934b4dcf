/*
 * Names, encodes and writes pictures in a format fixed at build time by NAIL_HAVE_PNG. The name,
 * the direct write and the in-memory encoding branch on the same macro, so suffix and contents
 * agree. A caller can write in one step, or encode first and pass the bytes to write_bytes_file
 * later.
 */
#include "picture_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if NAIL_HAVE_PNG
#include "png_file.h"
#endif

namespace nailscope {

std::string picture_name(const std::string& stem, uint32_t channels) {
#if NAIL_HAVE_PNG
  (void)channels;
  return stem + ".png";
#else
  return stem + (channels == 1 ? ".pgm" : ".ppm");
#endif
}

bool write_picture_file(const std::string& path, const uint8_t* pixels, uint32_t width,
                        uint32_t height, uint32_t channels, std::string* error) {
#if NAIL_HAVE_PNG
  return write_png(path, pixels, width, height, channels, error);
#else
  return write_pnm(path, pixels, width, height, channels, error);
#endif
}

bool encode_picture(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                    int level, std::vector<uint8_t>* out, std::string* error) {
#if NAIL_HAVE_PNG
  return encode_png(pixels, width, height, channels, level, out, error);
#else
  (void)level;
  (void)error;
  char header[48];
  // A grey 640x480 picture gets "P5", "640 480" and "255" on three lines. Two ten-digit sizes make
  // 29 characters, so 48 bytes hold the longest header.
  const int length = std::snprintf(header, sizeof header, "P%c\n%u %u\n255\n",
                                   channels == 1 ? '5' : '6', width, height);
  const size_t bytes = size_t{width} * height * channels;
  out->assign(header, header + length);
  out->insert(out->end(), pixels, pixels + bytes);
  return true;
#endif
}

bool write_bytes_file(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (!ok) *error = std::strerror(errno);
  // stdio may hold bytes back until the close, so a full disk can show up only here. The file is
  // closed after a short write too, and testing `ok` keeps that earlier error text.
  if (std::fclose(file) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

bool write_pnm(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               uint32_t channels, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  const size_t bytes = size_t{width} * height * channels;
  // The && skips the pixels once the header has failed.
  bool ok = std::fprintf(file, "P%c\n%u %u\n255\n", channels == 1 ? '5' : '6', width, height) > 0 &&
            std::fwrite(pixels, 1, bytes, file) == bytes;
  if (!ok) *error = std::strerror(errno);
  if (std::fclose(file) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace nailscope
