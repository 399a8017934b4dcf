// The rewrites work on a message as the list of its fields, each field's
// value kept as its bytes: a field we do not change is written back exactly
// as it was read, so nothing else of the file can change.
//   ModelProto.graph (7) -> GraphProto: node (1), initializer (5), output (12)
//   NodeProto: input (1), output (2), name (3), op_type (4), attribute (5)
//   AttributeProto: name (1), f (2), type (20: FLOAT 1)
//   TensorProto: dims (1), data_type (2: FLOAT 1, INT8 3, FLOAT16 10),
//                float_data (4), name (8), raw_data (9)
#include "onnx_edit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace rknn_standin {
namespace {

// The low three bits of a field's key. The group wire types 3 and 4 are left out, so parse refuses
// a message that uses them.
enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };
enum DataType : uint64_t { kFloat = 1, kInt8 = 3, kFloat16 = 10 };
// Our mark on an initializer that store_weights rewrote: a field number no
// ONNX message uses. Empty for float16; for int8 the axis of the scales
// (u32, kPerTensor for one scale) and the scales (f32 each).
constexpr uint32_t kStoredMark = 1000;
// All ones cannot be mistaken for an index into dims, so weight_axes and the int8 mark can keep it
// in the same u32 as a real axis.
constexpr uint32_t kPerTensor = 0xFFFFFFFFu;

// Which member counts depends on wire: value for a varint, bytes for the other three. The default
// wire 0 is kVarint, which varint_field relies on.
struct Field {
  uint32_t number = 0, wire = 0;
  uint64_t value = 0;  // varint
  std::string bytes;   // length-delimited contents, or a fixed32/fixed64's bytes
};
using Fields = std::vector<Field>;

// Seven bits per byte, lowest group first, the top bit saying that more follow: AC 02 gives 0x2C +
// (2 << 7) = 300. `at` is left behind the last byte read. A message that ends inside the number
// fails.
bool varint(const uint8_t*& at, const uint8_t* end, uint64_t* value) {
  *value = 0;
  for (uint32_t shift = 0; shift < 64; shift += 7) {
    if (at == end) return false;
    const uint8_t byte = *at++;
    *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  // Ten bytes (shift 0 to 63) are the most a 64-bit number takes, and the tenth still asked for
  // more.
  return false;
}

// Splits one level only: a nested message stays as bytes until a caller parses those in turn. An
// empty message gives an empty list and true. After false, `fields` may hold what was read before
// the break.
bool parse(const std::string& message, Fields* fields) {
  fields->clear();
  const uint8_t* at = reinterpret_cast<const uint8_t*>(message.data());
  const uint8_t* end = at + message.size();
  while (at != end) {
    uint64_t key, length;
    // The key is number << 3 | wire, so 0x3A is field 7 with wire type 2. Field number 0 is not
    // valid in protobuf, and a key wider than 32 bits would be cut by the casts below.
    if (!varint(at, end, &key) || key >> 32 != 0 || (key >> 3) == 0) return false;
    Field f;
    f.number = static_cast<uint32_t>(key >> 3);
    f.wire = static_cast<uint32_t>(key & 7);
    size_t count = 0;
    switch (f.wire) {
      case kVarint:
        if (!varint(at, end, &f.value)) return false;
        break;
      case kFixed64: count = 8; break;
      case kFixed32: count = 4; break;
      case kBytes:
        // The length is compared as 64 bits with what is left, before it is narrowed to size_t, so
        // a huge length can neither wrap nor reach past the end.
        if (!varint(at, end, &length) || length > static_cast<uint64_t>(end - at)) return false;
        count = static_cast<size_t>(length);
        break;
      default: return false;
    }
    // This is the bounds check for the fixed widths. For a varint count is still 0, so bytes stays
    // empty and `at` does not move again.
    if (static_cast<size_t>(end - at) < count) return false;
    f.bytes.assign(reinterpret_cast<const char*>(at), count);
    at += count;
    fields->push_back(std::move(f));
  }
  return true;
}

// The reverse of varint: 300 becomes AC 02. The test stands at the end of the loop because zero
// still needs its one byte.
void put_varint(std::string* out, uint64_t value) {
  do {
    const uint8_t byte = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    out->push_back(static_cast<char>(byte | (value != 0 ? 0x80 : 0)));
  } while (value != 0);
}

// The reverse of parse, keeping the order of the fields. Lengths are taken from bytes as it is
// now, so a caller may replace a field's contents without correcting anything else at that level.
std::string serialise(const Fields& fields) {
  std::string out;
  for (const Field& f : fields) {
    put_varint(&out, uint64_t{f.number} << 3 | f.wire);
    if (f.wire == kVarint) {
      put_varint(&out, f.value);
      continue;
    }
    if (f.wire == kBytes) put_varint(&out, f.bytes.size());
    out += f.bytes;
  }
  return out;
}

Field bytes_field(uint32_t number, std::string bytes) {
  Field f;
  f.number = number;
  f.wire = kBytes;
  f.bytes = std::move(bytes);
  return f;
}
// wire keeps its default, which is kVarint.
Field varint_field(uint32_t number, uint64_t value) {
  Field f;
  f.number = number;
  f.value = value;
  return f;
}

// The last string field `number` of a message (protobuf's rule), or "".
std::string text_of(const Fields& fields, uint32_t number) {
  // A missing field and an empty one both come back as "", so callers cannot tell them apart.
  std::string text;
  for (const Field& f : fields)
    if (f.number == number && f.wire == kBytes) text = f.bytes;
  return text;
}
// In file order and with empty strings kept, so that positions hold: a Clip with inputs x, "", hi
// still has its upper bound at index 2.
std::vector<std::string> texts_of(const Fields& fields, uint32_t number) {
  std::vector<std::string> texts;
  for (const Field& f : fields)
    if (f.number == number && f.wire == kBytes) texts.push_back(f.bytes);
  return texts;
}

// The model's one graph, parsed; false for a broken file or not one graph,
// with the reason in `error` when given.
bool open_graph(const std::vector<uint8_t>& onnx, Fields* model, size_t* graph_at, Fields* graph,
                std::string* error = nullptr) {
  // Counted rather than stopping at the first, because a second graph field is a reason to refuse
  // the file. With no graph, or one that does not parse, the encoding message below is used.
  size_t found = 0;
  if (parse(std::string(onnx.begin(), onnx.end()), model)) {
    for (size_t i = 0; i < model->size(); ++i)
      if ((*model)[i].number == 7 && (*model)[i].wire == kBytes) {
        *graph_at = i;
        ++found;
      }
    if (found == 1 && parse((*model)[*graph_at].bytes, graph)) return true;
  }
  if (error != nullptr)
    *error = found > 1 ? "the file holds " + std::to_string(found) +
                             " graphs, which its readers would merge; export one graph"
                       : "not an ONNX model: its protobuf encoding is broken";
  return false;
}

// Needs the model and graph_at that open_graph gave, with the model's fields not reordered since.
// The functions below write to `onnx` through this call alone, so when they fail the caller's
// bytes are as they were.
void close_graph(Fields* model, size_t graph_at, const Fields& graph, std::vector<uint8_t>* onnx) {
  (*model)[graph_at].bytes = serialise(graph);
  const std::string bytes = serialise(*model);
  onnx->assign(bytes.begin(), bytes.end());
}

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// A tensor's float values, from raw_data or float_data (packed or not).
bool float_values(const Fields& tensor, std::vector<float>* values) {
  // A tensor that is not float, keeps its data in another file or has a broken length gives false.
  // The number of values is not compared with dims here; callers that care check it themselves.
  values->clear();
  uint64_t type = 0;
  const std::string* raw = nullptr;
  std::string packed;
  for (const Field& f : tensor) {
    if (f.number == 2 && f.wire == kVarint) type = f.value;
    if (f.number == 9 && f.wire == kBytes) raw = &f.bytes;
    // A packed run and a single fixed32 both hold plain four-byte floats, so joining their bytes
    // gives the same data for either encoding, or for a mix.
    if (f.number == 4 && (f.wire == kBytes || f.wire == kFixed32)) packed += f.bytes;
    if (f.number == 14 && f.wire == kVarint && f.value != 0) return false;  // external data
  }
  if (type != kFloat) return false;
  // raw_data wins whenever the field is there, even if it is empty.
  const std::string& data = raw != nullptr ? *raw : packed;
  if (data.size() % 4 != 0) return false;
  // The bytes are copied as they stand. ONNX stores them little-endian, so this expects a
  // little-endian host.
  values->resize(data.size() / 4);
  if (!data.empty()) std::memcpy(values->data(), data.data(), data.size());
  return true;
}

// Repeated integers may come as one varint per field or packed into one field; both are appended
// in file order.
std::vector<int64_t> dims_of(const Fields& tensor) {
  std::vector<int64_t> dims;
  for (const Field& f : tensor) {
    if (f.number != 1) continue;
    if (f.wire == kVarint) dims.push_back(static_cast<int64_t>(f.value));
    if (f.wire == kBytes) {  // packed
      const uint8_t* at = reinterpret_cast<const uint8_t*>(f.bytes.data());
      const uint8_t* end = at + f.bytes.size();
      uint64_t d;
      while (at != end && varint(at, end, &d)) dims.push_back(static_cast<int64_t>(d));
    }
  }
  return dims;
}

// The initializers' indices hold for the very Fields that index_graph was given. That is why
// repair_network builds its new graph in a separate list and hands the old one to clip_bound.
struct Graph {
  std::map<std::string, size_t> initializers;    // name -> field index in the graph
  std::map<std::string, std::string> constants;  // a Constant node's output -> its tensor's bytes
  std::set<std::string> outputs;
};

// The tensor of a Constant node (attribute "value"), or "" when it has none.
std::string constant_tensor(const Fields& node) {
  // The two 5s differ: field 5 of a node is an attribute, while field 5 of an attribute is its
  // tensor.
  for (const Field& f : node) {
    Fields attribute;
    if (f.number != 5 || f.wire != kBytes || !parse(f.bytes, &attribute)) continue;
    if (text_of(attribute, 1) == "value") return text_of(attribute, 5);
  }
  // An empty string parses as a tensor without fields. Its missing data_type makes float_values
  // refuse it, so clip_bound reports such a bound as not one float.
  return "";
}

// Fields that do not parse are passed over, not reported. When a name occurs twice, the later
// initializer or Constant replaces the earlier one.
Graph index_graph(const Fields& graph) {
  Graph g;
  for (size_t i = 0; i < graph.size(); ++i) {
    if (graph[i].wire != kBytes) continue;
    Fields inner;
    const uint32_t n = graph[i].number;
    if ((n != 1 && n != 5 && n != 12) || !parse(graph[i].bytes, &inner)) continue;
    if (n == 1) {
      const std::vector<std::string> outs = texts_of(inner, 2);
      if (text_of(inner, 4) == "Constant" && outs.size() == 1)
        g.constants[outs[0]] = constant_tensor(inner);
    } else if (n == 5)
      g.initializers[text_of(inner, 8)] = i;
    else
      g.outputs.insert(text_of(inner, 1));
  }
  return g;
}

Field float_attribute(const char* name, float value) {
  // The middle entry is a placeholder for the value: it is a fixed32, which neither helper makes,
  // so the next lines fill it in. The trailing 1 is the attribute type FLOAT.
  Fields attribute = {bytes_field(1, name), Field(), varint_field(20, 1)};
  attribute[1].number = 2;
  attribute[1].wire = kFixed32;
  attribute[1].bytes.assign(reinterpret_cast<const char*>(&value), 4);
  return bytes_field(5, serialise(attribute));
}

// A Clip's constant bound (an initializer or a Constant node's tensor), or
// false with the reason.
bool clip_bound(const Fields& graph, const Graph& g, const std::string& node_name,
                const char* which, const std::string& input, float* value, std::string* error) {
  // The name may belong to an initializer or to a Constant node's output; if it is in both maps
  // the initializer is taken.
  const auto initializer = g.initializers.find(input);
  const auto constant = g.constants.find(input);
  std::vector<float> values;
  Fields tensor;
  if (initializer == g.initializers.end() && constant == g.constants.end()) {
    *error = "Clip node " + quoted(node_name) + ": its " + which + " input " + quoted(input) +
             " is computed, not a constant; OpenCV 4.6 reads only constant bounds: export the "
             "clamp with constant values";
    return false;
  }
  const std::string& bytes =
      initializer != g.initializers.end() ? graph[initializer->second].bytes : constant->second;
  if (!parse(bytes, &tensor) || !float_values(tensor, &values) || values.size() != 1) {
    *error = "Clip node " + quoted(node_name) + ": its " + which + " bound " + quoted(input) +
             " is not one float; export the clamp with float bounds";
    return false;
  }
  *value = values[0];
  return true;
}

}  // namespace

// Works in two passes: the first drops the foldable Identity nodes and notes their new names, the
// second rewrites the inputs of the nodes that remain and turns Clip's bound inputs into
// attributes. `error` must not be null, as clip_bound writes to it without a test.
bool repair_network(std::vector<uint8_t>* onnx, Repairs* repairs, std::string* error) {
  *repairs = Repairs();
  Fields model, graph;
  size_t graph_at = 0;
  if (!open_graph(*onnx, &model, &graph_at, &graph, error)) return false;
  const Graph g = index_graph(graph);
  // Identity on an initializer (or on such an Identity): its users take the
  // initializer itself. Kept where its output is the graph's output.
  std::map<std::string, std::string> renamed;
  // One lookup is enough because renamed holds names that are already resolved. With w -> Identity
  // -> a -> Identity -> b, a maps to w first, and b is then stored as resolve(a), which is w as
  // well.
  const auto resolve = [&](const std::string& name) {
    const auto r = renamed.find(name);
    return r == renamed.end() ? name : r->second;
  };
  Fields result;
  std::vector<Fields> nodes;
  for (const Field& field : graph) {
    Fields node;
    if (field.number != 1 || field.wire != kBytes || !parse(field.bytes, &node)) {
      result.push_back(field);
      continue;
    }
    const std::vector<std::string> ins = texts_of(node, 1), outs = texts_of(node, 2);
    // An Identity that yields a graph output has to stay, since dropping it would leave that
    // output's name with no node to produce it.
    if (text_of(node, 4) == "Identity" && ins.size() == 1 && outs.size() == 1 &&
        g.initializers.count(resolve(ins[0])) != 0 && g.outputs.count(outs[0]) == 0) {
      renamed[outs[0]] = resolve(ins[0]);
      ++repairs->identity_folded;
      continue;
    }
    result.push_back(field);
  }
  // Runs after the first pass is complete, so a node is renamed correctly wherever it stands in
  // the list.
  for (Field& field : result) {
    Fields node;
    if (field.number != 1 || field.wire != kBytes || !parse(field.bytes, &node)) continue;
    // Must come before the Clip step: ins is read from the renamed node, so a bound that went
    // through a folded Identity is found as the initializer behind it.
    for (Field& f : node)
      if (f.number == 1 && f.wire == kBytes) f.bytes = resolve(f.bytes);
    if (text_of(node, 4) == "Clip") {
      const std::vector<std::string> ins = texts_of(node, 1);
      // A Clip with its data input alone has no bound inputs to turn into attributes and is left
      // as it is.
      if (ins.size() > 1) {
        const std::string name = text_of(node, 3);
        Fields clip;
        bool first = true;
        for (const Field& f : node) {
          // The first input is the data and is kept. The later ones are the bounds and are dropped
          // here, to come back as attributes below.
          if (f.number == 1 && f.wire == kBytes) {
            if (first) clip.push_back(f);
            first = false;
            continue;
          }
          clip.push_back(f);
        }
        const char* which[2] = {"min", "max"};
        // ins[1] is min and ins[2] is max; the second condition covers a Clip that stops after
        // min.
        for (uint32_t k = 0; k < 2 && k + 1 < ins.size(); ++k) {
          if (ins[k + 1].empty()) continue;  // that bound left out
          float bound;
          if (!clip_bound(graph, g, name, which[k], ins[k + 1], &bound, error)) return false;
          clip.push_back(float_attribute(which[k], bound));
        }
        node = std::move(clip);
        // Counts rewritten nodes, not bounds: a Clip with both min and max adds one.
        ++repairs->clip_bounds;
        repairs->clip_nodes.push_back(name);
      }
    }
    field.bytes = serialise(node);
  }
  // The nodes were serialised again above, but with nothing repaired that result is thrown away
  // and the file stays byte for byte as it came.
  if (repairs->identity_folded == 0 && repairs->clip_bounds == 0) return true;
  close_graph(&model, graph_at, result, onnx);
  return true;
}

// Goes down the nested messages one parse at a time and serialises each level again on the way
// out, because a changed dim changes the lengths of the messages around it. Leaving early is
// harmless to the caller's bytes, as only local copies have been edited.
bool pin_input_dims(std::vector<uint8_t>* onnx, const std::string& input,
                    const std::vector<int64_t>& dims, std::string* error) {
  Fields model, graph;
  size_t graph_at = 0;
  if (!open_graph(*onnx, &model, &graph_at, &graph, error)) return false;
  // Every graph input of that name (protobuf keeps the last, a reader may
  // take the first): ValueInfoProto.type (2) -> TypeProto.tensor_type (1)
  // -> shape (2) -> dim (1) -> dim_value (1) or dim_param (2).
  const auto unpinnable = [&] {
    if (error != nullptr)
      *error = "the graph's input '" + input + "' has no shape of " + std::to_string(dims.size()) +
               " dimensions to pin";
    return false;
  };
  uint32_t pinned = 0;
  for (Field& field : graph) {
    Fields value, type, tensor, shape;
    if (field.number != 11 || field.wire != kBytes || !parse(field.bytes, &value) ||
        text_of(value, 1) != input)
      continue;
    for (Field& t : value) {
      if (t.number != 2 || t.wire != kBytes || !parse(t.bytes, &type)) continue;
      for (Field& tt : type) {
        if (tt.number != 1 || tt.wire != kBytes || !parse(tt.bytes, &tensor)) continue;
        for (Field& sh : tensor) {
          if (sh.number != 2 || sh.wire != kBytes || !parse(sh.bytes, &shape)) continue;
          // Counts the dims seen, so that the rank has to match exactly: with four sizes given, a
          // fifth dim fails inside the loop and a shape of three fails after it.
          size_t at = 0;
          for (Field& dim : shape) {
            if (dim.number != 1 || dim.wire != kBytes) continue;
            Fields old, fixed;
            if (at == dims.size() || !parse(dim.bytes, &old)) return unpinnable();
            // The dim is built anew rather than amended, so an old size or symbolic name does not
            // stay beside the fixed one.
            fixed.push_back(varint_field(1, static_cast<uint64_t>(dims[at++])));
            for (const Field& f : old)
              if (f.number == 3) fixed.push_back(f);  // denotation
            dim.bytes = serialise(fixed);
          }
          if (at != dims.size()) return unpinnable();
          sh.bytes = serialise(shape);
          ++pinned;
        }
        tt.bytes = serialise(tensor);
      }
      t.bytes = serialise(type);
    }
    field.bytes = serialise(value);
  }
  // No input has that name, or those that do carry no tensor type with a shape.
  if (pinned == 0) return unpinnable();
  close_graph(&model, graph_at, graph, onnx);
  return true;
}

namespace {

// Done on the bits, independent of the rounding mode. For 1.0 the exponent field is 127, so e is
// 15 and the result is 15 << 10 = 0x3C00.
uint16_t half_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const uint32_t exponent = (bits >> 23) & 0xFF;
  uint32_t mantissa = bits & 0x7FFFFFu;
  // Infinity keeps an empty mantissa. A NaN gets one set bit whatever its payload was, so that it
  // cannot turn into an infinity.
  if (exponent == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
  // Moves the exponent from float32's bias of 127 to float16's of 15.
  const int32_t e = static_cast<int32_t>(exponent) - 127 + 15;
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00u);  // beyond float16: infinity
  // The float16 value before rounding: mantissa with its leading one, and
  // how far it is shifted right (more for a subnormal result).
  uint32_t shift = 13;
  uint32_t stored_exponent = static_cast<uint32_t>(e);
  // Too small for a normal float16, so the leading one becomes explicit and moves right. For
  // 2^-15, e is 0 and shift 14: 0x800000 >> 14 is 512, and 512 * 2^-24 is 2^-15 again.
  if (e <= 0) {
    if (e < -10) return static_cast<uint16_t>(sign);  // below half the least subnormal
    mantissa |= 0x800000u;
    shift = static_cast<uint32_t>(14 - e);
    stored_exponent = 0;
  }
  uint32_t half = mantissa >> shift;
  const uint32_t rest = mantissa & ((1u << shift) - 1);
  const uint32_t halfway = 1u << (shift - 1);
  // The carry can also reach infinity: 65520 has e 30, half 0x3FF and a rest of exactly halfway,
  // so it rounds to 0x400 and the sum is 0x7C00. store_weights looks for this result.
  if (rest > halfway || (rest == halfway && (half & 1u))) ++half;  // to nearest, ties to even
  // A carry out of the mantissa moves into the exponent, as the format allows.
  return static_cast<uint16_t>(sign | ((stored_exponent << 10) + half));
}

// Exact, since float32 can represent every float16 value. 0x3C00 has exponent 15 and mantissa 0,
// which gives 1024 * 2^-10 = 1.
float float_of_half(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1F;
  const uint32_t mantissa = half & 0x3FFu;
  float magnitude;
  if (exponent == 0)
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31)
    magnitude = mantissa ? NAN : INFINITY;
  else
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  // The sign is set as a bit and not by negating a number, so that negative zero keeps it.
  uint32_t bits;
  std::memcpy(&bits, &magnitude, 4);
  bits |= sign;
  std::memcpy(&magnitude, &bits, 4);
  return magnitude;
}

// The weights of the graph's layers and the axis of their output channels.
std::map<std::string, uint32_t> weight_axes(const Fields& graph) {
  // Looks at the second input, where these operators take their weights; a bias is the third and
  // so is not listed. A name here may also be a computed tensor, which then simply matches no
  // initializer.
  std::map<std::string, uint32_t> axes;
  for (const Field& field : graph) {
    Fields node;
    if (field.number != 1 || field.wire != kBytes || !parse(field.bytes, &node)) continue;
    const std::string op = text_of(node, 4);
    const std::vector<std::string> ins = texts_of(node, 1);
    if (ins.size() < 2) continue;
    // Conv lays its weights out with output channels first, ConvTranspose with them second. The 2
    // is no axis but marks an operator whose inputs are not to be stored smaller.
    const uint32_t axis = op == "Conv"                     ? 0u
                          : op == "ConvTranspose"          ? 1u
                          : op == "Gemm" || op == "MatMul" ? kPerTensor
                                                           : 2u;
    if (axis == 2u) continue;
    // emplace leaves an existing entry alone and returns it, so the next line can compare the two
    // uses. One scale for the whole tensor suits both when their axes differ.
    const auto [at, fresh] = axes.emplace(ins[1], axis);
    if (!fresh && at->second != axis) at->second = kPerTensor;  // used two ways
  }
  return axes;
}

void put_u32(std::string* out, uint32_t value) { out->append(reinterpret_cast<char*>(&value), 4); }

}  // namespace

// Rewrites the initializers that weight_axes names and leaves the rest of the graph as it is;
// expand_weights undoes it up to rounding. A tensor already stored is no longer float, so a second
// call skips it. `error` must not be null once an initializer is refused.
bool store_weights(std::vector<uint8_t>* onnx, WeightStorage storage, std::string* error) {
  if (storage == WeightStorage::kFloat) return true;
  Fields model, graph;
  size_t graph_at = 0;
  if (!open_graph(*onnx, &model, &graph_at, &graph, error)) return false;
  const std::map<std::string, uint32_t> axes = weight_axes(graph);
  for (Field& field : graph) {
    Fields tensor;
    std::vector<float> values;
    if (field.number != 5 || field.wire != kBytes || !parse(field.bytes, &tensor)) continue;
    const std::string name = text_of(tensor, 8);
    const auto axis_at = axes.find(name);
    if (axis_at == axes.end() || !float_values(tensor, &values) || values.empty()) continue;
    Fields stored;
    // data_type, float_data and raw_data are taken out because new ones are appended below. Name
    // and dims stay, and expand_weights needs those dims to group int8 values.
    for (const Field& f : tensor)
      if (f.number != 2 && f.number != 4 && f.number != 9) stored.push_back(f);
    std::string data, mark;
    if (storage == WeightStorage::kFloat16) {
      for (const float v : values) {
        const uint16_t h = half_of(v);
        // Tests the result rather than the input: 65519 still rounds down to 65504 and passes,
        // while 65520 rounds to infinity and is refused. Values that were infinite or NaN before
        // are stored as such.
        if (std::isfinite(v) && (h & 0x7C00u) == 0x7C00u) {
          *error = "initializer " + quoted(name) + " holds " + std::to_string(v) +
                   ", beyond float16's largest value 65504; use --weights float or int8";
          return false;
        }
        data.append(reinterpret_cast<const char*>(&h), 2);
      }
      stored.push_back(varint_field(2, kFloat16));
    } else {
      // Channels along the axis: dims[axis] groups of `inner` values each,
      // `outer` times over (outer 1 for axis 0).
      const std::vector<int64_t> dims = dims_of(tensor);
      uint32_t axis = axis_at->second;
      if (axis != kPerTensor && axis >= dims.size()) axis = kPerTensor;
      // For ConvTranspose weights of 4 x 8 x 2 x 2, outer is 4, channels 8 and inner 4. Value 37
      // then belongs to channel (37 / 4) % 8 = 1.
      uint64_t outer = 1, channels = 1, inner = values.size();
      if (axis != kPerTensor) {
        channels = static_cast<uint64_t>(dims[axis]);
        for (uint32_t i = 0; i < axis; ++i) outer *= static_cast<uint64_t>(dims[i]);
        // Dims that do not account for the number of values fall back to one scale; inner is then
        // still the whole tensor, so the channel index comes out as 0.
        if (channels == 0 || outer * channels == 0 || values.size() % (outer * channels) != 0) {
          axis = kPerTensor;
          outer = channels = 1;
        } else {
          inner = values.size() / (outer * channels);
        }
      }
      std::vector<float> scales(channels, 0.0f);
      for (size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) {
          *error = "initializer " + quoted(name) +
                   " holds a value that is not finite, which int8 cannot store; use --weights "
                   "float or float16";
          return false;
        }
        float& s = scales[(i / inner) % channels];
        s = std::max(s, std::fabs(values[i]));
      }
      // The largest magnitude of a channel lands on 127. With a largest value of 2.54 the scale is
      // about 0.02, and a weight of 1.0 is stored as 50.
      for (float& s : scales) s = s / 127.0f;
      data.resize(values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        const float s = scales[(i / inner) % channels];
        // A channel of zeros has scale 0; the test avoids dividing by it and stores zeros.
        const double q = s > 0.0f ? std::nearbyint(double{values[i]} / s) : 0.0;
        // The clamp keeps the value within the cast's range whatever rounding did to the scale,
        // and symmetric: -128 is not used.
        data[i] = static_cast<char>(static_cast<int8_t>(std::max(-127.0, std::min(127.0, q))));
      }
      // The axis after any fallback above, so that expand_weights groups the values just as they
      // were grouped here.
      put_u32(&mark, axis);
      for (const float s : scales) mark.append(reinterpret_cast<const char*>(&s), 4);
      stored.push_back(varint_field(2, kInt8));
    }
    stored.push_back(bytes_field(9, std::move(data)));
    stored.push_back(bytes_field(kStoredMark, std::move(mark)));
    field.bytes = serialise(stored);
  }
  close_graph(&model, graph_at, graph, onnx);
  return true;
}

// Tensors without our mark pass through untouched, so an initializer that was int8 or float16 in
// the exported model is not taken for a stored weight. A mark that disagrees with its tensor gives
// false.
bool expand_weights(std::vector<uint8_t>* onnx) {
  Fields model, graph;
  size_t graph_at = 0;
  if (!open_graph(*onnx, &model, &graph_at, &graph)) return false;
  for (Field& field : graph) {
    Fields tensor;
    if (field.number != 5 || field.wire != kBytes || !parse(field.bytes, &tensor)) continue;
    const Field* mark = nullptr;
    const Field* raw = nullptr;
    uint64_t type = 0;
    for (const Field& f : tensor) {
      if (f.number == kStoredMark && f.wire == kBytes) mark = &f;
      if (f.number == 9 && f.wire == kBytes) raw = &f;
      if (f.number == 2 && f.wire == kVarint) type = f.value;
    }
    if (mark == nullptr) continue;
    if (raw == nullptr) return false;
    std::string data;
    const std::string& in = raw->bytes;
    if (type == kFloat16) {
      // Two bytes per value, and the float16 mark carries no contents.
      if (in.size() % 2 != 0 || !mark->bytes.empty()) return false;
      for (size_t i = 0; i < in.size(); i += 2) {
        uint16_t h;
        std::memcpy(&h, in.data() + i, 2);
        const float v = float_of_half(h);
        data.append(reinterpret_cast<const char*>(&v), 4);
      }
    } else if (type == kInt8) {
      // At least the axis and one scale, four bytes each, and no partial scale at the end.
      if (mark->bytes.size() < 8 || (mark->bytes.size() - 4) % 4 != 0) return false;
      uint32_t axis;
      std::memcpy(&axis, mark->bytes.data(), 4);
      const size_t channels = (mark->bytes.size() - 4) / 4;
      std::vector<float> scales(channels);
      std::memcpy(scales.data(), mark->bytes.data() + 4, channels * 4);
      const std::vector<int64_t> dims = dims_of(tensor);
      size_t inner = in.size();
      if (axis != kPerTensor) {
        // There must be as many scales as the axis has channels, or values would be multiplied by
        // another channel's scale. A negative dim becomes a huge number in the cast and does not
        // match.
        if (axis >= dims.size() || static_cast<uint64_t>(dims[axis]) != channels) return false;
        uint64_t outer = 1;
        for (uint32_t i = 0; i < axis; ++i) outer *= static_cast<uint64_t>(dims[i]);
        if (outer * channels == 0 || in.size() % (outer * channels) != 0) return false;
        inner = in.size() / (outer * channels);
      } else if (channels != 1) {
        return false;
      }
      // Reached with inner 0 when raw_data is empty. store_weights skips tensors without values,
      // so it does not write such a one.
      if (inner == 0) return false;
      for (size_t i = 0; i < in.size(); ++i) {
        // The same grouping as in store_weights. A stored 50 with a scale of 0.02 gives 1.0 back;
        // other values return to within about half a scale step.
        const float v =
            static_cast<float>(static_cast<int8_t>(in[i])) * scales[(i / inner) % channels];
        data.append(reinterpret_cast<const char*>(&v), 4);
      }
    } else {
      return false;
    }
    // The mark is dropped along with the old type and data, so the result reads as an ordinary
    // float tensor and a second call leaves it alone.
    Fields expanded;
    for (const Field& f : tensor)
      if (f.number != 2 && f.number != 9 && f.number != kStoredMark) expanded.push_back(f);
    expanded.push_back(varint_field(2, kFloat));
    expanded.push_back(bytes_field(9, std::move(data)));
    field.bytes = serialise(expanded);
  }
  close_graph(&model, graph_at, graph, onnx);
  return true;
}

}  // namespace rknn_standin
