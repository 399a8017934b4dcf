#include "options.h"

#include <string_view>

#include "failure.h"
#include "numbers.h"

namespace nailscope {
namespace {

constexpr uint32_t kMaxCameraSide = 4096;
constexpr uint32_t kMaxStride = 16384;
constexpr uint32_t kMaxModelSide = 1024;
constexpr uint32_t kMaxRepeat = 100000;

uint32_t number_option(std::string_view name, std::string_view value, uint32_t min, uint32_t max) {
  uint32_t result = 0;
  if (!parse_u32(value, max, &result) || result < min)
    fail_usage(std::string(name) + " " + std::string(value) + ": expected a whole number from " +
               std::to_string(min) + " to " + std::to_string(max));
  return result;
}

void size_option(std::string_view name, std::string_view value, uint32_t* width, uint32_t* height) {
  if (!parse_size(value, kMaxModelSide, width, height))
    fail_usage(std::string(name) + " " + std::string(value) +
               ": expected WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxModelSide));
}

// NV12 pairs columns and rows for its chroma, so both sides must be even.
void check_raw_geometry(const Options& o) {
  if ((o.width == 0) != (o.height == 0)) fail_usage("--width and --height go together");
  if (o.stride != 0 && o.width == 0) fail_usage("--stride needs --width and --height");
  if (o.width % 2 != 0) fail_usage("--width " + std::to_string(o.width) + ": NV12 needs an even width");
  if (o.height % 2 != 0)
    fail_usage("--height " + std::to_string(o.height) + ": NV12 needs an even height");
  if (o.stride != 0 && o.stride < o.width)
    fail_usage("--stride " + std::to_string(o.stride) + ": below the width " + std::to_string(o.width));
}

}  // namespace

const char* usage_text() {
  return "usage: nailscope --model FILE --frame PATH --groups FILE [options]\n"
         "  --model FILE        model image for the NPU runtime\n"
         "  --frame PATH        a .png photo, a raw NV12 frame, or a folder of frames\n"
         "  --groups FILE       group table: 109 lines \"GROUP: x,y x,y ...\"\n"
         "  --width N --height N [--stride N]\n"
         "                      size of raw NV12 frames (even, 2..4096); the row\n"
         "                      stride in bytes defaults to the width\n"
         "  --input-size WxH    the model's input size (default 320x320)\n"
         "  --output-size WxH   the model's output size (default 160x160)\n"
         "  --margin N          half side of the square tested around a point, 1..8 (default 4)\n"
         "  --threshold N       lowest accepted confidence, 1..255 (default 128)\n"
         "  --repeat N          run the frames N times over, with a timing summary (default 1)\n"
         "  --out DIR           output folder (default out)\n"
         "  --help              this text\n";
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--help" || name == "-h") {
      o.help = true;
      return o;
    }
    if (name.substr(0, 2) != "--") fail_usage("unexpected argument '" + std::string(name) + "'");
    if (i + 1 >= argc) fail_usage(std::string(name) + " needs a value");
    const std::string_view value = argv[++i];
    if (name == "--model") o.model = value;
    else if (name == "--frame") o.frame = value;
    else if (name == "--groups") o.groups = value;
    else if (name == "--out") o.out = value;
    else if (name == "--width") o.width = number_option(name, value, 2, kMaxCameraSide);
    else if (name == "--height") o.height = number_option(name, value, 2, kMaxCameraSide);
    else if (name == "--stride") o.stride = number_option(name, value, 2, kMaxStride);
    else if (name == "--input-size") size_option(name, value, &o.input_width, &o.input_height);
    else if (name == "--output-size") size_option(name, value, &o.output_width, &o.output_height);
    else if (name == "--margin") o.margin = number_option(name, value, 1, 8);
    else if (name == "--threshold") o.threshold = number_option(name, value, 1, 255);
    else if (name == "--repeat") o.repeat = number_option(name, value, 1, kMaxRepeat);
    else fail_usage("unknown option " + std::string(name));
  }
  if (o.model.empty()) fail_usage("--model is required");
  if (o.frame.empty()) fail_usage("--frame is required");
  if (o.groups.empty()) fail_usage("--groups is required");
  if (o.out.empty()) fail_usage("--out needs a folder name");
  check_raw_geometry(o);
  if (o.width != 0 && o.stride == 0) o.stride = o.width;
  return o;
}

}  // namespace nailscope
