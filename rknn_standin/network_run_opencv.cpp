// The network mode with OpenCV's DNN module: the ONNX file is parsed into a
// cv::dnn::Net once, at rknn_init; each run fills the input blob from the
// input memory, runs the forward pass on the CPU and quantises the output.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "network_run.h"
#include "onnx_edit.h"
#include "opencv_import.h"

namespace rknn_standin {
namespace {

class OpenCvNetwork final : public NetworkRun {
 public:
  OpenCvNetwork(cv::dnn::Net net, const NetworkDescription& treatment)
      : net_(std::move(net)), treatment_(treatment) {
    net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  }

  bool run(const BoundTensor& input, const BoundTensor& output) override {
    Grid in, out;
    if (!grid_of(input, 3, &in) || !grid_of(output, 1, &out)) return false;
    const double scale = output.attr->scale;
    if (!std::isfinite(scale) || !(scale > 0.0)) return false;
    fill_blob(input, in);
    cv::Mat result;
    QuietOpenCvLog quiet;
    try {
      net_.setInput(blob_);
      result = net_.forward();
    } catch (const std::exception&) {
      return false;
    }
    const uint32_t channels = treatment_.output_channels;
    if (result.type() != CV_32F || !result.isContinuous() || !has_recorded_shape(result, out))
      return false;
    const float* values = result.ptr<float>();
    for (size_t i = 0; i < result.total(); ++i)
      if (std::isnan(values[i])) return false;
    const bool nchw = treatment_.output_layout == ImageLayout::kNchw;
    const size_t plane = size_t{out.rows} * out.cols;
    // All cells first: an infinite logit can still make a softmax NaN, and
    // a failed run writes nothing.
    probabilities_.resize(plane);
    for (size_t cell = 0; cell < plane; ++cell) {
      const auto at = [&](uint32_t k) {  // channel k of this cell
        return static_cast<double>(values[nchw ? k * plane + cell : cell * channels + k]);
      };
      probabilities_[cell] = probability(at);
      if (std::isnan(probabilities_[cell])) return false;
    }
    for (uint32_t r = 0; r < out.rows; ++r)
      for (uint32_t c = 0; c < out.cols; ++c) {
        const int8_t q = quantise(probabilities_[size_t{r} * out.cols + c], scale, output.attr->zp);
        std::memcpy(output.data + size_t{r} * out.pitch + c, &q, 1);
      }
    return true;
  }

 private:
  // The output of a network whose sizes the file leaves open is sized by
  // the output record: anything else is refused, not reinterpreted.
  bool has_recorded_shape(const cv::Mat& result, const Grid& out) const {
    const bool nchw = treatment_.output_layout == ImageLayout::kNchw;
    const int channels = static_cast<int>(treatment_.output_channels);
    const int rows = static_cast<int>(out.rows), cols = static_cast<int>(out.cols);
    const int expected[4] = {1, nchw ? channels : rows, nchw ? rows : cols, nchw ? cols : channels};
    if (result.dims != 4) return false;
    for (int i = 0; i < 4; ++i)
      if (result.size[i] != expected[i]) return false;
    return true;
  }

  // The nail probability of one cell from its channels, as the model's
  // conversion appends it: the chosen channel as it is, through a sigmoid,
  // or through a softmax across all channels, in double precision.
  template <class Channel>
  double probability(const Channel& at) const {
    const double v = at(treatment_.output_channel);
    switch (treatment_.activation) {
      case Activation::kSigmoid: return 1.0 / (1.0 + std::exp(-v));
      case Activation::kSoftmax: {
        double top = v;
        for (uint32_t k = 0; k < treatment_.output_channels; ++k) top = std::max(top, at(k));
        double sum = 0.0;
        for (uint32_t k = 0; k < treatment_.output_channels; ++k) sum += std::exp(at(k) - top);
        return std::exp(v - top) / sum;
      }
      case Activation::kNone: break;
    }
    return v;
  }

  // Network channel k of pixel (y, x) is (byte - mean[k]) * scale[k], the
  // byte being k of the pixel (RGB) or 2 - k (BGR); padding is never read.
  void fill_blob(const BoundTensor& input, const Grid& in) {
    const bool nchw = treatment_.input_layout == ImageLayout::kNchw;
    const int shape[4] = {1, nchw ? 3 : static_cast<int>(in.rows),
                          static_cast<int>(nchw ? in.rows : in.cols),
                          nchw ? static_cast<int>(in.cols) : 3};
    blob_.create(4, shape, CV_32F);
    float* blob = blob_.ptr<float>();
    const size_t plane = size_t{in.rows} * in.cols;
    for (uint32_t y = 0; y < in.rows; ++y) {
      const uint8_t* pixel = input.data + size_t{y} * in.pitch * 3;
      for (uint32_t x = 0; x < in.cols; ++x, pixel += 3) {
        const size_t at = size_t{y} * in.cols + x;
        for (uint32_t k = 0; k < 3; ++k) {
          const uint8_t byte = pixel[treatment_.order == ChannelOrder::kRgb ? k : 2 - k];
          const float value = (static_cast<float>(byte) - treatment_.mean[k]) * treatment_.scale[k];
          blob[nchw ? k * plane + at : at * 3 + k] = value;
        }
      }
    }
  }

  cv::dnn::Net net_;
  NetworkDescription treatment_;
  cv::Mat blob_;                       // kept between runs: sized once
  std::vector<double> probabilities_;  // likewise
};

}  // namespace

std::unique_ptr<NetworkRun> load_network(const ModelDescription& desc, int* refusal,
                                         std::string* cause) {
  *refusal = -1;
  // Weights stored as float16 or int8 are float again for OpenCV, so the
  // run shows what the stored weights compute.
  std::vector<uint8_t> expanded;
  const std::vector<uint8_t>* network = &desc.payload;
  if (desc.network.weights != WeightStorage::kFloat) {
    expanded = desc.payload;
    if (!expand_weights(&expanded)) {
      *cause = "the network's stored weights cannot be expanded (a broken image)";
      return nullptr;
    }
    network = &expanded;
  }
  cv::dnn::Net net;
  if (!import_onnx(network->data(), network->size(), &net, cause)) return nullptr;
  const bool nchw = desc.network.input_layout == ImageLayout::kNchw;
  const int rows = static_cast<int>(desc.input.dims[1]),
            cols = static_cast<int>(desc.input.dims[2]);
  const std::vector<int> shape =
      nchw ? std::vector<int>{1, 3, rows, cols} : std::vector<int>{1, rows, cols, 3};
  if (!layers_fit(net, shape, cause)) return nullptr;
  return std::make_unique<OpenCvNetwork>(std::move(net), desc.network);
}

}  // namespace rknn_standin
