/*
 * Decodes PNG files to 8-bit RGB or to their stored samples, and encodes pixels to PNG in memory
 * or straight to a file. A read goes through one Decoder: open, then read_header, which fixes the
 * transforms and row size, then read_rows into a buffer the caller has sized from them. libpng
 * reports an error by calling back, and the callback jumps to the setjmp of the method that is
 * running, which returns false. The Reader or Writer shared with the callbacks carries the message
 * out, and for reads also the position in the file.
 */
#include "png_file.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "input_file.h"

namespace nailscope {
namespace {

// Everything libpng's callbacks need; plain data only, because errors leave
// through longjmp.
struct Reader {
  FILE* file = nullptr;
  uint64_t offset = 0;  // bytes read so far
  uint32_t row = 0;     // image row being decoded, 0 before the rows
  bool in_rows = false;
  // Set before png_error is called, so failure_text can tell a short file from damaged data.
  bool truncated = false;
  char message[160] = {};
  std::jmp_buf jump;
};

// libpng requires that its error handler does not return. The text is copied before the jump, cut
// to 159 characters if longer, because the jump abandons libpng's stack frames, where the message
// may have been built.
void on_error(png_structp png, png_const_charp message) {
  Reader* reader = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message);
  std::longjmp(reader->jump, 1);
}

// Passing an empty handler keeps libpng from printing warnings on stderr, its default. The write
// side uses it too.
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep data, size_t length) {
  Reader* reader = static_cast<Reader*>(png_get_io_ptr(png));
  const size_t got = std::fread(data, 1, length, reader->file);
  // Counted before the check, so the bytes of a short read are part of the offset the message
  // gives.
  reader->offset += got;
  if (got != length) {
    reader->truncated = true;
    png_error(png, "truncated");
  }
}

std::string failure_text(const Reader& reader, uint32_t height) {
  const std::string where = reader.in_rows ? "in image row " + std::to_string(reader.row) + " of " +
                                                 std::to_string(height)
                                           : "in its header";
  if (reader.truncated)
    return "PNG is truncated: the file ends after " + std::to_string(reader.offset) + " bytes, " +
           where;
  // libpng's own wording when the signature does not match; comparing it gives such a file a
  // plainer message than "corrupt".
  if (std::strcmp(reader.message, "Not a PNG file") == 0) return "not a PNG file";
  return "PNG is corrupt (" + std::string(reader.message) + "), " + where;
}

// Owns the file and the libpng structs, so an early return in the readers below releases both.
// libpng holds the address of `reader`, so a Decoder must stay where it is once open has run.
struct Decoder {
  Reader reader;
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint32_t width = 0, height = 0, channels = 0, passes = 1;
  size_t row_bytes = 0;  // of a decoded row

  ~Decoder() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (reader.file != nullptr) std::fclose(reader.file);
  }

  bool open(const std::string& path, std::string* error) {
    uint64_t size = 0;
    reader.file = open_regular_file(path, &size, error);
    if (reader.file == nullptr) return false;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
    if (png != nullptr) info = png_create_info_struct(png);
    if (png == nullptr || info == nullptr) {
      *error = "out of memory";
      return false;
    }
    png_set_read_fn(png, &reader, read_bytes);
    return true;
  }

  // The header, and the transforms: to 8-bit RGB or RGBA of stored values,
  // or (`stored`) none but one byte for each sample under 8 bits.
  bool read_header(bool stored = false) {
    // A jump may only land in a function that has not returned yet, so read_header and read_rows
    // each set their own target before calling libpng.
    if (setjmp(reader.jump) != 0) return false;
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    if (stored) {
      png_set_packing(png);
    } else {
      // These drop the low byte of 16-bit samples, expand palettes and small grey depths to 8
      // bits, turn a transparency chunk into an alpha channel and spread grey over R, G and B. The
      // result has 3 or 4 channels.
      png_set_strip_16(png);
      png_set_expand(png);
      png_set_gray_to_rgb(png);
    }
    // Gives 7 for an Adam7 interlaced file and 1 otherwise. It has to precede
    // png_read_update_info, after which the channel count and row size describe the transformed
    // rows.
    passes = static_cast<uint32_t>(png_set_interlace_handling(png));
    png_read_update_info(png, info);
    channels = png_get_channels(png, info);
    row_bytes = png_get_rowbytes(png, info);
    return true;
  }

  bool read_rows(uint8_t* pixels) {
    if (setjmp(reader.jump) != 0) return false;
    reader.in_rows = true;
    // An interlaced image is completed over several passes into the same rows, so `pixels` must
    // hold height * row_bytes throughout. The row counter lives in `reader`, where its value
    // survives the jump and can be reported.
    for (uint32_t pass = 0; pass < passes; ++pass)
      for (reader.row = 0; reader.row < height; ++reader.row)
        png_read_row(png, pixels + reader.row * row_bytes, nullptr);
    // Reads on to the end chunk, so a file cut off after its last row still fails.
    png_read_end(png, nullptr);
    return true;
  }
};

}  // namespace

bool read_png_size(const std::string& path, PngSize* size, std::string* error) {
  Decoder decoder;
  if (!decoder.open(path, error)) return false;
  if (!decoder.read_header()) {
    *error = failure_text(decoder.reader, 0);
    return false;
  }
  size->width = decoder.width;
  size->height = decoder.height;
  return true;
}

bool read_png_rgb(const std::string& path, uint32_t max_side, PngSize* size,
                  std::vector<uint8_t>* rgb, std::string* error) {
  Decoder decoder;
  if (!decoder.open(path, error)) return false;
  if (!decoder.read_header()) {
    *error = failure_text(decoder.reader, 0);
    return false;
  }
  const uint32_t w = decoder.width, h = decoder.height;
  // Checked before the buffer is sized, so a header with huge dimensions does not lead to a huge
  // allocation.
  if (w > max_side || h > max_side) {
    *error = "PNG is " + std::to_string(w) + "x" + std::to_string(h) + ", above the " +
             std::to_string(max_side) + "-pixel limit";
    return false;
  }
  if (decoder.channels != 3 && decoder.channels != 4) {
    *error = "PNG decodes to " + std::to_string(decoder.channels) + " channels, not RGB";
    return false;
  }
  const size_t pixels = size_t{w} * h;
  // With alpha the buffer first holds four bytes per pixel; it shrinks to three after blending.
  rgb->resize(pixels * decoder.channels);
  if (!decoder.read_rows(rgb->data())) {
    *error = failure_text(decoder.reader, h);
    return false;
  }
  if (decoder.channels == 4) {
    // Onto black, in place: pixel i's three bytes never overtake its source.
    uint8_t* p = rgb->data();
    for (size_t i = 0; i < pixels; ++i) {
      // Adding 127 rounds to the nearest value: a sample of 200 at alpha 128 gives (25600 + 127) /
      // 255 = 100, and alpha 255 leaves the sample unchanged.
      const uint32_t a = p[i * 4 + 3];
      for (uint32_t c = 0; c < 3; ++c)
        p[i * 3 + c] = static_cast<uint8_t>((p[i * 4 + c] * a + 127) / 255);
    }
    rgb->resize(pixels * 3);
  }
  size->width = w;
  size->height = h;
  return true;
}

bool read_png_samples(const std::string& path, uint32_t max_side, PngSamples* samples,
                      std::string* error) {
  Decoder decoder;
  if (!decoder.open(path, error)) return false;
  // Stored mode: palette pixels stay indices, one byte each, and 16-bit samples keep both bytes,
  // the high one first as PNG stores them.
  if (!decoder.read_header(true)) {
    *error = failure_text(decoder.reader, 0);
    return false;
  }
  const uint32_t w = decoder.width, h = decoder.height;
  if (w > max_side || h > max_side) {
    *error = "PNG is " + std::to_string(w) + "x" + std::to_string(h) + ", above the " +
             std::to_string(max_side) + "-pixel limit";
    return false;
  }
  const png_byte type = png_get_color_type(decoder.png, decoder.info);
  samples->width = w;
  samples->height = h;
  samples->channels = decoder.channels;
  samples->bytes_per_sample = png_get_bit_depth(decoder.png, decoder.info) == 16 ? 2 : 1;
  samples->palette = type == PNG_COLOR_TYPE_PALETTE;
  // Looks at the colour type alone, so a palette or RGB file with a transparency chunk counts as
  // having no alpha.
  samples->has_alpha = (type & PNG_COLOR_MASK_ALPHA) != 0;
  // Confirms that the fields just filled in describe the rows: 100 pixels of 16-bit RGB must take
  // 100 * 3 * 2 = 600 bytes.
  if (decoder.row_bytes != size_t{w} * samples->channels * samples->bytes_per_sample) {
    *error = "PNG rows of an unexpected layout";
    return false;
  }
  samples->data.resize(decoder.row_bytes * h);
  if (!decoder.read_rows(samples->data.data())) {
    *error = failure_text(decoder.reader, h);
    return false;
  }
  return true;
}

namespace {

// libpng's write side: errors leave through longjmp, bytes go to a vector.
struct Writer {
  std::vector<uint8_t>* out = nullptr;
  char message[160] = {};
  std::jmp_buf jump;
};

void on_write_error(png_structp png, png_const_charp message) {
  Writer* writer = static_cast<Writer*>(png_get_error_ptr(png));
  std::snprintf(writer->message, sizeof writer->message, "%s", message);
  std::longjmp(writer->jump, 1);
}

void append_bytes(png_structp png, png_bytep data, size_t length) {
  Writer* writer = static_cast<Writer*>(png_get_io_ptr(png));
  writer->out->insert(writer->out->end(), data, data + length);
}

// Without a flush function libpng would fall back to its default, which treats the io pointer as a
// FILE; here it is a Writer.
void no_flush(png_structp) {}

// The rows, written from inside setjmp's frame (nothing here owns memory).
bool encode_rows(png_structp png, png_infop info, Writer* writer, const uint8_t* pixels,
                 uint32_t width, uint32_t height, uint32_t channels, int level) {
  if (setjmp(writer->jump) != 0) return false;
  png_set_write_fn(png, writer, append_bytes, no_flush);
  png_set_IHDR(png, info, width, height, 8,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  // Levels 1 to 3: the Up filter and zlib's run-length strategy. On the
  // overlay of a noisy 1280x720 photo that is faster than level 1 with
  // libpng's adaptive filters and 8x faster than level 6 (libpng's default),
  // for a file 4 % larger than level 6's; on flat pictures it is as fast
  // and as small as level 1. Levels 4 and up let libpng try every filter
  // on every row, as its default does.
  if (level == 0) {
    // Level 0 does not compress, so filtering would cost time and save nothing.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  } else if (level <= 3) {
    // Up stores the difference from the row above, so areas that repeat downwards become runs of
    // zeros, which Z_RLE is made for.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_strategy(png, Z_RLE);
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  }
  png_write_info(png, info);
  // Rows are packed with no padding between them.
  const size_t row_bytes = size_t{width} * channels;
  for (uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + y * row_bytes));
  png_write_end(png, info);
  return true;
}

}  // namespace

bool encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                int level, std::vector<uint8_t>* out, std::string* error) {
  Writer writer;
  writer.out = out;
  out->clear();
  // Room for the rows stored as they are, so the bytes rarely move.
  out->reserve(size_t{width} * height * channels + height + 4096);
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, on_write_error, on_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok =
      info != nullptr && encode_rows(png, info, &writer, pixels, width, height, channels, level);
  // The message stays empty when a struct could not be created without libpng reporting an error.
  if (!ok) *error = writer.message[0] != '\0' ? writer.message : "out of memory";
  // Reached on success and after a jump alike, since encode_rows turns the jump into a false
  // return.
  if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  return ok;
}

// Uses libpng's simplified API, which catches its own errors and returns zero with the text in
// image.message, so no setjmp is needed here.
bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               uint32_t channels, std::string* error) {
  png_image image;
  // The simplified API expects a zeroed struct with the version set; its internal pointer must
  // start out null.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  // The first 0 asks for no conversion to 8 bits, the second for tightly packed rows; the null
  // means no colour map.
  const bool ok = png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr) != 0;
  if (!ok) *error = image.message[0] != '\0' ? image.message : "cannot write PNG";
  png_image_free(&image);
  return ok;
}

}  // namespace nailscope
