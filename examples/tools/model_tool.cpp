// nailscope-model: writes a model image for the project's stand-in NPU
// runtime (rknn_standin/FORMAT.md) with the tensor sizes and input stride of
// the model an evaluator wants to try, and the rule its run follows; or,
// with --onnx, an ONNX network that the stand-in runs (network_image.cpp).
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model_image.h"
#include "network_image.h"
#include "numbers.h"
#include "segrun.h"
#include "tool_options.h"

namespace {

constexpr char kProgram[] = "nailscope-model";
constexpr uint64_t kMaxInputBytes = NAIL_MODEL_MAX_INPUT_BYTES;  // what nail_session_open accepts
// A macro, so that the preprocessor can place the text between string literals and the compiler
// joins them into one description. It is needed only for the table and is undefined after it.
#define MODEL_SIDES "1.." NAIL_TEXT(NAIL_MODEL_MAX_SIDE) " a side"
// The options in the order of the usage text: headings and the --onnx
// form's second description of --input-size are rows without a name.
// clang-format off
constexpr nailscope::OptionRow kRows[] = {
    {"--input-size", "WxH", "the model's input, " MODEL_SIDES " (int8 NHWC, 3 channels)"},
    {"--output-size", "WxH", "the model's output, " MODEL_SIDES " (int8 NHWC, 1 channel,\n"
                             "zero point -128, scale 1/256: value q means probability (q + 128) / 256)"},
    {"--stride", "N", "input rows padded to N pixels, N from the input width to "
                      NAIL_TEXT(NAIL_MODEL_MAX_INPUT_STRIDE) "\n"
                      "(default: not padded); the input takes at most 8 MiB"},
    {nullptr, nullptr, "RULE, at most one (default: --colour 236,140,170,60, the sample's pink nails):"},
    {"--colour", "R,G,B[,RADIUS]", "probability 1 - d / RADIUS (at least 0), d the distance of\n"
                                   "each output cell's mean input colour to R,G,B (RADIUS default 60)"},
    {"--constant", "Q", "every output value Q, -128..127"},
    {"--pattern", "SEED,STEP", "output byte i is (SEED + i * STEP) mod 256, each 0..255"},
    {"--onnx", "NETWORK", "an ONNX network for the stand-in to run (builds with OpenCV's DNN):\n"
                          "one float input 1x3xHxW or 1xHxWx3, one float output 1xCxhxw or\n"
                          "1xhxwxC; the model's sizes are the network's"},
    {nullptr, nullptr, "with --onnx: pins a dynamic input's width and height (a dynamic\n"
                       "batch is 1); a fixed size must equal it. An output with dynamic\n"
                       "sizes of its own is sized by one run of the network at this size",
     "--input-size WxH"},
    {nullptr, nullptr, "TREATMENT of the input bytes, one of (required: it is never guessed):"},
    {"--input-range", "0..255|0..1|imagenet", "the bytes as they are, bytes / 255, or bytes / 255\n"
                                              "less ImageNet's mean 0.485,0.456,0.406 over its std 0.229,0.224,0.225"},
    {"--mean", "M[,M,M]", "network channel k = (byte - M[k]) * S[k]\n"
                          "(either alone: the other 0 or 1)", "--mean M[,M,M] --scale S[,S,S]"},
    {"--scale", "S[,S,S]", nullptr},
    {"--channels", "rgb|bgr", "which byte goes to channel 0 (default rgb: R)"},
    {nullptr, nullptr, "OUTPUT: what becomes the nail probability"},
    {"--output-channel", "N", "channel N of a C-channel output (required when C > 1)"},
    {"--output-activation", "sigmoid|softmax|none", "logits, scores across the channels, or\n"
                                                    "already the probability (default: none when a Sigmoid or Softmax\n"
                                                    "makes the output, else required)"},
    {nullptr, nullptr, "QUANTISATION of the probability into int8 (q = round(p / S) + Z, saturated):"},
    {"--output-scale", "S", "default 1/255        --output-zp Z   -128..127, default -128\n"
                            "(0 and 1 map to -128 and 127 exactly; 1/256 would saturate 1)"},
    {"--output-zp", "Z", nullptr},
    {"--weights", "float|float16|int8", "how the image stores the network's weights (default\n"
                                        "float); int8: symmetric, one scale per output channel (max |w| / 127);\n"
                                        "the stand-in runs them expanded back to float"},
    {"--out", "FILE", "where to write the model image"},
    {"--version", nullptr, "", "--version, --help", true},
    {"--help", nullptr, nullptr, nullptr, true},
};
// clang-format on
#undef MODEL_SIDES

// The usage forms follow the split at the start of main: with --onnx the whole command goes to
// write_network_image, otherwise main builds the image from the sizes and a rule.
constexpr nailscope::CommandLine kUsage = {
    "usage: nailscope-model --input-size WxH --output-size WxH [--stride N] [RULE] --out FILE\n"
    "       nailscope-model --onnx NETWORK TREATMENT [--input-size WxH] [--stride N] [OUTPUT]\n"
    "                       [QUANTISATION] --out FILE\n",
    kRows,
    sizeof kRows / sizeof kRows[0],
    21,
    false,
    ""};

// Being noreturn, it lets the code after a failed check go on without a return of its own:
// whatever follows the check can count on a valid value.
[[noreturn]] void bad(const std::string& problem) { tools::usage_error(kProgram, kUsage, problem); }

// "a,b,c" into up to `max_count` numbers of 0..max; the count found, 0 for
// anything else.
uint32_t number_list(const std::string& text, uint32_t max, uint32_t max_count, uint32_t* out) {
  // The parts are views into text, which has to outlive them; the caller's string does.
  const std::vector<std::string_view> parts = nailscope::split_commas(text);
  // This comes before the loop because out has room for max_count numbers and no more.
  if (parts.size() > max_count) return 0;
  // Numbers are stored as they are parsed, so "7,x" has already put 7 into out when it returns 0.
  // Callers have to look at the count before they use the values.
  for (size_t k = 0; k < parts.size(); ++k)
    if (!nailscope::parse_u32(parts[k], max, &out[k])) return 0;
  return static_cast<uint32_t>(parts.size());
}

}  // namespace

int main(int argc, char** argv) {
  const tools::Args args = tools::parse_args(argc, argv, kProgram, kUsage);
  if (args.has("--onnx")) return tools::write_network_image(args, kProgram, kUsage);
  // These options describe a network's input, output or weights. Without a network they would have
  // no effect, so they are refused rather than ignored.
  for (const char* option :
       {"--output-scale", "--output-zp", "--channels", "--mean", "--scale", "--input-range",
        "--output-channel", "--output-activation", "--weights"})
    if (args.has(option)) bad(std::string(option) + " applies to --onnx only");
  uint32_t iw = 0, ih = 0, ow = 0, oh = 0, stride = 0;
  if (!args.has("--input-size") || !args.has("--output-size") || !args.has("--out"))
    bad("--input-size, --output-size and --out are required");
  tools::model_size_option(args, "--input-size", &iw, &ih, kProgram, kUsage);
  tools::model_size_option(args, "--output-size", &ow, &oh, kProgram, kUsage);
  // The input width has to be known first, since it is the lower limit for the stride. A stride of
  // 0 stands for rows that are not padded, as the size check below shows.
  stride = tools::input_stride_option(args, iw, kProgram, kUsage);
  // The contract's one limit that the sizes above can still break.
  const uint64_t input_bytes = uint64_t{ih} * (stride == 0 ? iw : stride) * 3;
  // One byte per channel and padding counted: 640x640 with rows of 704 pixels takes 640 * 704 * 3
  // = 1351680 bytes. The product is formed in 64 bits, so it is not cut short before it is
  // compared.
  if (input_bytes > kMaxInputBytes)
    bad("the input tensor of " + std::to_string(iw) + "x" + std::to_string(ih) + " with rows of " +
        std::to_string(stride == 0 ? iw : stride) + " pixels takes " + std::to_string(input_bytes) +
        " bytes; nail_session_open accepts at most " + std::to_string(kMaxInputBytes) +
        " (8 MiB, row padding included)");
  // Each has() counts as 0 or 1, so a sum above 1 means that rules were combined. A sum of 0 is
  // allowed and ends in the colour rule below.
  if (args.has("--colour") + args.has("--constant") + args.has("--pattern") > 1)
    bad("give at most one rule: --colour, --constant or --pattern");

  // This sets up the sizes and stride; the branches below fill in only the run rule and its
  // parameters.
  rknn_standin::ModelDescription desc = rknn_standin::valid_model(iw, ih, stride, ow, oh);
  // The default R, G, B and RADIUS. number_list overwrites only the places it is given numbers
  // for, so --colour 200,100,90 keeps the radius of 60. --pattern borrows the first two places and
  // ignores the rest.
  uint32_t values[4] = {236, 140, 170, 60};
  if (args.has("--constant")) {
    int32_t constant = 0;
    if (!nailscope::parse_i32(args.get("--constant"), -128, 127, &constant))
      bad("--constant " + args.get("--constant") + ": expected a value from -128 to 127");
    desc.run.mode = rknn_standin::RunMode::kConstant;
    // The value is stored as its two's complement byte: -128 becomes 128, -1 becomes 255, and 127
    // stays 127.
    desc.run.constant = static_cast<uint32_t>(constant) & 0xFF;
  } else if (args.has("--pattern")) {
    // A single number is refused too: SEED has no default STEP.
    if (number_list(args.get("--pattern"), 255, 2, values) != 2)
      bad("--pattern " + args.get("--pattern") + ": expected SEED,STEP, each 0 to 255");
    desc.run.mode = rknn_standin::RunMode::kPattern;
    desc.run.pattern_seed = values[0];
    desc.run.pattern_step = values[1];
  } else {
    if (args.has("--colour")) {
      // One limit applies to the whole list, and it is 65535 so that RADIUS may exceed 255; the
      // next line holds R, G and B to 255. A radius of 0 is refused because the rule divides by
      // it. When only three numbers are given, values[3] is still the default and passes.
      const uint32_t count = number_list(args.get("--colour"), 65535, 4, values);
      if (count < 3 || values[0] > 255 || values[1] > 255 || values[2] > 255 || values[3] == 0)
        bad("--colour " + args.get("--colour") +
            ": expected R,G,B (0 to 255) and an optional RADIUS above 0");
    }
    // Reached with --colour and also with no rule at all, when values still holds the defaults.
    desc.run.mode = rknn_standin::RunMode::kColour;
    for (uint32_t c = 0; c < 3; ++c) desc.run.colour[c] = values[c];
    // A float holds whole numbers up to 65535 exactly, so the conversion loses nothing.
    desc.run.colour_radius = static_cast<float>(values[3]);
  }
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  std::string error;
  // The image is complete in memory before the output is touched, so a refused option leaves an
  // existing file as it was.
  if (!tools::write_output(args.get("--out"), image.data(), image.size(), &error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  return 0;
}
