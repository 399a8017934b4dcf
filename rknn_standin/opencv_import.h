// The OpenCV side of network_load.h, for the runtime's network mode.
#pragma once

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "network_load.h"

namespace rknn_standin {

// The network as a cv::dnn::Net, or false with *cause: our checks' refusal,
// or OpenCV's own message boiled down to the node, its operator, the input
// at fault and what to change.
bool import_onnx(const uint8_t* onnx, size_t size, cv::dnn::Net* net, std::string* cause);

// The most bytes one layer output of a network may take at its input size.
// Our checks cannot see every value that sizes a layer (a Resize's scales,
// say), and OpenCV allocates whatever a forward pass asks for; a layer of an
// image network with sides up to 1024 takes a few hundred MiB at most.
constexpr uint64_t kMaxLayerBytes = uint64_t{1} << 30;

// True when OpenCV's own shape inference sizes every layer output of `net`
// for `input_shape` within kMaxLayerBytes; false with *cause when it cannot
// or one would take more. Allocates nothing of the layers.
bool layers_fit(cv::dnn::Net& net, const std::vector<int>& input_shape, std::string* cause);

// OpenCV logs an error to stderr before it throws; a runtime reports by its
// result alone, so its log is quiet while a network loads or runs.
class QuietOpenCvLog {
 public:
  QuietOpenCvLog()
      : level_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT)) {}
  ~QuietOpenCvLog() { cv::utils::logging::setLogLevel(level_); }
  QuietOpenCvLog(const QuietOpenCvLog&) = delete;
  QuietOpenCvLog& operator=(const QuietOpenCvLog&) = delete;

 private:
  cv::utils::logging::LogLevel level_;
};

}  // namespace rknn_standin
