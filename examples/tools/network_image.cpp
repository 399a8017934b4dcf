#include "network_image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model_image.h"
#include "network_load_check.h"
#include "numbers.h"
#include "onnx_file.h"

namespace tools {
namespace {

// What nail_session_open takes, less the image's own fields.
constexpr uint64_t kMaxNetworkBytes =
    (16u << 20) - rknn_standin::kImageFixedBytes - rknn_standin::kNetworkRecordBytes;

// A finite decimal number, the whole text.
bool parse_float(const std::string& text, float* value) {
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno != 0) return false;
  *value = static_cast<float>(parsed);
  return std::isfinite(*value);
}

// "a,b,c", or one value for all three channels.
bool parse_triple(const std::string& text, float out[3]) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == ',')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() == 1) parts.assign(3, parts[0]);
  if (parts.size() != 3) return false;
  for (uint32_t k = 0; k < 3; ++k)
    if (!parse_float(parts[k], &out[k])) return false;
  return true;
}

bool read_whole(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open";
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) {
    *error = "cannot read";
    return false;
  }
  if (bytes->size() > kMaxNetworkBytes) {
    *error = "the network is " + std::to_string(bytes->size()) +
             " bytes; a model image holds at most " + std::to_string(kMaxNetworkBytes);
    return false;
  }
  return true;
}

}  // namespace

int write_network_image(const Args& args, const char* program, const char* usage) {
  const auto bad = [&](const std::string& problem) { usage_error(program, usage, problem); };
  for (const char* rule : {"--input-size", "--output-size", "--colour", "--constant", "--pattern"})
    if (args.has(rule))
      bad(std::string(rule) +
          " does not apply to --onnx: the network gives the sizes and the output");
  if (!args.has("--out")) bad("--out is required");

  rknn_standin::NetworkDescription treatment;
  float scale = 1.0f / 255.0f;
  uint32_t zp_magnitude = 128;
  bool zp_negative = true;
  if (args.has("--output-scale") &&
      (!parse_float(args.get("--output-scale"), &scale) || !(scale > 0.0f)))
    bad("--output-scale " + args.get("--output-scale") + ": expected a number above 0");
  if (args.has("--output-zp")) {
    const std::string& text = args.get("--output-zp");
    zp_negative = !text.empty() && text[0] == '-';
    if (!nailscope::parse_u32(zp_negative ? text.substr(1) : text, zp_negative ? 128 : 127,
                              &zp_magnitude))
      bad("--output-zp " + text + ": expected a value from -128 to 127");
  }
  if (args.has("--channels")) {
    const std::string& order = args.get("--channels");
    if (order != "rgb" && order != "bgr") bad("--channels " + order + ": expected rgb or bgr");
    treatment.order =
        order == "bgr" ? rknn_standin::ChannelOrder::kBgr : rknn_standin::ChannelOrder::kRgb;
  }
  if (args.has("--mean") && !parse_triple(args.get("--mean"), treatment.mean))
    bad("--mean " + args.get("--mean") + ": expected M or M,M,M, finite numbers");
  if (args.has("--scale") && !parse_triple(args.get("--scale"), treatment.scale))
    bad("--scale " + args.get("--scale") + ": expected S or S,S,S, finite numbers");

  const std::string& path = args.get("--onnx");
  std::vector<uint8_t> network;
  std::string error;
  rknn_standin::OnnxGraph graph;
  rknn_standin::NetworkShape shape;
  if (!read_whole(path, &network, &error) ||
      !rknn_standin::read_onnx_graph(network.data(), network.size(), &graph, &error) ||
      !rknn_standin::network_shape(graph, &shape, &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), error.c_str());
    return 1;
  }
  if (!network_loads(network, path, program)) return kExitRefusedNetwork;
  uint32_t stride = 0;
  if (args.has("--stride") &&
      (!nailscope::parse_u32(args.get("--stride"), 4096, &stride) || stride < shape.input_width))
    bad("--stride " + args.get("--stride") + ": expected a row length from the input width " +
        std::to_string(shape.input_width) + " to 4096 pixels");

  rknn_standin::ModelDescription desc = rknn_standin::valid_model(
      shape.input_width, shape.input_height, stride, shape.output_width, shape.output_height);
  desc.output.scale = scale;
  desc.output.zp =
      zp_negative ? -static_cast<int32_t>(zp_magnitude) : static_cast<int32_t>(zp_magnitude);
  desc.run.mode = rknn_standin::RunMode::kNetwork;
  treatment.input_layout = shape.input_layout;
  desc.network = treatment;
  desc.payload = std::move(network);
  const std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
  if (!write_output(args.get("--out"), image.data(), image.size(), &error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 1;
  }
  // Under the sigmoid defaults an output outside 0..1 saturates to 0 or 1
  // without a trace, as a converter calibrated for 0..1 would make it.
  const bool squashed =
      std::find(graph.op_types.begin(), graph.op_types.end(), "Sigmoid") != graph.op_types.end();
  if (!squashed && !args.has("--output-scale") && !args.has("--output-zp"))
    std::fprintf(
        stderr,
        "%s: warning: %s has no Sigmoid, so its output may leave 0..1; the default quantisation "
        "(scale 1/255, zero point -128) saturates such values to 0 and 1. Give --output-scale and "
        "--output-zp as the board's conversion quantises the output; values outside 0..1 then fail "
        "the frame, as on the board\n",
        program, path.c_str());
  if (args.get("--out") != "-")
    std::printf(
        "%s: input '%s' %s (%s), output '%s' %s; run it with --input-size %ux%u --output-size "
        "%ux%u\n",
        path.c_str(), graph.inputs[0].name.c_str(),
        rknn_standin::shape_text(graph.inputs[0]).c_str(),
        shape.input_layout == rknn_standin::ImageLayout::kNchw ? "NCHW" : "NHWC",
        graph.outputs[0].name.c_str(), rknn_standin::shape_text(graph.outputs[0]).c_str(),
        shape.input_width, shape.input_height, shape.output_width, shape.output_height);
  return 0;
}

}  // namespace tools
