// A protobuf wire-format walk over exactly the ONNX fields we need:
//   ModelProto.graph (7) -> GraphProto: node (1), initializer (5), input (11), output (12)
//   ModelProto.opset_import (8) -> domain (1), version (2)
//   NodeProto: input (1), output (2), name (3), op_type (4), attribute (5) -> name (1), i (3)
//   TensorProto.name (8); ValueInfoProto:
//   name (1), type (2) TypeProto.tensor_type (1) -> elem_type (1), shape (2) -> dim (1): dim_value
//   (1), dim_param (2)
// Every other field is skipped by its wire type, as protobuf itself does.
#include "onnx_file.h"

#include <algorithm>

namespace rknn_standin {
namespace {

constexpr uint32_t kMaxSide = 1024;
constexpr int64_t kMaxChannels = 1024;

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// A view of one message's bytes; reads never pass its end.
class Message {
 public:
  Message(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
  bool done() const { return at_ == end_; }

  bool varint(uint64_t* value) {
    *value = 0;
    for (uint32_t shift = 0; shift < 64; shift += 7) {
      if (at_ == end_) return false;
      const uint8_t byte = *at_++;
      *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;  // more than ten bytes
  }

  // The next field's number and wire type.
  bool tag(uint32_t* field, uint32_t* wire) {
    uint64_t key;
    if (!varint(&key) || key >> 32 != 0) return false;
    *field = static_cast<uint32_t>(key >> 3);
    *wire = static_cast<uint32_t>(key & 7);
    return *field != 0;
  }

  // A length-delimited field's contents.
  bool bytes(Message* inner) {
    uint64_t length;
    if (!varint(&length) || length > static_cast<uint64_t>(end_ - at_)) return false;
    *inner = Message(at_, static_cast<size_t>(length));
    at_ += length;
    return true;
  }

  bool text(std::string* out) {
    Message inner(nullptr, 0);
    if (!bytes(&inner)) return false;
    out->assign(reinterpret_cast<const char*>(inner.at_),
                static_cast<size_t>(inner.end_ - inner.at_));
    return true;
  }

  bool skip(uint32_t wire) {
    uint64_t ignored;
    Message inner(nullptr, 0);
    switch (wire) {
      case kVarint: return varint(&ignored);
      case kFixed64: return advance(8);
      case kBytes: return bytes(&inner);
      case kFixed32: return advance(4);
      default: return false;  // groups (3, 4) are not in ONNX; 6 and 7 do not exist
    }
  }

 private:
  bool advance(size_t count) {
    if (static_cast<size_t>(end_ - at_) < count) return false;
    at_ += count;
    return true;
  }
  const uint8_t* at_;
  const uint8_t* end_;
};

// Calls visit(field, wire, message) for each field; visit consumes the
// field's value and returns false on a broken one.
template <class Visit>
bool each_field(Message message, Visit visit) {
  while (!message.done()) {
    uint32_t field, wire;
    if (!message.tag(&field, &wire) || !visit(field, wire, message)) return false;
  }
  return true;
}

bool read_dimension(Message dim, OnnxValue* value) {
  int64_t number = -1;
  std::string text = "?";
  const bool ok = each_field(dim, [&](uint32_t field, uint32_t wire, Message& m) {
    if (field == 1 && wire == kVarint) {
      uint64_t v;
      if (!m.varint(&v)) return false;
      number = static_cast<int64_t>(v);
      text = std::to_string(number);
      return true;
    }
    if (field == 2 && wire == kBytes) {
      number = -1;
      return m.text(&text);
    }
    return m.skip(wire);
  });
  if (number < 0) number = -1;
  value->dims.push_back(number);
  value->dim_text.push_back(number < 0 && text.empty() ? "?" : text);
  return ok;
}

bool read_tensor_type(Message tensor, OnnxValue* value) {
  return each_field(tensor, [&](uint32_t field, uint32_t wire, Message& m) {
    if (field == 1 && wire == kVarint) {
      uint64_t v;
      if (!m.varint(&v)) return false;
      value->elem_type = static_cast<int32_t>(v);
      return true;
    }
    if (field == 2 && wire == kBytes) {
      Message shape(nullptr, 0);
      if (!m.bytes(&shape)) return false;
      value->has_shape = true;
      return each_field(shape, [&](uint32_t f, uint32_t w, Message& s) {
        if (f != 1 || w != kBytes) return s.skip(w);
        Message dim(nullptr, 0);
        return s.bytes(&dim) && read_dimension(dim, value);
      });
    }
    return m.skip(wire);
  });
}

bool read_value_info(Message info, OnnxValue* value) {
  return each_field(info, [&](uint32_t field, uint32_t wire, Message& m) {
    if (field == 1 && wire == kBytes) return m.text(&value->name);
    if (field == 2 && wire == kBytes) {
      Message type(nullptr, 0);
      if (!m.bytes(&type)) return false;
      return each_field(type, [&](uint32_t f, uint32_t w, Message& t) {
        if (f != 1 || w != kBytes) return t.skip(w);
        Message tensor(nullptr, 0);
        return t.bytes(&tensor) && read_tensor_type(tensor, value);
      });
    }
    return m.skip(wire);
  });
}

// A string field `wanted` of a message, or "" when it has none.
bool string_field(Message message, uint32_t wanted, std::string* out) {
  return each_field(message, [&](uint32_t field, uint32_t wire, Message& m) {
    if (field == wanted && wire == kBytes) return m.text(out);
    return m.skip(wire);
  });
}

// AttributeProto: name (1), i (3); only an "axis" is kept.
bool read_attribute(Message attribute, OnnxNode* out) {
  std::string name;
  int64_t value = 0;
  bool have_value = false;
  const bool ok = each_field(attribute, [&](uint32_t field, uint32_t wire, Message& m) {
    if (field == 1 && wire == kBytes) return m.text(&name);
    if (field == 3 && wire == kVarint) {
      uint64_t v;
      have_value = m.varint(&v);
      value = static_cast<int64_t>(v);
      return have_value;
    }
    return m.skip(wire);
  });
  if (ok && name == "axis" && have_value) {
    out->has_axis = true;
    out->axis = value;
  }
  return ok;
}

bool read_node(Message node, OnnxNode* out) {
  return each_field(node, [&](uint32_t field, uint32_t wire, Message& m) {
    if (wire != kBytes || field < 1 || field > 5) return m.skip(wire);
    if (field == 1) return m.text(&out->inputs.emplace_back());
    if (field == 2) return m.text(&out->outputs.emplace_back());
    if (field == 5) {
      Message attribute(nullptr, 0);
      return m.bytes(&attribute) && read_attribute(attribute, out);
    }
    return m.text(field == 3 ? &out->name : &out->op_type);
  });
}

// OperatorSetIdProto: domain (1), version (2); the default domain's version.
bool read_opset(Message opset, OnnxGraph* graph) {
  std::string domain;
  uint64_t version = 0;
  const bool ok = each_field(opset, [&](uint32_t field, uint32_t wire, Message& m) {
    if (field == 1 && wire == kBytes) return m.text(&domain);
    if (field == 2 && wire == kVarint) return m.varint(&version);
    return m.skip(wire);
  });
  if (ok && (domain.empty() || domain == "ai.onnx")) graph->opset = static_cast<int64_t>(version);
  return ok;
}

bool read_graph(Message graph_message, OnnxGraph* graph) {
  std::vector<OnnxValue> declared;
  std::vector<std::string>& initialised = graph->initializers;
  const bool ok = each_field(graph_message, [&](uint32_t field, uint32_t wire, Message& m) {
    if (wire != kBytes || (field != 1 && field != 5 && field != 11 && field != 12))
      return m.skip(wire);
    Message inner(nullptr, 0);
    if (!m.bytes(&inner)) return false;
    if (field == 1) return read_node(inner, &graph->nodes.emplace_back());
    if (field == 5) {
      initialised.emplace_back();
      return string_field(inner, 8, &initialised.back());
    }
    OnnxValue value;
    if (!read_value_info(inner, &value)) return false;
    (field == 11 ? declared : graph->outputs).push_back(value);
    return true;
  });
  // Older files list the weights among the inputs too; those are not the
  // network's input.
  for (OnnxValue& value : declared)
    if (std::find(initialised.begin(), initialised.end(), value.name) == initialised.end())
      graph->inputs.push_back(std::move(value));
  return ok;
}

std::string count_text(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string values_text(const std::vector<OnnxValue>& values) {
  std::string text;
  for (const OnnxValue& v : values)
    text += (text.empty() ? "" : ", ") + ("'" + v.name + "' " + shape_text(v));
  return text;
}

// The first dimension that is not a fixed number, or "".
std::string dynamic_dims(const OnnxValue& value) {
  std::string text;
  for (size_t i = 0; i < value.dims.size(); ++i)
    if (value.dims[i] < 0) text += (text.empty() ? "" : ", ") + ("'" + value.dim_text[i] + "'");
  return text;
}

bool side(int64_t value) { return value >= 1 && value <= kMaxSide; }

// Checks one value's type and 4-dimensional shape, batch 1 or dynamic; ""
// when fine.
std::string plain_problem(const char* role, const OnnxValue& v) {
  const std::string who = std::string(role) + " '" + v.name + "'";
  if (v.elem_type != 1)
    return who + " has element type " + std::to_string(v.elem_type) + ", not float (1)";
  if (!v.has_shape) return who + " declares no shape";
  if (v.dims.size() != 4) return who + " has the shape " + shape_text(v) + ", not 4 dimensions";
  if (v.dims[0] != 1 && v.dims[0] >= 0)
    return who + " has the shape " + shape_text(v) + ", a batch of " + v.dim_text[0] + ", not 1";
  return "";
}

// A dynamic batch made 1; the request's sizes put into the input's dynamic
// height and width, and an output dimension that bears an input
// dimension's name pinned with it.
std::string pin_dimensions(const ShapeRequest& request, OnnxValue* in, OnnxValue* out) {
  // NHWC when the last dimension is 3 and the second is not; otherwise NCHW.
  const bool nhwc = in->dims[3] == 3 && in->dims[1] != 3;
  const size_t at[2] = {size_t{nhwc ? 1u : 2u}, size_t{nhwc ? 2u : 3u}};
  const int64_t wanted[2] = {request.input_height, request.input_width};
  if (request.input_width == 0) {
    if (in->dims[at[0]] < 0 || in->dims[at[1]] < 0)
      return "input '" + in->name + "' has the dynamic shape " + shape_text(*in) + " (" +
             dynamic_dims(*in) + " not fixed); give --input-size WxH to pin its width and height";
  } else {
    for (uint32_t i = 0; i < 2; ++i) {
      const int64_t found = in->dims[at[i]];
      if (found >= 0 && found != wanted[i])
        return "input '" + in->name + "' has the fixed " + (i == 0 ? "height " : "width ") +
               std::to_string(found) + " (shape " + shape_text(*in) + "), but --input-size gives " +
               std::to_string(request.input_width) + "x" + std::to_string(request.input_height);
    }
  }
  std::vector<std::pair<std::string, int64_t>> named;
  const auto pin = [&](size_t i, int64_t value) {
    if (in->dims[i] >= 0) return;
    if (in->dim_text[i] != "?") named.emplace_back(in->dim_text[i], value);
    in->dims[i] = value;
  };
  pin(0, 1);
  if (request.input_width != 0) {
    pin(at[0], wanted[0]);
    pin(at[1], wanted[1]);
  }
  if (out->dims[0] < 0) out->dims[0] = 1;  // one image in, one out
  for (size_t i = 1; i < out->dims.size(); ++i)
    for (const auto& [name, value] : named)
      if (out->dims[i] < 0 && out->dim_text[i] == name) out->dims[i] = value;
  return "";
}

}  // namespace

std::string shape_text(const OnnxValue& value) {
  if (!value.has_shape) return "no shape";
  std::string text;
  for (const std::string& d : value.dim_text) text += (text.empty() ? "" : "x") + d;
  return text.empty() ? "a scalar" : text;
}

bool read_onnx_graph(const uint8_t* bytes, size_t size, OnnxGraph* graph, std::string* error) {
  *graph = OnnxGraph();
  if (bytes == nullptr || size == 0) {
    *error = "the file is empty";
    return false;
  }
  bool have_graph = false;
  bool graph_ok = true;
  const bool ok = each_field(Message(bytes, size), [&](uint32_t field, uint32_t wire, Message& m) {
    if (field == 8 && wire == kBytes) {
      Message opset(nullptr, 0);
      return m.bytes(&opset) && read_opset(opset, graph);
    }
    if (field != 7 || wire != kBytes) return m.skip(wire);
    Message graph_message(nullptr, 0);
    if (!m.bytes(&graph_message)) return false;
    have_graph = true;
    graph_ok = read_graph(graph_message, graph);
    return graph_ok;
  });
  if (!ok) {
    *error = graph_ok ? "not an ONNX model: its protobuf encoding is broken"
                      : "not an ONNX model: the graph's protobuf encoding is broken";
    return false;
  }
  if (!have_graph) {
    *error = "not an ONNX model: it holds no graph";
    return false;
  }
  return true;
}

bool network_shape(const OnnxGraph& graph, NetworkShape* shape, std::string* error) {
  return network_shape(graph, ShapeRequest(), shape, error);
}

bool network_shape(const OnnxGraph& graph, const ShapeRequest& request, NetworkShape* shape,
                   std::string* error) {
  if (graph.inputs.size() != 1) {
    *error = "the network has " + count_text(graph.inputs.size(), "input", "inputs") +
             (graph.inputs.empty() ? "" : " (" + values_text(graph.inputs) + ")") +
             "; it must have one";
    return false;
  }
  if (graph.outputs.size() != 1) {
    *error = "the network has " + count_text(graph.outputs.size(), "output", "outputs") +
             (graph.outputs.empty() ? "" : " (" + values_text(graph.outputs) + ")") +
             "; it must have one";
    return false;
  }
  OnnxValue in = graph.inputs[0];
  OnnxValue out = graph.outputs[0];
  for (const std::string& problem : {plain_problem("input", in), plain_problem("output", out)})
    if (!problem.empty()) {
      *error = problem;
      return false;
    }
  const std::string unpinned = pin_dimensions(request, &in, &out);
  if (!unpinned.empty()) {
    *error = unpinned;
    return false;
  }
  const std::string open_output = dynamic_dims(out);
  if (!open_output.empty()) {
    *error =
        "output '" + out.name + "' has the dynamic shape " + shape_text(out) + " (" + open_output +
        " not fixed by the input's sizes): the output's sizes are read from the file, and this "
        "one is not there; export with fixed sizes, or name each of the output's dynamic axes "
        "as the input's";
    return false;
  }
  shape->input_pinned = !dynamic_dims(graph.inputs[0]).empty();
  const std::vector<int64_t>& i = in.dims;
  const std::vector<int64_t>& o = out.dims;
  if (i[1] == 3 && side(i[2]) && side(i[3])) {
    shape->input_layout = ImageLayout::kNchw;
    shape->input_height = static_cast<uint32_t>(i[2]);
    shape->input_width = static_cast<uint32_t>(i[3]);
  } else if (i[3] == 3 && side(i[1]) && side(i[2])) {
    shape->input_layout = ImageLayout::kNhwc;
    shape->input_height = static_cast<uint32_t>(i[1]);
    shape->input_width = static_cast<uint32_t>(i[2]);
  } else {
    *error = "input '" + in.name + "' has the shape " + shape_text(in) +
             "; it must be 1x3xHxW (NCHW) or 1xHxWx3 (NHWC), H and W 1..1024";
    return false;
  }
  // One channel says the layout itself; otherwise the input's layout holds.
  const bool out_nchw = o[1] == 1 || (o[3] != 1 && shape->input_layout == ImageLayout::kNchw);
  const int64_t channels = out_nchw ? o[1] : o[3];
  const int64_t oh = out_nchw ? o[2] : o[1], ow = out_nchw ? o[3] : o[2];
  if (channels < 1 || channels > kMaxChannels || !side(oh) || !side(ow)) {
    *error = "output '" + out.name + "' has the shape " + shape_text(out) +
             "; it must be 1xCxhxw (NCHW) or 1xhxwxC (NHWC), h and w 1..1024, C 1..1024";
    return false;
  }
  shape->output_layout = out_nchw ? ImageLayout::kNchw : ImageLayout::kNhwc;
  shape->output_channels = static_cast<uint32_t>(channels);
  shape->output_height = static_cast<uint32_t>(oh);
  shape->output_width = static_cast<uint32_t>(ow);
  return true;
}

const OnnxNode* output_producer(const OnnxGraph& graph) {
  if (graph.outputs.empty()) return nullptr;
  static constexpr const char* kShapeOnly[] = {"Reshape", "Transpose", "Slice",
                                               "Squeeze", "Unsqueeze", "Identity"};
  std::string value = graph.outputs[0].name;
  // Each step moves to an earlier node, so a cycle cannot hold it.
  for (size_t steps = 0; steps <= graph.nodes.size(); ++steps) {
    const OnnxNode* maker = nullptr;
    for (const OnnxNode& node : graph.nodes)
      if (std::find(node.outputs.begin(), node.outputs.end(), value) != node.outputs.end())
        maker = &node;
    if (maker == nullptr) return nullptr;
    const bool moves_only = std::find(std::begin(kShapeOnly), std::end(kShapeOnly),
                                      maker->op_type) != std::end(kShapeOnly);
    if (!moves_only || maker->inputs.empty()) return maker;
    value = maker->inputs[0];
  }
  return nullptr;
}

}  // namespace rknn_standin
