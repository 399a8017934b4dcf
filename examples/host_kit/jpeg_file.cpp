/*
 * Reads and writes JPEG files as packed RGB, turning libjpeg's errors into a false return and a
 * message. libjpeg reports a fatal error through a callback that must not return, so on_error
 * stores the text and jumps back to the setjmp of the function that made the call. For reading,
 * Decoder owns the file and the libjpeg state and is used in the order open, read_header,
 * read_rows. Its flags record how far it got, which failure_text turns into wording.
 */
#include "jpeg_file.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "input_file.h"

namespace nailscope {
namespace {

// libjpeg's error manager with a way out; plain data, errors leave by longjmp.
struct ErrorTrap {
  // Must stay the first member: on_error gets a pointer to the manager and casts it back to the
  // whole trap.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr info) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  // Skips the frames in between without running destructors, so the code between setjmp and a
  // libjpeg call must not hold objects that need one.
  std::longjmp(trap->jump, 1);
}

// Level -1 is a warning about the data (premature end, corrupt bytes):
// refused like an error. Higher levels are trace messages.
void on_message(j_common_ptr info, int level) {
  if (level < 0) on_error(info);
}

struct Decoder {
  ErrorTrap trap;
  jpeg_decompress_struct info;
  FILE* file = nullptr;
  bool created = false;
  uint32_t row = 0;
  bool decoding = false;  // past the header: a failure now is the data's
  bool in_rows = false;

  ~Decoder() {
    // `created` guards against destroying a struct that libjpeg never set up. The file is closed
    // last, as the decompressor reads from it.
    if (created) jpeg_destroy_decompress(&info);
    if (file != nullptr) std::fclose(file);
  }

  bool open(const std::string& path, std::string* error) {
    uint64_t size = 0;
    file = open_regular_file(path, &size, error);
    if (file == nullptr) return false;
    return true;
  }

  bool read_header() {
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = on_error;
    trap.manager.emit_message = on_message;
    // Each method that calls libjpeg sets the jump point anew, because one set in a function that
    // has returned is no longer valid.
    if (setjmp(trap.jump) != 0) return false;
    jpeg_create_decompress(&info);
    created = true;
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Set after the header is read, since jpeg_read_header fills in the default output colour
    // space.
    info.out_color_space = JCS_RGB;
    return true;
  }

  bool read_rows(uint8_t* rgb) {
    if (setjmp(trap.jump) != 0) return false;
    decoding = true;
    // A progressive file's scans are all read here, before the first row.
    jpeg_start_decompress(&info);
    in_rows = true;
    while (info.output_scanline < info.output_height) {
      row = info.output_scanline;
      // size_t{row} widens the product: at 40000 x 40000 pixels the offsets pass 4.8 billion,
      // beyond 32 bits.
      JSAMPROW rows[1] = {rgb + size_t{row} * info.output_width * 3};
      jpeg_read_scanlines(&info, rows, 1);
    }
    // Reads on to the end of the image, so a warning raised there still fails the file.
    jpeg_finish_decompress(&info);
    return true;
  }

  std::string failure_text() const {
    std::string text = trap.message;
    // The flags are tested from the earliest stage to the latest; `row` has a meaning only once
    // rows are being read.
    if (!decoding)
      return text.rfind("Not a JPEG file", 0) == 0 ? "not a JPEG file"
                                                   : "JPEG header unreadable (" + text + ")";
    if (!in_rows)
      return "JPEG is truncated or corrupt (" + text + ")" +
             (info.progressive_mode ? ", in its progressive scans"
                                    : ", before the first image row");
    return "JPEG is truncated or corrupt (" + text + "), in image row " + std::to_string(row) +
           " of " + std::to_string(info.output_height);
  }
};

}  // namespace

bool read_jpeg_size(const std::string& path, JpegSize* size, std::string* error) {
  Decoder decoder;
  if (!decoder.open(path, error)) return false;
  if (!decoder.read_header()) {
    *error = decoder.failure_text();
    return false;
  }
  size->width = decoder.info.image_width;
  size->height = decoder.info.image_height;
  return true;
}

bool read_jpeg_rgb(const std::string& path, uint32_t max_side, JpegSize* size,
                   std::vector<uint8_t>* rgb, std::string* error) {
  Decoder decoder;
  if (!decoder.open(path, error)) return false;
  if (!decoder.read_header()) {
    *error = decoder.failure_text();
    return false;
  }
  const uint32_t w = decoder.info.image_width, h = decoder.info.image_height;
  // Checked before the resize, so a header can't ask for more than max_side x max_side x 3 bytes.
  if (w > max_side || h > max_side) {
    *error = "JPEG is " + std::to_string(w) + "x" + std::to_string(h) + ", above the " +
             std::to_string(max_side) + "-pixel limit";
    return false;
  }
  // libjpeg has no conversion from these to RGB; refusing them here gives a clearer message than
  // its own.
  if (decoder.info.jpeg_color_space == JCS_CMYK || decoder.info.jpeg_color_space == JCS_YCCK) {
    *error = "a CMYK JPEG; only grey and colour (YCbCr, RGB) photos are read";
    return false;
  }
  // The buffer is filled in place, so after a failed decode it may hold some rows; *size is set
  // only on success.
  rgb->resize(size_t{w} * h * 3);
  if (!decoder.read_rows(rgb->data())) {
    *error = decoder.failure_text();
    return false;
  }
  size->width = w;
  size->height = h;
  return true;
}

bool write_jpeg(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                int quality, std::string* error, bool progressive) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  ErrorTrap trap;
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = on_error;
  bool ok = false;
  if (setjmp(trap.jump) == 0) {
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // TRUE keeps the quantization values within 1..255, as baseline JPEG needs at low qualities.
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      // libjpeg's row type isn't const, but the compressor only reads the samples.
      JSAMPROW rows[1] = {const_cast<uint8_t*>(rgb) + size_t{info.next_scanline} * width * 3};
      jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    ok = true;
  } else {
    *error = trap.message;
  }
  jpeg_destroy_compress(&info);
  // Closing writes out what is still buffered, so a full disk may show only here. The file is
  // closed in either case, and `&& ok` keeps an earlier libjpeg message from being replaced.
  if (std::fclose(file) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace nailscope
