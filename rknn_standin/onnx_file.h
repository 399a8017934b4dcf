// What an ONNX file declares about its graph's inputs and outputs, read
// with a small protobuf reader of our own (no protobuf or OpenCV library),
// and the one shape form the stand-in runs: one 3-channel image in, one
// single-channel plane out, NCHW or NHWC, fixed sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rknn_standin {

// One graph input or output. A dimension that is not a fixed number
// (a named one such as "batch", or one left open) is -1, and `dim_text`
// holds what the file says for every dimension ("3", "batch", "?").
struct OnnxValue {
  std::string name;
  int32_t elem_type = 0;  // TensorProto.DataType: 1 float
  bool has_shape = false;
  std::vector<int64_t> dims;
  std::vector<std::string> dim_text;
};

struct OnnxNode {
  std::string op_type, name;
  std::vector<std::string> inputs, outputs;  // "" for an input left out
  bool has_axis = false;                     // its "axis" attribute, where it has one
  int64_t axis = 0;
};

struct OnnxGraph {
  std::vector<OnnxValue> inputs;  // the graph's inputs that no initializer feeds
  std::vector<OnnxValue> outputs;
  std::vector<OnnxNode> nodes;            // in file order
  std::vector<std::string> initializers;  // their names
  int64_t opset = 0;                      // of the default domain; 0 when not stated
};

// Parses the file's wire format down to the graph's inputs, outputs and
// node types. False, with `error` saying where it broke, for anything that
// is not a well-formed ONNX model (every read is bounds-checked).
bool read_onnx_graph(const uint8_t* bytes, size_t size, OnnxGraph* graph, std::string* error);

enum class ImageLayout : uint32_t { kNchw = 0, kNhwc = 1 };

// The sizes of a network of the one supported form.
struct NetworkShape {
  ImageLayout input_layout = ImageLayout::kNchw;
  uint32_t input_width = 0, input_height = 0;
  ImageLayout output_layout = ImageLayout::kNchw;
  uint32_t output_channels = 1;
  uint32_t output_width = 0, output_height = 0;
  bool input_pinned = false;  // a dynamic input took the requested size
};

// Sizes given from outside for a network with dynamic axes: the input's
// width and height (0: none given).
struct ShapeRequest {
  uint32_t input_width = 0, input_height = 0;
};

// The network's sizes, or false with `error` naming the shape found: one
// float input of 1x3xHxW (NCHW) or 1xHxWx3 (NHWC), one float output of
// 1xCxhxw (NCHW) or 1xhxwxC (NHWC), every side 1..1024. A shape that fits
// both forms is read as NCHW; an output whose channel count is not 1 on
// either side takes the input's layout. A dynamic batch is 1; a dynamic
// input height and width take the request's (a fixed one must equal a
// request), and an output dimension named as an input dimension follows it.
bool network_shape(const OnnxGraph& graph, const ShapeRequest& request, NetworkShape* shape,
                   std::string* error);
bool network_shape(const OnnxGraph& graph, NetworkShape* shape, std::string* error);

// The node whose output the graph's output is, looked through the
// operators that only move values (Reshape, Transpose, Slice, Squeeze,
// Unsqueeze, Identity); null when no node makes it.
const OnnxNode* output_producer(const OnnxGraph& graph);

// "1x3x320x320", or "no shape".
std::string shape_text(const OnnxValue& value);

}  // namespace rknn_standin
