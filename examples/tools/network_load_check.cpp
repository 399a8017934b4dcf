#include "network_load_check.h"

#include <cstdio>

#include "network_load.h"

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
    case rknn_standin::NetworkLoad::kRefused: break;
  }
  std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), cause.c_str());
  return false;
}

}  // namespace tools
