// How rknn_init loads a network image's ONNX file, shared with
// nailscope-model so that a network that would not load is refused when it
// is wrapped, for the cause rknn_init would give: our own reader and checks
// first (onnx_file.h), then OpenCV's importer in builds with its DNN module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "onnx_file.h"

namespace rknn_standin {

enum class NetworkLoad : uint32_t {
  kLoaded = 0,
  kRefused = 1,        // *cause says why: our checks or OpenCV's importer
  kNoNetworkMode = 2,  // our checks passed; this build has no OpenCV DNN to try it
  kRunFailed = 3,      // imported, but a run failed: *cause holds OpenCV's complaint
};

// Reads, checks and imports the network once and discards it.
NetworkLoad try_network_load(const uint8_t* onnx, size_t size, std::string* cause);

// Loads the network as try_network_load does, runs it once on a zero input
// of `input_dims` (the file's order, a fixed input of the one form) and
// gives the output's dimensions as the run made them: for an output whose
// sizes the file leaves open. kNoNetworkMode without OpenCV's DNN module.
NetworkLoad network_output_dims(const uint8_t* onnx, size_t size,
                                const std::vector<int64_t>& input_dims,
                                std::vector<int64_t>* output_dims, std::string* cause);

// Our reader's and checks' verdict alone: what must hold before OpenCV may
// see the bytes. True, or false with *cause; `graph` (if given) gets what
// the reader read.
bool network_checks_pass(const uint8_t* onnx, size_t size, std::string* cause,
                         OnnxGraph* graph = nullptr);

}  // namespace rknn_standin
