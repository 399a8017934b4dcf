// The network mode in a build without OpenCV's DNN module: every network
// image is refused at rknn_init, with its own code once our checks pass.
#include "network_load.h"
#include "network_run.h"

namespace rknn_standin {

std::unique_ptr<NetworkRun> load_network(const ModelDescription& desc, int* refusal,
                                         std::string* cause) {
  // Our checks still refuse what they refuse, as in a build with the mode.
  const NetworkLoad load = try_network_load(desc.payload.data(), desc.payload.size(), cause);
  *refusal = load == NetworkLoad::kRefused ? -1 : kNoNetworkSupport;
  return nullptr;
}

}  // namespace rknn_standin
