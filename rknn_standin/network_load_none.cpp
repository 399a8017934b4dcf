// network_load.h in a build without OpenCV's DNN module: our checks alone.
#include "network_load.h"

namespace rknn_standin {

NetworkLoad try_network_load(const uint8_t* onnx, size_t size, std::string* cause) {
  if (!network_checks_pass(onnx, size, cause)) return NetworkLoad::kRefused;
  *cause =
      "this build of the stand-in runtime has no network mode (it was built without OpenCV's DNN "
      "module)";
  return NetworkLoad::kNoNetworkMode;
}

NetworkLoad network_output_dims(const uint8_t* onnx, size_t size, const std::vector<int64_t>&,
                                std::vector<int64_t>*, std::string* cause) {
  return try_network_load(onnx, size, cause);
}

}  // namespace rknn_standin
