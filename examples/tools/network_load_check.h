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

// Where the output has dynamic sizes that no input dimension names, runs
// the network (repaired as it will be wrapped) once at the input's size
// and puts the output's dimensions into the request. False, with *error,
// when it cannot: the network does not load, this build has no OpenCV DNN,
// the run fails, or it makes an output that disagrees with the file's
// fixed dimensions or is not of the one form.
bool size_open_output(const std::vector<uint8_t>& network, const rknn_standin::OnnxGraph& graph,
                      rknn_standin::ShapeRequest* request, std::string* error);

}  // namespace tools
