#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nailscope {
namespace {

// libpng's own message, or the C library's when the file would not open.
std::string png_error_text(const png_image& image) {
  if (image.message[0] != '\0') return image.message;
  return "unreadable PNG";
}

// Opens with fopen ourselves so that a missing file reads as the system's
// message ("No such file or directory") instead of libpng's generic one.
FILE* open_for_reading(const std::string& path, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) *error = std::strerror(errno);
  return file;
}

// Opens path and reads its PNG header into image. On false, error says why
// and nothing is left open; on true, end_png releases both.
bool begin_png(const std::string& path, png_image* image, FILE** file, std::string* error) {
  *file = open_for_reading(path, error);
  if (*file == nullptr) return false;
  std::memset(image, 0, sizeof *image);
  image->version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_stdio(image, *file) != 0) return true;
  *error = png_error_text(*image);
  png_image_free(image);
  std::fclose(*file);
  return false;
}

void end_png(png_image* image, FILE* file) {
  png_image_free(image);
  std::fclose(file);
}

}  // namespace

bool read_png_size(const std::string& path, PngSize* size, std::string* error) {
  png_image image;
  FILE* file;
  if (!begin_png(path, &image, &file, error)) return false;
  size->width = image.width;
  size->height = image.height;
  end_png(&image, file);
  return true;
}

bool read_png_rgb(const std::string& path, uint32_t max_side, PngSize* size,
                  std::vector<uint8_t>* rgb, std::string* error) {
  png_image image;
  FILE* file;
  if (!begin_png(path, &image, &file, error)) return false;
  bool ok = false;
  if (image.width > max_side || image.height > max_side) {
    *error = "PNG is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
             ", above the " + std::to_string(max_side) + "-pixel limit";
  } else {
    image.format = PNG_FORMAT_RGB;
    rgb->resize(PNG_IMAGE_SIZE(image));
    // Transparent pixels go onto solid black; without a background libpng
    // would blend them onto whatever the reused buffer still holds.
    const png_color black = {0, 0, 0};
    ok = png_image_finish_read(&image, &black, rgb->data(), 0, nullptr) != 0;
    if (ok) {
      size->width = image.width;
      size->height = image.height;
    } else {
      *error = png_error_text(image);
    }
  }
  end_png(&image, file);
  return ok;
}

bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width,
               uint32_t height, uint32_t channels, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  const bool ok = png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr) != 0;
  if (!ok) *error = png_error_text(image);
  png_image_free(&image);
  return ok;
}

}  // namespace nailscope
