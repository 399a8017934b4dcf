#include "network_load_check.h"

#include <cstdio>

#include "network_load.h"
#include "onnx_edit.h"

namespace tools {

bool network_loads(const std::vector<uint8_t>& network, const std::string& path,
                   const char* program) {
  std::string cause;
  switch (rknn_standin::try_network_load(network.data(), network.size(), &cause)) {
    case rknn_standin::NetworkLoad::kLoaded: return true;
    case rknn_standin::NetworkLoad::kNoNetworkMode:
      std::fprintf(stderr, "%s: note: %s: not tried with OpenCV: %s\n", program, path.c_str(),
                   cause.c_str());
      return true;
    case rknn_standin::NetworkLoad::kRefused:
    // Both failures leave the switch for the shared error line below.
    case rknn_standin::NetworkLoad::kRunFailed: break;
  }
  std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), cause.c_str());
  return false;
}

namespace {

// Joins with "x": {1, 3, 240, 320} gives "1x3x240x320", and an empty vector gives "".
std::string dims_text(const std::vector<int64_t>& dims) {
  std::string text;
  for (const int64_t d : dims) text += (text.empty() ? "" : "x") + std::to_string(d);
  return text;
}

}  // namespace

bool fix_dynamic_sizes(std::vector<uint8_t>* network, const rknn_standin::OnnxGraph& graph,
                       rknn_standin::ShapeRequest* request, std::string* pinned,
                       std::string* error) {
  pinned->clear();
  std::vector<int64_t> input_dims, output_dims;
  // Nothing has been changed at this point, so true here means only that there was nothing to pin.
  if (!rknn_standin::pinned_dims(graph, *request, &input_dims, &output_dims)) return true;
  const rknn_standin::OnnxValue& in = graph.inputs[0];
  if (input_dims != in.dims) {
    // Must precede the run below, which reads these bytes; graph still holds the old dims.
    if (!rknn_standin::pin_input_dims(network, in.name, input_dims, error)) return false;
    *pinned = dims_text(input_dims);
  }
  const rknn_standin::OnnxValue& out = graph.outputs[0];
  std::string open;
  for (size_t i = 0; i < output_dims.size(); ++i)
    if (output_dims[i] < 0)
      open += (open.empty() ? "'" : ", '") + rknn_standin::printable_name(out.dim_text[i]) + "'";
  if (open.empty()) return true;
  // Used for the message only: 1x240x320x3 and 1x3x240x320 both read "320x240". If both dimensions
  // are 3, channels-first wins.
  const bool nhwc = input_dims[3] == 3 && input_dims[1] != 3;
  const std::string size =
      std::to_string(input_dims[nhwc ? 2 : 3]) + "x" + std::to_string(input_dims[nhwc ? 1 : 2]);
  const std::string who = "output '" + rknn_standin::printable_name(out.name) +
                          "' has the dynamic shape " + rknn_standin::shape_text(out) + " (" + open +
                          " not fixed by the input's sizes)";
  std::vector<int64_t> made;
  std::string cause;
  switch (rknn_standin::network_output_dims(network->data(), network->size(), input_dims, &made,
                                            &cause)) {
    case rknn_standin::NetworkLoad::kLoaded: break;
    case rknn_standin::NetworkLoad::kNoNetworkMode:
      *error = who +
               ": only one run of the network can size it, and this build of nailscope-model "
               "has no OpenCV DNN module to run it; build it with OpenCV's DNN (Debian "
               "libopencv-dnn-dev and libopencv-dev), export the network with fixed sizes, or "
               "name each of the output's dynamic axes as the input's";
      return false;
    case rknn_standin::NetworkLoad::kRefused: *error = cause; return false;
    case rknn_standin::NetworkLoad::kRunFailed:
      *error = who + "; one run of the network at the input size " + size +
               " was to size it, but " + cause + "; give an input size the network takes";
      return false;
  }
  // The run's output must be of the one form, and agree with every
  // dimension the file fixes.
  bool fits = made.size() == 4 && made[0] == 1;
  // The size test on made guards this indexing. With output_dims 1, 1, -1, -1, a made of 1x1x60x80
  // fits, but 1x2x60x80 fails at i = 1.
  for (size_t i = 1; fits && i < 4; ++i)
    fits = made[i] >= 1 && made[i] <= 1024 && (output_dims[i] < 0 || output_dims[i] == made[i]);
  if (!fits) {
    *error = who + "; one run of the network at the input size " + size + " made an output of " +
             dims_text(made) +
             ", which is not of that shape, or not 1xCxhxw or 1xhxwxC with h, w and C 1..1024";
    return false;
  }
  // Reached only after the check, so the casts lose nothing and a failed run leaves the request's
  // output dims alone.
  for (size_t i = 0; i < 4; ++i) request->output_dims[i] = static_cast<uint32_t>(made[i]);
  return true;
}

}  // namespace tools
