// The checks of network_load.h that need no OpenCV: in every build.
#include "network_load.h"

namespace rknn_standin {

bool network_checks_pass(const uint8_t* onnx, size_t size, std::string* cause, OnnxGraph* graph) {
  // The network's shape against the image's records (or the wrap tool's
  // options) is each caller's own check: a dynamic input is pinned there.
  OnnxGraph own;
  if (graph == nullptr) graph = &own;
  return read_onnx_graph(onnx, size, graph, cause) && graph_problem_free(*graph, cause);
}

}  // namespace rknn_standin
