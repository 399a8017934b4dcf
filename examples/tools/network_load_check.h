// nailscope-model --onnx: the network loaded once as rknn_init will load it
// (rknn_standin/network_load.h), so that one that would not load is refused
// while it is wrapped, with the cause, instead of when nailscope opens it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "onnx_file.h"

namespace tools {

// Exit code of a network that would not load.
constexpr int kExitRefusedNetwork = 2;

// True when the network loads (or this build has no OpenCV DNN to try it,
// which is noted on stderr); false after printing "PROGRAM: PATH: cause".
bool network_loads(const std::vector<uint8_t>& network, const std::string& path,
                   const char* program);

// The dynamic sizes of the network (already repaired as it will be
// wrapped) made fixed: a dynamic input's dims are written into the network
// as the request pins them (`pinned` gets them, "1x3x240x320"; "" when the
// input was fixed), and an output whose dims no input dimension names is
// sized by one run of the network at the input's size, its dimensions put
// into the request. False, with *error, when it cannot: the network does
// not load, this build has no OpenCV DNN, the run fails, or it makes an
// output that disagrees with the file's fixed dimensions or is not of the
// one form. A network not of the one form is left to network_shape.
bool fix_dynamic_sizes(std::vector<uint8_t>* network, const rknn_standin::OnnxGraph& graph,
                       rknn_standin::ShapeRequest* request, std::string* pinned,
                       std::string* error);

}  // namespace tools
