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

// What OpenCV's importer takes on trust from a tensor (an initializer, or
// a node's tensor attribute): its dims, and how many elements it holds.
struct OnnxTensor {
  std::string name;
  int32_t data_type = 0;  // TensorProto.DataType
  std::vector<int64_t> dims;
  uint64_t raw_bytes = 0;  // raw_data's length
  bool has_raw = false;
  uint64_t typed_values = 0;  // values in the typed fields (float_data, int64_data, ...)
  bool external = false;      // data_location EXTERNAL, or external_data entries
  bool initializer = false;   // the graph's, not a node attribute's
};

// A node attribute, as far as the checks need it.
struct OnnxAttribute {
  std::string name;
  bool has_int = false;
  int64_t int_value = 0;      // i
  std::vector<int64_t> ints;  // ints, packed or not
  uint32_t graphs = 0;        // g and graphs: subgraphs
  uint32_t sparse = 0;        // sparse_tensor(s)
};

struct OnnxNode {
  std::string name, op_type, domain;
  std::vector<std::string> inputs, outputs;  // "" for an input left out
  std::vector<OnnxAttribute> attributes;
  bool has_axis = false;  // its "axis" attribute, where it has one
  int64_t axis = 0;
};

struct OnnxGraph {
  std::vector<OnnxValue> inputs;  // the graph's inputs that no initializer feeds
  std::vector<OnnxValue> outputs;
  std::vector<OnnxNode> nodes;            // in file order
  std::vector<std::string> op_types;      // of every node, in file order
  std::vector<std::string> initializers;  // their names
  std::vector<OnnxTensor> tensors;        // initializers, then node attributes' tensors
  uint32_t sparse_initializers = 0;
  int64_t opset = 0;  // of the default domain; 0 when not stated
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
// width and height, and the output's dimensions in the file's order as one
// forward pass made them or a model image's output record gives them
// (0: none given).
struct ShapeRequest {
  uint32_t input_width = 0, input_height = 0;
  uint32_t output_dims[4] = {0, 0, 0, 0};
};

// Sets the request's output dimensions from an output record's sizes.
void request_output(ImageLayout layout, uint32_t channels, uint32_t height, uint32_t width,
                    ShapeRequest* request);

// The network's sizes, or false with `error` naming the shape found: one
// float input of 1x3xHxW (NCHW) or 1xHxWx3 (NHWC), one float output of
// 1xCxhxw (NCHW) or 1xhxwxC (NHWC), every side 1..1024. A shape that fits
// both forms is read as NCHW; an output whose channel count is not 1 on
// either side takes the input's layout. A dynamic batch is 1; a dynamic
// input height and width take the request's (a fixed one must equal a
// request), an output dimension named as an input dimension follows it,
// and any other dynamic output dimension takes the request's.
bool network_shape(const OnnxGraph& graph, const ShapeRequest& request, NetworkShape* shape,
                   std::string* error);
bool network_shape(const OnnxGraph& graph, NetworkShape* shape, std::string* error);

// True when the network has one float input and one float output of 4
// dimensions and its input is a fixed 1x3xHxW or 1xHxWx3 (sides 1..1024)
// once the request pins it; `input_dims` and `output_dims` then get the
// dimensions as pinned. An output dimension still -1 is named by no input
// dimension: only running the network can size it.
bool pinned_dims(const OnnxGraph& graph, const ShapeRequest& request,
                 std::vector<int64_t>* input_dims, std::vector<int64_t>* output_dims);

// The node whose output the graph's output is, looked through the
// operators that only move values (Reshape, Transpose, Slice, Squeeze,
// Unsqueeze, Identity); null when no node makes it.
const OnnxNode* output_producer(const OnnxGraph& graph);

// What OpenCV's ONNX importer would trust unchecked, checked before it sees
// the graph: every tensor's dims against the data it holds, no external
// data, no subgraph or sparse tensor, and the attributes of the operators
// it runs held to values that cannot divide by zero or index out of range
// (group, strides, dilations, pads, kernel_shape, axis, axes, perm), and
// every node input named before it is used (a graph input, an initializer
// or an earlier node's output), as is every graph output. False,
// with `error` naming the node or tensor, what it holds and what to change.
bool graph_problem_free(const OnnxGraph& graph, std::string* error);

// A name as a message may print it: control bytes, quotes, backslashes and
// bytes over 0x7E as \xHH, so that a name can neither end nor redraw a line.
std::string printable_name(const std::string& name);

// "1x3x320x320", or "no shape".
std::string shape_text(const OnnxValue& value);

}  // namespace rknn_standin
