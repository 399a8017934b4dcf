// The checks of network_load.h that need no OpenCV: in every build.
#include "network_load.h"

namespace rknn_standin {

bool network_checks_pass(const uint8_t* onnx, size_t size, std::string* cause, OnnxGraph* graph) {
  OnnxGraph own;
  if (graph == nullptr) graph = &own;
  NetworkShape shape;
  return read_onnx_graph(onnx, size, graph, cause) && network_shape(*graph, &shape, cause) &&
         graph_problem_free(*graph, cause);
}

}  // namespace rknn_standin
