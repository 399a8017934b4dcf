// The OpenCV side of network_load.h, for the runtime's network mode.
#pragma once

#include <opencv2/dnn.hpp>

#include "network_load.h"

namespace rknn_standin {

// The network as a cv::dnn::Net, or false with *cause: our checks' refusal,
// or OpenCV's own message boiled down to the node, its operator, the input
// at fault and what to change.
bool import_onnx(const uint8_t* onnx, size_t size, cv::dnn::Net* net, std::string* cause);

}  // namespace rknn_standin
