// The stand-in's ONNX reader (rknn_standin/onnx_file.h) on files built byte
// by byte: what its protobuf walk refuses and skips, the one network form
// it accepts, and the checks that stand between a hostile file and OpenCV's
// importer. No OpenCV or Python needed: these run in every stand-in build.
#include <gtest/gtest.h>

#include <string>

#include "onnx_bytes.h"
#include "onnx_edit.h"
#include "onnx_file.h"

namespace {

using namespace onnxbytes;

// A 1x1 kernel over three input channels with one output channel, weighted 1, 0, 0. Its three
// floats make the 12 bytes that the size messages below quote.
const Bytes kWeight = tensor("w", {1, 3, 1, 1}, floats_raw({1, 0, 0}));
// The names x and y match the defaults of graph(), and w matches kWeight, so the three parts
// connect without further wiring. node() also stores the output name as the node's own name, which
// is why the messages below say "node 'y'".
const Bytes kConv = node("Conv", {"x", "w"}, "y", {ints_attribute("kernel_shape", {1, 1})});

// Returns only the graph's fields, which still need model() around them. The caller wraps nodes as
// field 1 and initializers as field 5 beforehand; one input and one output are added here, so a
// test that needs another number of either joins the fields itself.
Bytes graph(const Bytes& nodes_and_tensors, const Bytes& input = value("x", {1, 3, 16, 16}),
            const Bytes& output = value("y", {1, 1, 16, 16})) {
  return nodes_and_tensors + message(11, input) + message(12, output);
}

// Takes bare node and tensor bodies and wraps them here. The node need not be a Conv: a case may
// pass a Concat or a Squeeze, and the weight is then simply an initializer that no node reads.
Bytes conv_model(const Bytes& conv = kConv, const Bytes& weight = kWeight) {
  return model(graph(message(1, conv) + message(5, weight)));
}

// "" when the file is read and of the one form, else the error.
std::string read_and_shape(const Bytes& file) {
  // The graph and shape are filled only to reach a verdict and are then dropped. Because || stops
  // at the first failure, network_shape runs only on a graph that was read in full, and error
  // holds the text of whichever step refused.
  rknn_standin::OnnxGraph g;
  rknn_standin::NetworkShape shape;
  std::string error;
  const auto bytes = to_vector(file);
  if (!rknn_standin::read_onnx_graph(bytes.data(), bytes.size(), &g, &error) ||
      !rknn_standin::network_shape(g, &shape, &error))
    return error;
  return "";
}

// Runs the reader and then graph_problem_free, without network_shape. The "read: " prefix keeps
// the two sources apart: expected texts are matched from the first character, so a file refused
// already by the reader cannot pass for one refused by the later check.
std::string checks(const Bytes& file) {
  rknn_standin::OnnxGraph g;
  std::string error;
  const auto bytes = to_vector(file);
  if (!rknn_standin::read_onnx_graph(bytes.data(), bytes.size(), &g, &error))
    return "read: " + error;
  return rknn_standin::graph_problem_free(g, &error) ? "" : error;
}

// Relu nodes from x to y, `count` of them.
Bytes chain(uint32_t count) {
  Bytes nodes;
  // For a count of 3 this gives x to t1, t1 to t2, t2 to y. Each node reads what the one before it
  // made, so the order is valid and the node count is the only thing that can be refused.
  for (uint32_t i = 0; i < count; ++i)
    nodes += message(1, node("Relu", {i == 0 ? "x" : "t" + std::to_string(i)},
                             i + 1 == count ? "y" : "t" + std::to_string(i + 1)));
  return nodes;
}

// The label is printed when a case fails. The error need only be the beginning of the real
// message, so some entries stop before its end.
struct Case {
  const char* what;
  Bytes file;
  std::string error;  // "" for accepted
};

// Accepted when `expected` is "", else refused with a message that starts so.
void expect_verdict(const char* what, const std::string& error, const std::string& expected) {
  // An empty expectation needs its own branch, because find("") returns 0 for any string and a
  // refused file would pass. With a non-empty expectation, an accepted file's "" gives npos, so it
  // fails as it should.
  if (expected.empty())
    EXPECT_EQ("", error) << what;
  else
    EXPECT_EQ(0u, error.find(expected)) << what << ": " << error;
}

TEST(OnnxReader, WireFormatAndShapes) {
  // Two texts tell the levels apart: this one is for damage among the model's own fields, the next
  // for damage anywhere inside the graph, however deeply nested.
  const std::string broken = "not an ONNX model: its protobuf encoding is broken";
  const std::string graph_broken = "not an ONNX model: the graph's protobuf encoding is broken";
  // One field for each fixed-size or varint wire type, under numbers the reader must step over.
  // They also need two-byte keys: field 100 with wire type 5 is 805, written as A5 06.
  const Bytes unknown = fixed32(100, 7) + fixed64(101, 8) + number(102, 9);
  // The trailing zeros decode as a key with field number 0, which protobuf forbids; they are built
  // with Bytes(2, '\0') because a literal would end at its first zero. A lone 0x80 promises
  // another varint byte that never comes. The length of 40 sits at the end of a dimension with
  // nothing behind it there, yet more than 40 bytes of the file follow the first dimension, so
  // only a check against the enclosing message catches it, not one against the file's end.
  const Case cases[] = {
      {"the plain network", conv_model(), ""},
      {"trailing zero bytes", conv_model() + Bytes(2, '\0'), broken},
      {"a trailing 0x80", conv_model() + "\x80", broken},
      {"wire type 7", conv_model() + key(20, 7) + "\x01", broken},
      {"unknown fixed32, fixed64, varint fields at the model's end", conv_model() + unknown, ""},
      {"the same at a dimension's end",
       model(graph(message(1, kConv) + message(5, kWeight), value("x", {1, 3, 16, 16}, unknown))),
       ""},
      {"a length running past its message",
       model(graph(message(1, kConv) + message(5, kWeight),
                   value("x", {1, 3, 16, 16}, key(12, 2) + varint(40)))),
       graph_broken},
      {"a graph broken inside a node",
       model(graph(message(1, message(4, "Conv") + key(3, 2) + varint(90) + "c"))), graph_broken},
      {"a graph broken inside an initializer",
       model(graph(message(1, kConv) + message(5, key(8, 2) + varint(90) + "w"))), graph_broken},
      {"no graph", number(1, 6), "not an ONNX model: it holds no graph"},
      {"an input height of 1025",
       model(graph(message(1, kConv) + message(5, kWeight), value("x", {1, 3, 1025, 16}))),
       "input 'x' has the shape 1x3x1025x16; it must be 1x3xHxW (NCHW) or 1xHxWx3 (NHWC), H and W "
       "1..1024"},
      {"an input width of 2048",
       model(graph(message(1, kConv) + message(5, kWeight), value("x", {1, 3, 16, 2048}))),
       "input 'x' has the shape 1x3x16x2048"},
      {"an output width of 1025",
       model(graph(message(1, kConv) + message(5, kWeight), value("x", {1, 3, 16, 16}),
                   value("y", {1, 1, 16, 1025}))),
       "output 'y' has the shape 1x1x16x1025; it must be 1xCxhxw (NCHW) or 1xhxwxC (NHWC), h and w "
       "1..1024"},
      {"batch 2", model(graph(message(1, kConv) + message(5, kWeight), value("x", {2, 3, 16, 16}))),
       "input 'x' has the shape 2x3x16x16, a batch of 2, not 1"},
      {"a zero dimension",
       model(graph(message(1, kConv) + message(5, kWeight), value("x", {1, 3, 0, 16}))),
       "input 'x' has the shape 1x3x0x16; it must be"},
  };
  for (const auto& c : cases) expect_verdict(c.what, read_and_shape(c.file), c.error);
  // Graph-level counts: two outputs, and zero inputs (the only one fed by
  // an initializer, as older files list weights).
  const Bytes two_outputs =
      model(message(1, kConv) + message(5, kWeight) + message(11, value("x", {1, 3, 16, 16})) +
            message(12, value("y", {1, 1, 16, 16})) + message(12, value("z", {1, 1, 16, 16})));
  // No node makes z, but read_and_shape never checks the wiring, so the count is what gets
  // reported.
  EXPECT_EQ(0u, read_and_shape(two_outputs)
                    .find("the network has 2 outputs ('y' 1x1x16x16, 'z' "
                          "1x1x16x16); it must have one"));
  // The Conv still reads x, which is declared nowhere here. That does not matter for this verdict,
  // which depends on the count alone: one listed input, less the one that has an initializer,
  // leaves 0.
  const Bytes no_inputs =
      model(message(1, kConv) + message(5, kWeight) + message(11, value("w", {1, 3, 1, 1})) +
            message(12, value("y", {1, 1, 16, 16})));
  EXPECT_EQ("the network has 0 inputs; it must have one", read_and_shape(no_inputs));
}

TEST(OnnxReader, ChecksWhatOpenCvTrusts) {
  // Varies the attributes only. Inputs and output stay those of kConv, so a refusal comes from the
  // attribute under test.
  const auto conv_with = [](std::initializer_list<Bytes> attributes) {
    return node("Conv", {"x", "w"}, "y", attributes);
  };
  // Agrees with the 1x1 weight, and is passed along with a bad attribute so that the bad one is
  // the only fault in the node.
  const Bytes k11 = ints_attribute("kernel_shape", {1, 1});
  // The weight's dims, element type and name with no data field, so that each case can append
  // float_data in the encoding or amount it wants.
  Bytes typed_weight =
      number(1, 1) + number(1, 3) + number(1, 1) + number(1, 1) + number(2, 1) + message(8, "w");
  // Packed form: a single length-delimited field 4 holding all the floats. The unpacked case
  // repeats field 4 once per float instead, with 0x3f800000 as the bits of 1.0f; a reader has to
  // take both.
  const Bytes packed_floats = message(4, floats_raw({1, 0, 0}));
  // The tensor sits in a node's attribute rather than among the initializers, and claims 8
  // elements, 32 bytes, over a single float of 4.
  const Bytes constant = node(
      "Constant", {}, "c", {message(1, "value") + message(5, tensor("v", {8}, floats_raw({1})))});
  // The branch is a graph of zero length, so its mere presence must be enough for a refusal.
  const Bytes subgraph = node("If", {"x"}, "z", {message(1, "then_branch") + message(6, "")});
  // Sizes are compared as the product of the dims times 4: [2, 3, 1, 1] is 6 elements and 24 bytes
  // against 12 held. Pads may be 0, while strides, dilations and kernel sizes start at 1. A
  // kernel_shape of three values asks for a weight of 3 + 2 = 5 dims, and this one has 4. With
  // group 3, the single output channel does not divide evenly. The 8193 and 8192 node chains stand
  // on either side of the limit. In the last case, control characters in a name must come back as
  // visible \x text.
  const Case cases[] = {
      {"the plain network", conv_model(), ""},
      {"weights as packed float_data", conv_model(kConv, typed_weight + packed_floats), ""},
      {"weights as unpacked float_data",
       conv_model(kConv, typed_weight + fixed32(4, 0x3f800000) + fixed32(4, 0) + fixed32(4, 0)),
       ""},
      {"dims claiming more than the raw data",
       conv_model(kConv, tensor("w", {2, 3, 1, 1}, floats_raw({1, 0, 0}))),
       "tensor 'w' has the dims [2, 3, 1, 1] (6 elements, 24 bytes) but holds 12 bytes of data"},
      {"dims claiming less than the raw data",
       conv_model(kConv, tensor("w", {1, 1, 1, 1}, floats_raw({1, 0, 0}))),
       "tensor 'w' has the dims [1, 1, 1, 1] (1 elements, 4 bytes) but holds 12 bytes of data"},
      {"dims claiming more than float_data",
       conv_model(kConv, typed_weight + message(4, floats_raw({1, 0}))),
       "tensor 'w' has the dims [1, 3, 1, 1] (3 elements) but holds 2"},
      {"2^40 elements", conv_model(kConv, tensor("w", {1ll << 40, 3, 1, 1}, floats_raw({1}))),
       "tensor 'w' has the dims [1099511627776, 3, 1, 1]: more elements than any model holds"},
      {"a negative dimension", conv_model(kConv, tensor("w", {-3, 1, 1, 1}, floats_raw({1, 0, 0}))),
       "tensor 'w' has the dims [-3, 1, 1, 1]: a negative dimension"},
      {"external data",
       conv_model(kConv, tensor("w", {1, 3, 1, 1}, floats_raw({1, 0, 0}), number(14, 1))),
       "tensor 'w' keeps its data in an external file, which the stand-in never opens"},
      {"external data entries",
       conv_model(kConv, tensor("w", {1, 3, 1, 1}, "",
                                message(13, message(1, "location") + message(2, "w.bin")))),
       "tensor 'w' keeps its data in an external file"},
      {"group 0", conv_model(conv_with({k11, int_attribute("group", 0)})),
       "node 'y' (Conv): group 0: must be 1..65536"},
      {"output channels not a multiple of the group",
       conv_model(conv_with({k11, int_attribute("group", 3)})),
       "node 'y' (Conv): weight 'w' dims [1, 3, 1, 1] with group 3: the output channels must be a "
       "multiple of the group"},
      {"stride 0", conv_model(conv_with({k11, ints_attribute("strides", {1, 0})})),
       "node 'y' (Conv): strides [1, 0]: each value must be 1..4096"},
      {"three strides for two dimensions",
       conv_model(conv_with({k11, ints_attribute("strides", {1, 1, 1})})),
       "node 'y' (Conv): strides [1, 1, 1]: 2 values expected"},
      {"dilation 0", conv_model(conv_with({k11, ints_attribute("dilations", {0, 1})})),
       "node 'y' (Conv): dilations [0, 1]: each value must be 1..4096"},
      {"a negative pad", conv_model(conv_with({k11, ints_attribute("pads", {0, -1, 0, 0})})),
       "node 'y' (Conv): pads [0, -1, 0, 0]: each value must be 0..4096"},
      {"a kernel of 0", conv_model(conv_with({ints_attribute("kernel_shape", {0, 1})})),
       "node 'y' (Conv): kernel_shape [0, 1]: each value must be 1..4096"},
      {"a kernel that is not the weight's",
       conv_model(conv_with({ints_attribute("kernel_shape", {3, 3, 3})})),
       "node 'y' (Conv): weight 'w' dims [1, 3, 1, 1]: 5 dims expected for its kernel_shape"},
      {"a pool's stride 0",
       conv_model(
           node("MaxPool", {"x"}, "y",
                {ints_attribute("kernel_shape", {2, 2}), ints_attribute("strides", {0, 0})})),
       "node 'y' (MaxPool): strides [0, 0]: each value must be 1..4096"},
      {"an axis out of range",
       conv_model(node("Concat", {"x", "x"}, "y", {int_attribute("axis", 9)})),
       "node 'y' (Concat): axis 9: must be -8..8"},
      {"an axis twice",
       conv_model(node("Squeeze", {"x"}, "y", {ints_attribute("axes", {1, -3, 1})})),
       "node 'y' (Squeeze): axes [1, -3, 1]: an axis repeats"},
      {"a perm that is no order",
       conv_model(node("Transpose", {"x"}, "y", {ints_attribute("perm", {0, 1, 1, 2})})),
       "node 'y' (Transpose): perm [0, 1, 1, 2]: must be an order of 0..3"},
      {"a Constant whose tensor claims more than it holds", model(graph(message(1, constant))),
       "tensor 'v' has the dims [8] (8 elements, 32 bytes) but holds 4 bytes of data"},
      {"a subgraph", model(graph(message(1, subgraph))),
       "node 'z' (If): attribute 'then_branch' holds a subgraph"},
      {"a Transpose without its input",
       conv_model(node("Transpose", {}, "a", {ints_attribute("perm", {0, 1, 2, 3})})),
       "node 'a' (Transpose): 0 inputs; the operator takes at least 1"},
      {"a BatchNormalization short of its statistics",
       conv_model(node("BatchNormalization", {"x", "w"}, "y")),
       "node 'y' (BatchNormalization): 2 inputs; the operator takes at least 5"},
      {"a Resize of opset 11 without its scales", conv_model(node("Resize", {"x"}, "y")),
       "node 'y' (Resize): 1 input; the operator takes at least 2"},
      {"a node without an output", conv_model(message(1, "x") + message(4, "Relu")),
       "node 0 (Relu, no name): the node has no output"},
      {"an input that names nothing", conv_model(node("Conv", {"x", "w3"}, "y", {k11})),
       "node 'y' (Conv): input 'w3' is no graph input, initializer or output of an earlier node"},
      {"an input used before the node that makes it",
       model(graph(message(1, node("Relu", {"a"}, "y")) + message(1, node("Relu", {"x"}, "a")))),
       "node 'y' (Relu): input 'a' is no graph input"},
      {"an output that no node makes", model(graph(message(1, node("Relu", {"x"}, "a")))),
       "the graph's output 'y' is made by no node"},
      {"8193 nodes", model(graph(chain(8193))),
       "the network has 8193 nodes; the stand-in takes at most 8192"},
      {"8192 nodes", model(graph(chain(8192))), ""},
      {"a name that would redraw the line",
       conv_model(kConv, tensor("w\r\x1b[2K", {2, 3, 1, 1}, floats_raw({1}))),
       "tensor 'w\\x0d\\x1b[2K' has the dims"},
  };
  // Some files break more than one rule, and the expected text then fixes which is reported first.
  // The Transpose without an input writes 'a', so nothing makes the graph's output y either, yet
  // the input count is what must be named.
  for (const auto& c : cases) expect_verdict(c.what, checks(c.file), c.error);
}

// A dynamic input's sizes written into the file: the input reads back
// fixed, the rest of the file as it was (the output keeps its open dims).
TEST(OnnxEdit, PinnedInputDimsReadBackFixed) {
  // Each -1 is written as the symbolic size "n", which takes 3 bytes where the number 12 takes 2.
  // Pinning therefore changes the lengths of the messages around the dimension as well, and
  // reading the file back shows whether they still agree.
  const Bytes open = model(graph(message(1, kConv) + message(5, kWeight),
                                 value("x", {1, 3, -1, -1}), value("y", {1, 1, -1, -1})));
  std::vector<uint8_t> bytes = to_vector(open);
  std::string error;
  // The vector is edited in place. ASSERT stops the test here on failure, since the lines below
  // read the edited bytes.
  ASSERT_TRUE(rknn_standin::pin_input_dims(&bytes, "x", {1, 3, 12, 16}, &error)) << error;
  rknn_standin::OnnxGraph g;
  ASSERT_TRUE(rknn_standin::read_onnx_graph(bytes.data(), bytes.size(), &g, &error)) << error;
  ASSERT_EQ(1u, g.inputs.size());
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((std::vector<int64_t>{1, 3, 12, 16}), g.inputs[0].dims);
  EXPECT_EQ("1x3x12x16", rknn_standin::shape_text(g.inputs[0]));
  // The output used the same symbol "n" as the input, so this also shows that pinning works on the
  // named input and does not replace the symbol throughout the graph.
  EXPECT_EQ("1x1xnxn", rknn_standin::shape_text(g.outputs[0]));
  // Pinned to what it already says, a fixed input's file does not change.
  const std::vector<uint8_t> fixed = to_vector(conv_model());
  // A copy, so that fixed stays as the reference for the comparisons below.
  std::vector<uint8_t> same = fixed;
  ASSERT_TRUE(rknn_standin::pin_input_dims(&same, "x", {1, 3, 16, 16}, &error)) << error;
  // Compares whole files byte for byte, so a rewrite that merely means the same, such as reordered
  // fields, would fail.
  EXPECT_EQ(fixed, same);
  // Another rank, or a name no input has, is refused.
  EXPECT_FALSE(rknn_standin::pin_input_dims(&same, "x", {1, 3, 16}, &error));
  EXPECT_EQ("the graph's input 'x' has no shape of 3 dimensions to pin", error);
  EXPECT_FALSE(rknn_standin::pin_input_dims(&same, "z", {1, 3, 16, 16}, &error));
  // Checked after both refusals: a call that fails must leave the caller's bytes as they were.
  EXPECT_EQ(fixed, same);
}

}  // namespace
