// A protobuf wire-format walk over exactly the ONNX fields we need:
//   ModelProto.graph (7) -> GraphProto: node (1), initializer (5), input (11), output (12),
//     sparse_initializer (15)
//   ModelProto.opset_import (8) -> domain (1), version (2)
//   NodeProto: input (1), output (2), name (3), op_type (4), attribute (5), domain (7)
//   AttributeProto: name (1), i (3), t (5), g (6), ints (8), tensors (10), graphs (11),
//     sparse_tensor (22), sparse_tensors (23)
//   TensorProto: dims (1), data_type (2), float_data (4), int32_data (5), string_data (6),
//     int64_data (7), name (8), raw_data (9), double_data (10), uint64_data (11),
//     external_data (13), data_location (14)
//   ValueInfoProto: name (1), type (2)
//   TypeProto.tensor_type (1) -> elem_type (1), shape (2) -> dim (1): dim_value (1), dim_param (2)
// Every other field is skipped by its wire type, as protobuf itself does.
#include "onnx_file.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

namespace rknn_standin {
namespace {

// Largest height or width accepted for the input and the output; side() applies it, so a side of
// 1024 passes and 1025 is refused.
constexpr uint32_t kMaxSide = 1024;
// Checked against the output's channel count only; the input must have exactly 3 channels.
constexpr int64_t kMaxChannels = 1024;

// The low three bits of each field key. They say how long the value is, which is all that is
// needed to step over a field nobody reads.
enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// A view of one message's bytes; reads never pass its end.
class Message {
 public:
  // Only points at the caller's bytes and copies nothing, so the buffer has to outlive each
  // Message cut from it.
  Message(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
  bool done() const { return at_ == end_; }

  // Base-128 number, least significant group first: the bytes 0xAC 0x02 give 0x2C + (2 << 7) =
  // 300. On false the value may be half built and must not be used.
  bool varint(uint64_t* value) {
    *value = 0;
    // Ten groups of 7 bits cover 64; in the tenth (shift 63) just the lowest bit still fits and
    // the shift drops the others.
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
    // A key holds the field number above three bits of wire type, so 0x3A is field 7, wire type 2.
    // Keys that do not fit 32 bits are refused before the narrowing casts below.
    if (!varint(&key) || key >> 32 != 0) return false;
    *field = static_cast<uint32_t>(key >> 3);
    *wire = static_cast<uint32_t>(key & 7);
    // Protobuf has no field number 0; a run of zero bytes therefore stops the walk here.
    return *field != 0;
  }

  // A length-delimited field's contents.
  bool bytes(Message* inner) {
    uint64_t length;
    // The length is compared with what is left, as unsigned 64-bit numbers, before it moves the
    // pointer; a huge length can then neither wrap nor carry the view past its end.
    if (!varint(&length) || length > static_cast<uint64_t>(end_ - at_)) return false;
    *inner = Message(at_, static_cast<size_t>(length));
    // The outer view moves past the whole field now, so the caller may read the inner view later,
    // partly or not at all, without losing its place.
    at_ += length;
    return true;
  }

  // The rest of the message, consumed.
  size_t remaining() const { return static_cast<size_t>(end_ - at_); }

  // Reads a length-delimited field as a string, replacing what was there. When a field occurs
  // twice the last one wins, which is protobuf's rule for single fields.
  bool text(std::string* out) {
    Message inner(nullptr, 0);
    if (!bytes(&inner)) return false;
    out->assign(reinterpret_cast<const char*>(inner.at_),
                static_cast<size_t>(inner.end_ - inner.at_));
    return true;
  }

  // Consumes one value by its wire type without looking at it. The visitors fall back on it for
  // unknown fields and for known ones that arrive with an unexpected wire type.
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
    // Compares against the bytes left rather than forming at_ + count first, since a pointer
    // beyond the buffer's end would already be undefined.
    if (static_cast<size_t>(end_ - at_) < count) return false;
    at_ += count;
    return true;
  }
  // Next unread byte. Each read keeps at_ <= end_, and done() relies on the two meeting exactly.
  const uint8_t* at_;
  const uint8_t* end_;
};

// Calls visit(field, wire, message) for each field; visit consumes the
// field's value and returns false on a broken one.
template <class Visit>
bool each_field(Message message, Visit visit) {
  // The message was passed by value, so the caller's own view stays where it was. An empty message
  // has no fields and succeeds.
  while (!message.done()) {
    uint32_t field, wire;
    // The visitor gets the walk's own cursor by reference. If it returned true without consuming
    // the value, the next tag would be read from the middle of that value.
    if (!message.tag(&field, &wire) || !visit(field, wire, message)) return false;
  }
  return true;
}

// Appends one entry to both dims and dim_text, whatever the field holds, so the two lists stay the
// same length and share indices. A dim_value of 640 gives 640 and "640", a dim_param "height"
// gives -1 and "height", and a dimension with neither gives -1 and "?".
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
      // dim_value and dim_param are alternatives in ONNX; the one that comes later in the bytes
      // replaces the earlier one.
      number = -1;
      return m.text(&text);
    }
    return m.skip(wire);
  });
  // All negative sizes collapse to -1, the one mark for a dynamic dimension that the code below
  // tests with < 0.
  if (number < 0) number = -1;
  value->dims.push_back(number);
  // An empty dim_param counts as unnamed. The "?" matters later: pin_dimensions does not match
  // such a dimension by name.
  value->dim_text.push_back(number < 0 && text.empty() ? "?" : text);
  return ok;
}

// Fills elem_type and the dimension lists from a tensor type; dimensions are appended in file
// order, which gives them their axis numbers.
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
      // Set even when the shape has no dimensions, which is how a scalar is told from a value that
      // declares no shape at all.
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

// Reads a graph input's or output's name and type. Types other than a tensor are skipped, leaving
// has_shape and elem_type untouched for plain_problem to judge.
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

// A repeated scalar field: one value (`wire` its own type) or a packed run
// of them (bytes). `count` gets the number of values; `out`, if given, the
// varint values themselves.
bool repeated_values(Message& m, uint32_t wire, uint32_t packed_wire, uint64_t* count,
                     std::vector<int64_t>* out) {
  // Protobuf readers must take both the packed and the one-by-one encoding of a repeated number,
  // whichever the writer chose.
  if (wire == kBytes && packed_wire != kBytes) {
    Message run(nullptr, 0);
    if (!m.bytes(&run)) return false;
    if (packed_wire == kFixed32 || packed_wire == kFixed64) {
      const size_t size = packed_wire == kFixed32 ? 4 : 8;
      // Fixed-size values are counted by division and not decoded: a run of 12 bytes with 4-byte
      // values adds 3. A remainder means a cut-off value, so the field is broken.
      if (run.remaining() % size != 0) return false;
      *count += run.remaining() / size;
      return true;
    }
    // Varints differ in length, so the run has to be walked to count them.
    while (!run.done()) {
      uint64_t v;
      if (!run.varint(&v)) return false;
      ++*count;
      if (out != nullptr) out->push_back(static_cast<int64_t>(v));
    }
    return true;
  }
  // A value of another wire type is stepped over and not counted, like an unknown field.
  if (wire != packed_wire) return m.skip(wire);
  // The count is added to, not set, because one repeated field may be spread over several runs and
  // single values in the same message.
  ++*count;
  if (wire != kVarint) return m.skip(wire);
  uint64_t v;
  if (!m.varint(&v)) return false;
  if (out != nullptr) out->push_back(static_cast<int64_t>(v));
  return true;
}

// Gathers what tensor_problem needs to compare the claimed dims with the data held: type, dims,
// and the amount of data. The weights themselves are not copied. In the cases below, a break means
// the wrong wire type and leads to the skip after the switch.
bool read_tensor(Message tensor_message, OnnxTensor* tensor) {
  return each_field(tensor_message, [&](uint32_t field, uint32_t wire, Message& m) {
    uint64_t ignored = 0;
    switch (field) {
      // Here only the dims themselves are wanted, so the count goes into a throwaway.
      case 1: return repeated_values(m, wire, kVarint, &ignored, &tensor->dims);
      case 2:
        if (wire != kVarint) break;
        if (!m.varint(&ignored)) return false;
        tensor->data_type = static_cast<int32_t>(ignored);
        return true;
      // All typed data fields add to the same typed_values, whichever of them the data type calls
      // for.
      case 4: return repeated_values(m, wire, kFixed32, &tensor->typed_values, nullptr);
      case 5:
      case 7:
      case 11: return repeated_values(m, wire, kVarint, &tensor->typed_values, nullptr);
      case 10: return repeated_values(m, wire, kFixed64, &tensor->typed_values, nullptr);
      case 6:
        if (wire != kBytes) break;
        // Strings have no packed form, so each occurrence of the field is one element.
        ++tensor->typed_values;
        return m.skip(wire);
      case 8:
        if (wire != kBytes) break;
        return m.text(&tensor->name);
      case 9: {
        if (wire != kBytes) break;
        Message raw(nullptr, 0);
        if (!m.bytes(&raw)) return false;
        tensor->has_raw = true;
        // Only the size is kept. A repeated raw_data field overwrites it, as the last one wins in
        // protobuf too.
        tensor->raw_bytes = raw.remaining();
        return true;
      }
      case 13:
        if (wire != kBytes) break;
        // Merely naming an external location is enough to mark the tensor, even when data_location
        // is absent or 0.
        tensor->external = true;
        return m.skip(wire);
      case 14:
        if (wire != kVarint) break;
        if (!m.varint(&ignored)) return false;
        if (ignored != 0) tensor->external = true;  // 1: EXTERNAL
        return true;
    }
    return m.skip(wire);
  });
}

// Tensors held by the attribute go into the shared list, not into the attribute, so that they
// later pass the same checks as the initializers. Subgraphs and sparse tensors are only counted,
// which is enough for node_problem to refuse them.
bool read_attribute(Message attribute_message, OnnxAttribute* attribute,
                    std::vector<OnnxTensor>* tensors) {
  return each_field(attribute_message, [&](uint32_t field, uint32_t wire, Message& m) {
    uint64_t ignored = 0;
    if (field == 1 && wire == kBytes) return m.text(&attribute->name);
    if (field == 3 && wire == kVarint) {
      attribute->has_int = true;
      if (!m.varint(&ignored)) return false;
      attribute->int_value = static_cast<int64_t>(ignored);
      return true;
    }
    if (field == 8) return repeated_values(m, wire, kVarint, &ignored, &attribute->ints);
    if ((field == 5 || field == 10) && wire == kBytes) {
      Message inner(nullptr, 0);
      if (!m.bytes(&inner)) return false;
      // read_tensor does not touch the list itself, so the reference to its last element holds
      // while it runs.
      tensors->emplace_back();
      return read_tensor(inner, &tensors->back());
    }
    if ((field == 6 || field == 11) && wire == kBytes) ++attribute->graphs;
    if ((field == 22 || field == 23) && wire == kBytes) ++attribute->sparse;
    return m.skip(wire);
  });
}

// Inputs and outputs keep the file's order, empty names included: operators tell their inputs
// apart by position, and an empty name holds the place of one left out.
bool read_node(Message node_message, OnnxNode* node, std::vector<OnnxTensor>* tensors) {
  return each_field(node_message, [&](uint32_t field, uint32_t wire, Message& m) {
    // The node fields of interest are all strings or messages, so one test covers the whole
    // switch.
    if (wire != kBytes) return m.skip(wire);
    switch (field) {
      case 1: node->inputs.emplace_back(); return m.text(&node->inputs.back());
      case 2: node->outputs.emplace_back(); return m.text(&node->outputs.back());
      case 3: return m.text(&node->name);
      case 4: return m.text(&node->op_type);
      case 7: return m.text(&node->domain);
      case 5: {
        Message inner(nullptr, 0);
        if (!m.bytes(&inner)) return false;
        node->attributes.emplace_back();
        return read_attribute(inner, &node->attributes.back(), tensors);
      }
    }
    return m.skip(wire);
  });
}

// OperatorSetIdProto: domain (1), version (2); the default domain's version.
bool read_opset(Message opset, OnnxGraph* graph) {
  // An absent domain means the default one, which is also spelled "ai.onnx". Versions of other
  // domains are read but not stored.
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

// Fills nodes, tensors, inputs and outputs in one pass. It appends to the graph, so
// read_onnx_graph empties it first.
bool read_graph(Message graph_message, OnnxGraph* graph) {
  // Inputs wait here until the walk ends, because an initializer of the same name may come later
  // in the bytes.
  std::vector<OnnxValue> declared;
  std::vector<std::string>& initialised = graph->initializers;
  // Kept apart during the walk and appended after it, so the initializers come first in
  // graph->tensors; their initializer flag is not set here.
  std::vector<OnnxTensor> attribute_tensors;
  const bool ok = each_field(graph_message, [&](uint32_t field, uint32_t wire, Message& m) {
    if (wire != kBytes || (field != 1 && field != 5 && field != 11 && field != 12 && field != 15))
      return m.skip(wire);
    Message inner(nullptr, 0);
    if (!m.bytes(&inner)) return false;
    if (field == 1) {
      graph->nodes.emplace_back();
      OnnxNode& node = graph->nodes.back();
      if (!read_node(inner, &node, &attribute_tensors)) return false;
      // The axis attribute is copied onto the node itself, and has_axis tells an axis of 0 from
      // none.
      for (const OnnxAttribute& attribute : node.attributes)
        if (attribute.name == "axis" && attribute.has_int) {
          node.has_axis = true;
          node.axis = attribute.int_value;
        }
      // Pushed once per node, so op_types has the same indices as nodes.
      graph->op_types.push_back(node.op_type);
      return true;
    }
    if (field == 5) {
      graph->tensors.emplace_back();
      // Marks the tensor as one that nodes can name as an input; initializers_of picks by this
      // flag.
      graph->tensors.back().initializer = true;
      if (!read_tensor(inner, &graph->tensors.back())) return false;
      initialised.push_back(graph->tensors.back().name);
      return true;
    }
    if (field == 15) {
      // The contents are not read; graph_problem_free refuses a graph with a count above zero.
      ++graph->sparse_initializers;
      return true;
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
  for (OnnxTensor& tensor : attribute_tensors) graph->tensors.push_back(std::move(tensor));
  return ok;
}

std::string count_text(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Lists names with shapes for an error message, such as 'image' 1x3x480x640, 'scale' 1x1.
std::string values_text(const std::vector<OnnxValue>& values) {
  std::string text;
  for (const OnnxValue& v : values)
    text += (text.empty() ? "" : ", ") + ("'" + v.name + "' " + shape_text(v));
  return text;
}

// The first dimension that is not a fixed number, or "".
std::string dynamic_dims(const OnnxValue& value) {
  // Collects every dynamic dimension, quoted and joined by commas, for instance 'height', 'width'.
  // Callers also use the empty result as the test that all sizes are fixed.
  std::string text;
  for (size_t i = 0; i < value.dims.size(); ++i)
    if (value.dims[i] < 0) text += (text.empty() ? "" : ", ") + ("'" + value.dim_text[i] + "'");
  return text;
}

// Negative values fail as well, so a dimension that is still dynamic does not pass as a side.
bool side(int64_t value) { return value >= 1 && value <= kMaxSide; }

// A fixed 1x3xHxW or 1xHxWx3 with sides 1..1024.
bool input_form(const OnnxValue& in) {
  // Indexes four dimensions unchecked; plain_problem must have accepted the value first.
  const std::vector<int64_t>& i = in.dims;
  return i[0] == 1 &&
         ((i[1] == 3 && side(i[2]) && side(i[3])) || (i[3] == 3 && side(i[1]) && side(i[2])));
}

// Checks one value's type and 4-dimensional shape, batch 1 or dynamic; ""
// when fine.
std::string plain_problem(const char* role, const OnnxValue& v) {
  const std::string who = std::string(role) + " '" + v.name + "'";
  // Tested before the shape, so a value that is not a float tensor is reported by its type.
  if (v.elem_type != 1)
    return who + " has element type " + std::to_string(v.elem_type) + ", not float (1)";
  if (!v.has_shape) return who + " declares no shape";
  if (v.dims.size() != 4) return who + " has the shape " + shape_text(v) + ", not 4 dimensions";
  // A dynamic batch (-1) is let through here because pin_dimensions turns it into 1 afterwards.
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
  // Positions of height and width: 2 and 3 for NCHW, 1 and 2 for NHWC. Both lists below use the
  // order height, width.
  const size_t at[2] = {size_t{nhwc ? 1u : 2u}, size_t{nhwc ? 2u : 3u}};
  const int64_t wanted[2] = {request.input_height, request.input_width};
  // A width of 0 means no size was requested. Then both sides must already be fixed; the dynamic
  // batch alone needs no request.
  if (request.input_width == 0) {
    if (in->dims[at[0]] < 0 || in->dims[at[1]] < 0)
      return "input '" + in->name + "' has the dynamic shape " + shape_text(*in) + " (" +
             dynamic_dims(*in) + " not fixed); give --input-size WxH to pin its width and height";
  } else {
    // A request may repeat a size that the network already fixes but not change it, since the
    // network was exported for that size.
    for (uint32_t i = 0; i < 2; ++i) {
      const int64_t found = in->dims[at[i]];
      if (found >= 0 && found != wanted[i])
        return "input '" + in->name + "' has the fixed " + (i == 0 ? "height " : "width ") +
               std::to_string(found) + " (shape " + shape_text(*in) + "), but --input-size gives " +
               std::to_string(request.input_width) + "x" + std::to_string(request.input_height);
    }
  }
  // Names of the input dimensions pinned so far with their values, used to carry them over to the
  // output.
  std::vector<std::pair<std::string, int64_t>> named;
  // Leaves fixed dimensions alone. Only dims changes, not dim_text, so messages written after
  // pinning still show the exporter's name for the dimension.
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
  // Example: input Nx3xhxw with a request of 640x480 becomes 1x3x480x640, and an output Nx21xhxw
  // becomes 1x21x480x640. The names must match exactly; a derived one such as "h/8" stays dynamic.
  for (size_t i = 1; i < out->dims.size(); ++i)
    for (const auto& [name, value] : named)
      if (out->dims[i] < 0 && out->dim_text[i] == name) out->dims[i] = value;
  // Sizes given by the caller come last and fill only what the names left open; 0 means not given.
  // The bound of 4 is the length of output_dims.
  for (size_t i = 1; i < out->dims.size() && i < 4; ++i)
    if (out->dims[i] < 0 && request.output_dims[i] != 0) out->dims[i] = request.output_dims[i];
  return "";
}

// Bytes of one element of raw_data by TensorProto.DataType (0: none such,
// or raw data is not allowed: STRING), and values per element in the
// typed fields (complex numbers take two).
uint32_t raw_element_bytes(int32_t type) {
  // Indexed by the data type, so the range test in the return must come first. Inside this
  // function the name hides the wire type kBytes.
  static constexpr uint8_t kBytes[17] = {0, 4, 1, 1, 2, 2, 4, 8, 0, 1, 2, 8, 4, 8, 8, 16, 2};
  return type >= 1 && type <= 16 ? kBytes[type] : 0;
}

// Ranks above this are refused in axis attributes: no tensor of the image
// networks the stand-in runs has more dimensions, and without shape
// inference the exact rank is not known.
constexpr int64_t kMaxRank = 8;
// Window sizes, strides, dilations and pads above this are no image
// network's (sides are at most 1024) and could overflow OpenCV's int sizes.
constexpr int64_t kMaxWindow = 4096;
// 65536; window_problem refuses a larger group attribute.
constexpr int64_t kMaxGroup = 1 << 16;
// The most nodes a graph may have: image segmentation networks have a few
// hundred to a few thousand, and OpenCV's importer needs about 0.1 us times
// the square of the count (150000 nodes would take half an hour).
constexpr size_t kMaxNodes = 8192;
// The most elements a tensor may claim: more than a 16 MiB image can hold.
constexpr uint64_t kMaxElements = uint64_t{1} << 32;

// "[1, 2, 3]"; past 8 values "[1, 2, ..., (1000 values)]", so that a
// hostile list cannot make a message of megabytes.
std::string ints_text(const std::vector<int64_t>& values) {
  // With nine values the result reads "[1, 2, 3, 4, 5, 6, 7, 8, ... (9 values)]", so its length
  // stays bounded whatever the list holds.
  std::string text = "[";
  for (size_t i = 0; i < values.size() && i < 8; ++i)
    text += (i ? ", " : "") + std::to_string(values[i]);
  if (values.size() > 8) text += ", ... (" + std::to_string(values.size()) + " values)";
  return text + "]";
}

// Compares the size that the dims claim with the data the file holds. Dims 64, 3, 7, 7 of float
// make 9408 elements, so raw data must be 37632 bytes and float_data must hold 9408 values.
std::string tensor_problem(const OnnxTensor& t) {
  const std::string who = "tensor '" + printable_name(t.name) + "'";
  // Comes first, because the data of such a tensor is elsewhere and the size comparison below
  // would report a misleading shortage.
  if (t.external)
    return who +
           " keeps its data in an external file, which the stand-in never opens: save the "
           "network with its weights inside (onnx.save(model, path, save_as_external_data=False))";
  const uint32_t element = raw_element_bytes(t.data_type);
  if (t.data_type < 1 || t.data_type > 16)
    return who + " has the data type " + std::to_string(t.data_type) +
           ", which ONNX does not define";
  // Starts at 1 so that a tensor without dims is a scalar of one element.
  uint64_t elements = 1;
  for (const int64_t d : t.dims) {
    if (d < 0) return who + " has the dims " + ints_text(t.dims) + ": a negative dimension";
    // Dividing the limit before multiplying keeps the product at or below 2^32, so neither it nor
    // the byte count computed from it can overflow. A dimension of 0 is legal, makes the product
    // 0, and is kept out of the division.
    if (d != 0 && elements > kMaxElements / static_cast<uint64_t>(d))
      return who + " has the dims " + ints_text(t.dims) + ": more elements than any model holds";
    elements *= static_cast<uint64_t>(d);
  }
  // Types 14 and 15 are the complex ones, stored in the typed fields as real and imaginary parts.
  const uint64_t per_element = t.data_type == 14 || t.data_type == 15 ? 2 : 1;
  // When raw data is present it alone decides, and values in the typed fields are not counted
  // against the dims.
  if (t.has_raw) {
    if (element == 0) return who + " of data type " + std::to_string(t.data_type) + " has raw data";
    if (t.raw_bytes == elements * element) return "";
    return who + " has the dims " + ints_text(t.dims) + " (" + std::to_string(elements) +
           " elements, " + std::to_string(elements * element) + " bytes) but holds " +
           std::to_string(t.raw_bytes) + " bytes of data";
  }
  if (t.typed_values == elements * per_element) return "";
  return who + " has the dims " + ints_text(t.dims) + " (" + std::to_string(elements) +
         " elements) but holds " + std::to_string(t.typed_values / per_element);
}

// Unnamed nodes are common in exports, so those are told apart by their position in the graph,
// counted from 0.
std::string node_label(const OnnxNode& node, size_t index) {
  const std::string op = printable_name(node.op_type);
  if (node.name.empty()) return "node " + std::to_string(index) + " (" + op + ", no name)";
  return "node '" + printable_name(node.name) + "' (" + op + ")";
}

// The pointer leads into the node and lasts as long as its attribute list is left unchanged. With
// a repeated name the first one is returned.
const OnnxAttribute* attribute(const OnnxNode& node, const char* name) {
  for (const OnnxAttribute& a : node.attributes)
    if (a.name == name) return &a;
  return nullptr;
}

// The graph's initializers by name, made once: a hostile file may hold
// hundreds of thousands of nodes and tensors, so no check looks names up
// one by one.
using Initializers = std::unordered_map<std::string, const OnnxTensor*>;

// The map points into graph.tensors, so the graph must outlive it and the tensor list must not
// grow meanwhile. Of two initializers with one name, emplace keeps the first.
Initializers initializers_of(const OnnxGraph& graph) {
  Initializers by_name;
  for (const OnnxTensor& t : graph.tensors)
    if (t.initializer) by_name.emplace(t.name, &t);
  return by_name;
}

// A node input that names nothing defined before it: OpenCV's importer
// looks such names up without checking. "" when every name is defined.
std::string undefined_inputs(const OnnxGraph& graph, const Initializers& initializers,
                             size_t* node_index) {
  // Starts with what exists before any node runs, then grows in file order. ONNX demands that
  // nodes are sorted so that each value is made before it is used, which lets one pass suffice.
  std::unordered_set<std::string> defined;
  for (const OnnxValue& v : graph.inputs) defined.insert(v.name);
  for (const auto& entry : initializers) defined.insert(entry.first);
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    for (const std::string& input : graph.nodes[i].inputs)
      if (!input.empty() && defined.count(input) == 0) {
        *node_index = i;
        return "input '" + printable_name(input) +
               "' is no graph input, initializer or output of an earlier node";
      }
    // Added after the node's own inputs were checked, so a node that reads its own output is
    // caught too.
    for (const std::string& output : graph.nodes[i].outputs) defined.insert(output);
  }
  for (const OnnxValue& v : graph.outputs)
    if (defined.count(v.name) == 0) {
      *node_index = graph.nodes.size();
      return "the graph's output '" + printable_name(v.name) + "' is made by no node";
    }
  return "";
}

bool one_of(const std::string& op, std::initializer_list<const char*> ops) {
  for (const char* o : ops)
    if (op == o) return true;
  return false;
}

// A list attribute's values all in [low, high] and, when `count` is not 0,
// exactly `count` of them; "" when so (or when the node has none).
std::string list_problem(const OnnxNode& node, const char* name, int64_t low, int64_t high,
                         size_t count) {
  const OnnxAttribute* a = attribute(node, name);
  // An absent attribute is fine, as the operator then uses its default; one that is present but
  // empty fails when a count is asked for.
  if (a == nullptr) return "";
  const std::string found = std::string(name) + " " + ints_text(a->ints);
  if (count != 0 && a->ints.size() != count)
    return found + ": " + std::to_string(count) + " values expected";
  for (const int64_t v : a->ints)
    if (v < low || v > high)
      return found + ": each value must be " + std::to_string(low) + ".." + std::to_string(high);
  return "";
}

// Conv, ConvTranspose and the pools: the sliding window's attributes.
std::string window_problem(const Initializers& initializers, const OnnxNode& node) {
  // Pools have no weight and no group, so they leave after the list checks.
  const bool convolution = one_of(node.op_type, {"Conv", "ConvTranspose"});
  const OnnxTensor* weight = nullptr;
  if (convolution && node.inputs.size() >= 2) {
    const auto found = initializers.find(node.inputs[1]);
    // The weight stays null when it is computed by a node instead of stored as an initializer; its
    // dims are then unknown and the checks on them are left out.
    if (found != initializers.end()) weight = found->second;
  }
  // Number of spatial axes, from kernel_shape or else from the weight's dims less the two channel
  // axes: 64, 3, 7, 7 gives 2. It stays 0 when neither is known, which switches off the length
  // checks in list_problem.
  size_t spatial = 0;
  if (const OnnxAttribute* k = attribute(node, "kernel_shape"))
    spatial = k->ints.size();
  else if (weight != nullptr && weight->dims.size() >= 3)
    spatial = weight->dims.size() - 2;
  if (attribute(node, "kernel_shape") != nullptr && (spatial < 1 || spatial > 3))
    return "kernel_shape " + ints_text(attribute(node, "kernel_shape")->ints) +
           ": 1 to 3 values expected";
  // pads holds a begin and an end for each axis, so a 2-D window needs 2 strides, 2 dilations and
  // 4 pads. kernel_shape gets no count because it is what sets the number.
  for (const std::string& problem : {list_problem(node, "kernel_shape", 1, kMaxWindow, 0),
                                     list_problem(node, "strides", 1, kMaxWindow, spatial),
                                     list_problem(node, "dilations", 1, kMaxWindow, spatial),
                                     list_problem(node, "pads", 0, kMaxWindow, 2 * spatial)})
    if (!problem.empty()) return problem;
  if (!convolution) return "";
  int64_t group = 1;
  if (const OnnxAttribute* g = attribute(node, "group")) {
    group = g->int_value;
    // Besides the upper limit, this keeps a group of 0 away from the remainder taken below.
    if (group < 1 || group > kMaxGroup)
      return "group " + std::to_string(group) + ": must be 1.." + std::to_string(kMaxGroup);
  }
  if (weight == nullptr) return "";
  const std::string found =
      "weight '" + printable_name(weight->name) + "' dims " + ints_text(weight->dims);
  if (weight->dims.size() < 3 || weight->dims.size() > 5) return found + ": 3 to 5 dims expected";
  // Unlike tensors in general, a convolution's weight may not have a dimension of 0.
  for (const int64_t d : weight->dims)
    if (d < 1) return found + ": every dimension must be at least 1";
  if (spatial != 0 && weight->dims.size() != spatial + 2)
    return found + ": " + std::to_string(spatial + 2) + " dims expected for its kernel_shape";
  // The first axis holds output channels for Conv and input channels for ConvTranspose. Dims 32,
  // 1, 3, 3 fit a group of 32, while a group of 5 leaves a remainder of 2 and is refused.
  if (weight->dims[0] % group != 0)
    return found + " with group " + std::to_string(group) + ": " +
           (node.op_type == "Conv" ? "the output" : "the input") +
           " channels must be a multiple of the group";
  return "";
}

// axis, axes and perm: each inside the rank, axes without repeats, perm a
// permutation.
std::string axis_problem(const OnnxNode& node) {
  // Both ends are included, since some operators, Flatten among them, accept an axis equal to the
  // rank. The bounds come from kMaxRank because the real rank is not known here.
  if (const OnnxAttribute* a = attribute(node, "axis"))
    if (a->int_value < -kMaxRank || a->int_value > kMaxRank)
      return "axis " + std::to_string(a->int_value) + ": must be -" + std::to_string(kMaxRank) +
             ".." + std::to_string(kMaxRank);
  if (const OnnxAttribute* a = attribute(node, "axes")) {
    const std::string problem = list_problem(node, "axes", -kMaxRank, kMaxRank - 1, 0);
    if (!problem.empty()) return problem;
    // In range, so more than 2 * kMaxRank of them must repeat.
    bool repeats = a->ints.size() > 2 * static_cast<size_t>(kMaxRank);
    // Compares all pairs, but the length test above has limited the list to 16 values, hence 120
    // comparisons. Only equal numbers count as repeats; -1 and 3 are different here even if the
    // rank is 4.
    for (size_t i = 0; !repeats && i < a->ints.size(); ++i)
      for (size_t j = 0; j < i; ++j) repeats = repeats || a->ints[i] == a->ints[j];
    if (repeats) return "axes " + ints_text(a->ints) + ": an axis repeats";
  }
  if (const OnnxAttribute* a = attribute(node, "perm")) {
    const size_t n = a->ints.size();
    bool permutation = n >= 1 && n <= static_cast<size_t>(kMaxRank);
    // Has a slot per axis only when the length is acceptable; otherwise the loop is not entered
    // and no slot is touched.
    std::vector<bool> seen(permutation ? n : 0, false);
    for (size_t i = 0; permutation && i < n; ++i) {
      const int64_t v = a->ints[i];
      // n distinct values, all in 0..n-1, must be a permutation: 0, 3, 1, 2 passes, while 0, 2, 2,
      // 1 stops at the second 2.
      permutation =
          permutation && v >= 0 && static_cast<size_t>(v) < n && !seen[static_cast<size_t>(v)];
      if (permutation) seen[static_cast<size_t>(v)] = true;
    }
    if (!permutation)
      return "perm " + ints_text(a->ints) + ": must be an order of 0.." +
             std::to_string(n == 0 ? 0 : n - 1);
  }
  return "";
}

// The fewest inputs a node of the default domain has: OpenCV's importer
// reads the inputs (and the first output) it expects by position, without
// a bound check. Operators that took a value as an attribute in older
// opsets take one input less when they carry it so.
size_t fewest_inputs(const OnnxNode& node) {
  const std::string& op = node.op_type;
  if (one_of(op, {"Constant", "RandomNormal", "RandomUniform"})) return 0;
  if (op == "BatchNormalization") return 5;
  // The attribute itself tells the older form from the newer one, so the opset number is not
  // consulted: a Slice with a starts attribute needs only its data, otherwise starts and ends must
  // be inputs.
  if (op == "Slice") return attribute(node, "starts") != nullptr ? 1 : 3;
  if (op == "Pad") return attribute(node, "pads") != nullptr ? 1 : 2;
  if (op == "Unsqueeze") return attribute(node, "axes") != nullptr ? 1 : 2;
  if (one_of(op, {"Conv", "ConvTranspose", "Gemm", "MatMul", "Add", "Sub", "Mul", "Div", "Pow",
                  "PRelu", "Reshape", "Gather", "Expand", "Tile", "Equal", "Greater", "Less",
                  "Resize", "Where"}))
    return op == "Where" ? 3 : 2;
  // Operators not listed are asked for one input only, so the check does not refuse an operator it
  // does not know.
  return 1;
}

// Returns the first problem as text without the node's name, which graph_problem_free puts in
// front.
std::string node_problem(const Initializers& initializers, const OnnxNode& node) {
  // The importer reads the first output by position, so it has to exist and have a name.
  if (node.outputs.empty() || node.outputs[0].empty()) return "the node has no output";
  // Done before the domain test below, so subgraphs and sparse tensors are refused in nodes of
  // other domains as well.
  for (const OnnxAttribute& a : node.attributes) {
    if (a.graphs != 0)
      return "attribute '" + printable_name(a.name) +
             "' holds a subgraph (control flow), which the stand-in does not run: export the "
             "network without data-dependent branches or loops";
    if (a.sparse != 0)
      return "attribute '" + printable_name(a.name) +
             "' holds a sparse tensor, which the stand-in does not read: store it dense";
  }
  if (!node.domain.empty() && node.domain != "ai.onnx") return "";  // OpenCV refuses these itself
  // Counted by position: an empty name stands for an omitted optional input.
  const size_t fewest = fewest_inputs(node);
  if (node.inputs.size() < fewest)
    return count_text(node.inputs.size(), "input", "inputs") + "; the operator takes at least " +
           std::to_string(fewest);
  if (one_of(node.op_type, {"Conv", "ConvTranspose", "MaxPool", "AveragePool", "LpPool"})) {
    const std::string problem = window_problem(initializers, node);
    if (!problem.empty()) return problem;
  }
  return axis_problem(node);
}

}  // namespace

// Makes a name from the file fit to stand between quotes in a one-line message. Bytes outside
// printable ASCII become hex escapes, so a newline shows as \x0a; escaping the quote and the
// backslash too keeps the result unambiguous.
std::string printable_name(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const char c : name) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative and the shift
    // below would give a wrong index into kHex.
    const uint8_t byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte > 0x7E || c == '\\' || c == '\'') {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    } else {
      text += c;
    }
  }
  return text;
}

// True when none of the checks found anything. It stops at the first problem, going from the whole
// graph to tensors, then single nodes, then the links between nodes.
bool graph_problem_free(const OnnxGraph& graph, std::string* error) {
  // The cheapest test comes first and bounds the work of the loops over nodes below.
  if (graph.nodes.size() > kMaxNodes) {
    *error = "the network has " + std::to_string(graph.nodes.size()) +
             " nodes; the stand-in takes at most " + std::to_string(kMaxNodes) +
             ", since OpenCV's importer takes time that grows with the square of the count "
             "(measured: 10 s for 10000 nodes): export it with do_constant_folding=True, or a "
             "smaller network";
    return false;
  }
  if (graph.sparse_initializers != 0) {
    *error = "the graph has " +
             count_text(graph.sparse_initializers, "sparse initializer", "sparse initializers") +
             ", which the stand-in does not read: store the weights dense";
    return false;
  }
  // Must precede the node checks: the weight dims they read are known by then to be non-negative
  // and to match the stored data.
  for (const OnnxTensor& tensor : graph.tensors) {
    const std::string problem = tensor_problem(tensor);
    if (!problem.empty()) {
      *error = problem;
      return false;
    }
  }
  const Initializers initializers = initializers_of(graph);
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    const std::string problem = node_problem(initializers, graph.nodes[i]);
    if (!problem.empty()) {
      *error = node_label(graph.nodes[i], i) + ": " + problem;
      return false;
    }
  }
  size_t at = 0;
  // An index equal to the node count means the graph's own output is at fault, so no node label is
  // put in front.
  const std::string undefined = undefined_inputs(graph, initializers, &at);
  if (!undefined.empty()) {
    *error =
        at < graph.nodes.size() ? node_label(graph.nodes[at], at) + ": " + undefined : undefined;
    return false;
  }
  return true;
}

// Joins the dimension texts, so dynamic ones appear by name: 1x3xheightxwidth, or ? when unnamed.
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
  // Remembers whether the failure arose inside the graph, which each_field's single result cannot
  // tell and the error text needs.
  bool graph_ok = true;
  const bool ok = each_field(Message(bytes, size), [&](uint32_t field, uint32_t wire, Message& m) {
    if (field == 8 && wire == kBytes) {
      // A file may list several operator sets, one for each domain; read_opset picks out the
      // default one.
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

void request_output(ImageLayout layout, uint32_t channels, uint32_t height, uint32_t width,
                    ShapeRequest* request) {
  // Puts the sizes into the order in which the output declares its axes: 21 channels of 60 by 80
  // become 1, 21, 60, 80 for NCHW and 1, 60, 80, 21 for NHWC. pin_dimensions later uses them by
  // index for dimensions that are still dynamic.
  const bool nchw = layout == ImageLayout::kNchw;
  const uint32_t dims[4] = {1, nchw ? channels : height, nchw ? height : width,
                            nchw ? width : channels};
  for (uint32_t i = 0; i < 4; ++i) request->output_dims[i] = dims[i];
}

// Gives the sizes after pinning without an error text. On true the input's are all fixed, but an
// output dimension may still be -1 if neither a shared name nor the request settles it. On false
// both lists are left as they were.
bool pinned_dims(const OnnxGraph& graph, const ShapeRequest& request,
                 std::vector<int64_t>* input_dims, std::vector<int64_t>* output_dims) {
  if (graph.inputs.size() != 1 || graph.outputs.size() != 1) return false;
  OnnxValue in = graph.inputs[0];
  OnnxValue out = graph.outputs[0];
  if (!plain_problem("input", in).empty() || !plain_problem("output", out).empty() ||
      !pin_dimensions(request, &in, &out).empty() || !input_form(in))
    return false;
  *input_dims = in.dims;
  *output_dims = out.dims;
  return true;
}

// Turns the declared shapes into layout, sides and channels, or says why they do not fit. A false
// return can come after the input half of shape was written, so its fields count only on true.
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
  // Copies, because pinning changes the dims while the graph has to keep what the file declared.
  OnnxValue in = graph.inputs[0];
  OnnxValue out = graph.outputs[0];
  for (const std::string& problem : {plain_problem("input", in), plain_problem("output", out)})
    if (!problem.empty()) {
      *error = problem;
      return false;
    }
  // Needs plain_problem's approval first, as it indexes four dimensions of each value.
  const std::string unpinned = pin_dimensions(request, &in, &out);
  if (!unpinned.empty()) {
    *error = unpinned;
    return false;
  }
  // Asks the graph's untouched input, since the copy has its sizes filled in by now. A dynamic
  // batch alone is enough to make this true.
  shape->input_pinned = !dynamic_dims(graph.inputs[0]).empty();
  const std::vector<int64_t>& i = in.dims;
  const std::vector<int64_t>& o = out.dims;
  // NCHW is tried first, in line with pin_dimensions: 1x3x640x3 is read as 640 high and 3 wide,
  // not as an NHWC image.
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
  const std::string open_output = dynamic_dims(out);
  if (!open_output.empty()) {
    *error = "output '" + out.name + "' has the dynamic shape " + shape_text(out) + " (" +
             open_output +
             " not fixed by the input's sizes): only one run of the network can size it, which "
             "nailscope-model --onnx makes where it is built with OpenCV's DNN module; otherwise "
             "export with fixed sizes, or name each of the output's dynamic axes as the input's";
    return false;
  }
  // One channel says the layout itself; otherwise the input's layout holds.
  const bool out_nchw = o[1] == 1 || (o[3] != 1 && shape->input_layout == ImageLayout::kNchw);
  const int64_t channels = out_nchw ? o[1] : o[3];
  const int64_t oh = out_nchw ? o[2] : o[1], ow = out_nchw ? o[3] : o[2];
  // Also guards the casts below: a value within these limits fits uint32_t unchanged.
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

// Finds the node that computes the output's values by walking back over nodes that only rearrange
// them. With Conv, Sigmoid, Reshape in a row before the output, the result is the Sigmoid node.
// The pointer leads into graph.nodes.
const OnnxNode* output_producer(const OnnxGraph& graph) {
  if (graph.outputs.empty()) return nullptr;
  static constexpr const char* kShapeOnly[] = {"Reshape", "Transpose", "Slice",
                                               "Squeeze", "Unsqueeze", "Identity"};
  std::string value = graph.outputs[0].name;
  // Each step moves to an earlier node, so a cycle cannot hold it.
  for (size_t steps = 0; steps <= graph.nodes.size(); ++steps) {
    const OnnxNode* maker = nullptr;
    // No early exit, so if several nodes claim the same output name the last one is taken.
    for (const OnnxNode& node : graph.nodes)
      if (std::find(node.outputs.begin(), node.outputs.end(), value) != node.outputs.end())
        maker = &node;
    // The value comes straight from a graph input or an initializer, so no node computes it.
    if (maker == nullptr) return nullptr;
    const bool moves_only = std::find(std::begin(kShapeOnly), std::end(kShapeOnly),
                                      maker->op_type) != std::end(kShapeOnly);
    if (!moves_only || maker->inputs.empty()) return maker;
    // The first input is the data for all the listed operators; further ones, such as Reshape's
    // target shape, do not carry the output's values.
    value = maker->inputs[0];
  }
  // Reached only when the steps run out, which takes nodes that feed each other in a circle.
  return nullptr;
}

}  // namespace rknn_standin
