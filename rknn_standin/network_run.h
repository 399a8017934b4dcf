// Run mode kNetwork: the image's ONNX network, loaded once at rknn_init and
// run at every rknn_run. network_run_opencv.cpp runs it with OpenCV's DNN
// module; builds without OpenCV (the ARM cross builds among them) take
// network_run_none.cpp, which refuses such images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model_image.h"
#include "run_output.h"

namespace rknn_standin {

// What rknn_init returns for a network image in a build without the network
// mode: not the -1 of a broken image, so the cause can be told apart.
constexpr int kNoNetworkSupport = -7;

class NetworkRun {
 public:
  virtual ~NetworkRun() = default;
  // The input memory's pixels through the network, the float output
  // quantised into the output memory. False, with the output untouched, when
  // a layout does not fit its memory, the forward pass fails or gives
  // another shape than the output record's, or a value is NaN.
  virtual bool run(const BoundTensor& input, const BoundTensor& output) = 0;
};

// The network of a kNetwork description, ready to run, or null with
// *refusal set to rknn_init's result and *cause to why: -1 when the network
// cannot be loaded (network_load.h), kNoNetworkSupport in a build without
// the network mode.
std::unique_ptr<NetworkRun> load_network(const ModelDescription& desc, int* refusal,
                                         std::string* cause);

}  // namespace rknn_standin
