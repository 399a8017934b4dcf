// The network mode in a build without OpenCV's DNN module: every network
// image is refused at rknn_init with its own code.
#include "network_run.h"

namespace rknn_standin {

std::unique_ptr<NetworkRun> load_network(const ModelDescription&, int* refusal) {
  *refusal = kNoNetworkSupport;
  return nullptr;
}

}  // namespace rknn_standin
