// nailscope-model --onnx: the network loaded once as rknn_init will load it
// (rknn_standin/network_load.h), so that one that would not load is refused
// while it is wrapped, with the cause, instead of when nailscope opens it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Exit code of a network that would not load.
constexpr int kExitRefusedNetwork = 2;

// True when the network loads (or this build has no OpenCV DNN to try it,
// which is noted on stderr); false after printing "PROGRAM: PATH: cause".
bool network_loads(const std::vector<uint8_t>& network, const std::string& path,
                   const char* program);

}  // namespace tools
