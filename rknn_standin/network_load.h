// How rknn_init loads a network image's ONNX file, shared with
// nailscope-model so that a network that would not load is refused when it
// is wrapped, for the cause rknn_init would give: our own reader and checks
// first (onnx_file.h), then OpenCV's importer in builds with its DNN module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "onnx_file.h"

namespace rknn_standin {

enum class NetworkLoad : uint32_t {
  kLoaded = 0,
  kRefused = 1,        // *cause says why: our checks or OpenCV's importer
  kNoNetworkMode = 2,  // our checks passed; this build has no OpenCV DNN to try it
};

// Reads, checks and imports the network once and discards it.
NetworkLoad try_network_load(const uint8_t* onnx, size_t size, std::string* cause);

// Our reader's and checks' verdict alone: what must hold before OpenCV may
// see the bytes. True, or false with *cause; `graph` (if given) gets what
// the reader read.
bool network_checks_pass(const uint8_t* onnx, size_t size, std::string* cause,
                         OnnxGraph* graph = nullptr);

}  // namespace rknn_standin
