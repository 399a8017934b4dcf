// Model images for the stand-in NPU runtime: what the runtime reports and
// does, written as a ModelDescription and turned into the bytes that rknn_init takes.
// The byte format is in FORMAT.md; build_model_image and read_model_image are
// exact inverses over every image the runtime accepts.
//
// Typical use:
//   rknn_standin::ModelDescription desc = rknn_standin::valid_model(64, 48, 0, 32, 24);
//   desc.run.mode = rknn_standin::RunMode::kColour;
//   std::vector<uint8_t> image = rknn_standin::build_model_image(desc);
//   nail_session_open(&session, image.data(), image.size(), 64, 48, 32, 24);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "onnx_file.h"
#include "rknn_api.h"

namespace rknn_standin {

constexpr uint32_t kImageVersion = 1;
constexpr uint32_t kImageNameBytes = 32;    // name field, NUL included
constexpr uint32_t kImageFixedBytes = 408;  // every field before the payload

// One tensor's attribute record exactly as the queries report it. The enum
// fields are plain numbers so that any value can be described.
struct TensorDescription {
  uint32_t index = 0;
  uint32_t n_dims = 4;
  uint32_t dims[16] = {};
  std::string name;  // at most 31 bytes; a longer one makes an unreadable image
  uint32_t n_elems = 0;
  uint32_t size = 0;
  uint32_t fmt = RKNN_TENSOR_NHWC;
  uint32_t type = RKNN_TENSOR_INT8;
  uint32_t qnt_type = RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC;
  int32_t fl = 0;  // -128..127
  int32_t zp = 0;
  float scale = 1.0f;
  uint32_t w_stride = 0;
  uint32_t size_with_stride = 0;
  uint32_t pass_through = 0;  // 0..255
  uint32_t h_stride = 0;
};

// Size of the memory that one rknn_create_mem call hands out.
enum class MemorySize : uint32_t {
  kAsAsked = 0,   // the size asked for
  kFixed = 1,     // `value` bytes, whatever was asked
  kAskedPlus = 2  // the size asked for plus `value` (signed), at least 0
};
struct MemoryDescription {
  MemorySize mode = MemorySize::kAsAsked;
  int32_t value = 0;
};

// Which call fails, from which occurrence on (counted per context, from 1),
// and how.
enum class FailPoint : uint32_t {
  kNone = 0,
  kInit = 1,
  kQueryInOutNum = 2,
  kQueryInputAttr = 3,
  kQueryOutputAttr = 4,
  kCreateMem = 5,
  kSetIoMem = 6,
  kRun = 7
};
enum class FailKind : uint32_t {
  kErrorCode = 0,         // returns `code`; not for kCreateMem
  kZeroContext = 1,       // kInit only: returns 0 but stores context 0
  kErrorWithContext = 2,  // kInit only: creates and stores a context, returns `code`
  kNullMemory = 3,        // kCreateMem only: returns null
  kNullVirtAddr = 4       // kCreateMem only: returns a memory whose virt_addr is null
};
struct FailureDescription {
  FailPoint point = FailPoint::kNone;
  uint32_t occurrence = 1;  // at least 1
  FailKind kind = FailKind::kErrorCode;
  int32_t code = -1;  // non-zero for kErrorCode and kErrorWithContext
};

// What rknn_run writes into the output memory (FORMAT.md gives the exact
// arithmetic of each mode).
enum class RunMode : uint32_t {
  kNothing = 0,   // writes nothing
  kConstant = 1,  // every byte of the output memory is `constant`
  kPattern = 2,   // byte i is (pattern_seed + i * pattern_step) mod 256
  kCopy = 3,      // the payload, from the start of the output memory
  kSample = 4,    // cell (r, c) from one input pixel's channel, plus a bias
  kColour = 5,    // cell (r, c) from a block average's distance to a colour
  kNetwork = 6    // the payload's ONNX network, run on the input (builds with OpenCV's DNN)
};
struct RunDescription {
  RunMode mode = RunMode::kSample;
  uint32_t constant = 0;        // 0..255
  uint32_t pattern_seed = 0;    // 0..255
  uint32_t pattern_step = 1;    // 0..255
  uint32_t sample_channel = 1;  // 0 R, 1 G, 2 B
  int32_t sample_bias = -128;
  uint32_t colour[3] = {255, 0, 0};  // reference R, G, B, each 0..255
  float colour_radius = 64.0f;       // finite, > 0
  bool scribble_input = false;       // after each run, fill the whole input memory
  uint32_t scribble_byte = 0xEE;     // 0..255
};

// kNetwork: what a board's conversion tool bakes into the model around the
// network. The input: network channel k takes byte k of each pixel (RGB) or
// byte 2 - k (BGR), as (byte - mean[k]) * scale[k]. The output: channel
// `output_channel` of the network's `output_channels`, after `activation`
// (softmax runs across all channels first), is the probability that the
// output record quantises.
enum class ChannelOrder : uint32_t { kRgb = 0, kBgr = 1 };
enum class Activation : uint32_t { kNone = 0, kSigmoid = 1, kSoftmax = 2 };
// How the image stores the network's weights; the stand-in expands float16
// and int8 back to float when it loads the network.
enum class WeightStorage : uint32_t { kFloat = 0, kFloat16 = 1, kInt8 = 2 };
struct NetworkDescription {
  ImageLayout input_layout = ImageLayout::kNchw;  // of the network's input blob
  ChannelOrder order = ChannelOrder::kRgb;
  float mean[3] = {0.0f, 0.0f, 0.0f};   // finite
  float scale[3] = {1.0f, 1.0f, 1.0f};  // finite
  ImageLayout output_layout = ImageLayout::kNchw;
  uint32_t output_channels = 1;  // 1..kMaxOutputChannels
  uint32_t output_channel = 0;   // below output_channels
  Activation activation = Activation::kNone;
  WeightStorage weights = WeightStorage::kFloat;
  // What nailscope-model rewrote, for --inspect; the run does not read them.
  uint32_t identity_folded = 0;              // Identity nodes on initializers folded away
  uint32_t clip_bounds_made_attributes = 0;  // Clip nodes whose min/max inputs became attributes
  uint32_t input_pinned = 0;                 // 1: a dynamic input pinned to the record's size
};
constexpr uint32_t kNetworkRecordBytes = 64;  // the record before the ONNX file in the payload
constexpr uint32_t kMaxOutputChannels = 1024;

struct ModelDescription {
  uint32_t n_input = 1;
  uint32_t n_output = 1;
  TensorDescription input;
  TensorDescription output;
  MemoryDescription first_memory;  // the first rknn_create_mem of a context
  MemoryDescription later_memory;  // every later one
  FailureDescription failure;
  RunDescription run;
  NetworkDescription network;    // kNetwork only
  std::vector<uint8_t> payload;  // kCopy's bytes; kNetwork's ONNX file; otherwise free padding
};

// A model that meets libsegrun's tensor contract for these sizes: an NHWC
// int8 input of input_height x input_width x 3 whose rows are padded to
// input_w_stride pixels (0: not padded, reported as w_stride 0), and an NHWC
// int8 output of output_height x output_width x 1 with w_stride
// output_width, zero point -128 and scale 1/256, so that a stored byte b
// stands for probability (b + 128) / 256. Tensor names "input" and "output".
// Memories as asked, no failure, run mode kSample (green channel, bias -128:
// probability = green / 256).
ModelDescription valid_model(uint32_t input_width, uint32_t input_height, uint32_t input_w_stride,
                             uint32_t output_width, uint32_t output_height);

// The image's bytes. Any description can be written, also one that the runtime
// will refuse (that is how tests make unreadable images).
std::vector<uint8_t> build_model_image(const ModelDescription& desc);

// Parses and checks an image as rknn_init does; false, with *desc
// unspecified, for anything that rknn_init refuses.
bool read_model_image(const uint8_t* bytes, size_t size, ModelDescription* desc);

// The attribute record that the runtime reports for a tensor.
rknn_tensor_attr to_attr(const TensorDescription& tensor);

// The size of the memory that rknn_create_mem makes when `asked` bytes are
// asked for under `policy`; above kMaxMemoryBytes it makes none (null).
constexpr uint64_t kMaxMemoryBytes = 64u << 20;
uint64_t granted_memory_size(const MemoryDescription& policy, uint32_t asked);

}  // namespace rknn_standin
