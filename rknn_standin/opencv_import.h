// The OpenCV side of network_load.h, for the runtime's network mode.
#pragma once

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include "network_load.h"

namespace rknn_standin {

// The network as a cv::dnn::Net, or false with *cause: our checks' refusal,
// or OpenCV's own message boiled down to the node, its operator, the input
// at fault and what to change.
bool import_onnx(const uint8_t* onnx, size_t size, cv::dnn::Net* net, std::string* cause);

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
