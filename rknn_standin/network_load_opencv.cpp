// network_load.h with OpenCV's DNN module: our checks, then OpenCV's ONNX
// importer, whose exception text is boiled down to what a user can act on.
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include <opencv2/core.hpp>

#include "onnx_file.h"
#include "opencv_import.h"

namespace rknn_standin {
namespace {

// Imports an ONNX file into an OpenCV network, can run it once for its output sizes, and turns
// failures into a one-line cause. import_onnx is the common way in: it runs the project's own
// checks before OpenCV gets the bytes, and keeps the graph they read so that boiled_down can match
// an exception to a node. network_output_dims then asks layers_fit for the layer sizes before it
// runs anything. The messages are cut out of OpenCV's exception text by fixed phrases, with
// plainer wording to fall back on where a phrase is absent.
std::string between(const std::string& text, const std::string& open, const std::string& close,
                    size_t from = 0) {
  const size_t start = text.find(open, from);
  if (start == std::string::npos) return "";
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return "";
  return text.substr(start + open.size(), end - start - open.size());
}

// The innermost complaint of an OpenCV exception text: the message of its
// last "error: (code:kind) message in function '...'", or, for a check
// macro, "expected X, found Y".
std::string innermost(const std::string& text) {
  // The last "error: (" is taken because one exception's text can carry another's inside it.
  const size_t error = text.rfind("error: (");
  if (error == std::string::npos) return "";
  const size_t kind_end = text.find(") ", error);
  if (kind_end == std::string::npos) return "";
  const size_t start = kind_end + 2;
  // If "in function" follows the kind at once, the message comes out empty and the "expected" form
  // below is tried.
  const size_t in_function =
      text.compare(start, 11, "in function") == 0 ? start : text.find(" in function", start);
  std::string message = text.substr(
      start, in_function == std::string::npos ? std::string::npos : in_function - start);
  if (!message.empty()) {
    // The code starts 8 characters on, after "error: (". So "error: (-215:Assertion failed) x > 0
    // in function 'f'" becomes "the check x > 0 failed".
    if (text.compare(error + 8, 4, "-215") == 0) message = "the check " + message + " failed";
    return message;
  }
  const std::string expected = between(text, "(expected: '", "')", kind_end);
  if (expected.empty()) return "";
  const size_t is = text.find("' is ", text.find("where", kind_end));
  std::string found;
  // With no line end after the value, the count is huge and substr stops at the end of the text.
  if (is != std::string::npos) found = text.substr(is + 5, text.find('\n', is) - is - 5);
  return "it expects " + expected + (found.empty() ? "" : ", found " + found);
}

// The names of the graph's constants: initializers and Constant outputs.
std::unordered_set<std::string> constants_of(const OnnxGraph& graph) {
  std::unordered_set<std::string> names;
  for (const OnnxTensor& t : graph.tensors)
    if (t.initializer) names.insert(t.name);
  for (const OnnxNode& n : graph.nodes)
    if (n.op_type == "Constant" && !n.outputs.empty()) names.insert(n.outputs[0]);
  return names;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "'" : ", '") + printable_name(n) + "'";
  return text;
}

// "node 'clip_1' (Clip): OpenCV 4.6 ... ; what to do", from OpenCV's
// message and the node as our reader saw it.
std::string boiled_down(const std::string& what, const OnnxGraph& graph) {
  const std::string node_text = between(what, "Node [", "]");
  const std::string op = node_text.substr(0, node_text.find('@'));
  std::string name = between(what, "]:(", ") parse error");
  // OpenCV names a layer "onnx_node!NAME", or "onnx_node_output_0!OUTPUT"
  // when the node has no name.
  if (name.find('!') != std::string::npos) name.erase(0, name.rfind('!') + 1);
  const std::string complaint = innermost(what);
  const std::string version = "OpenCV " CV_VERSION;
  if (op.empty())
    return version + "'s ONNX importer refused the network: " +
           (complaint.empty() ? what.substr(0, what.find('\n')) : complaint) +
           "; export it again with opset 11 to 13 and do_constant_folding=True";
  const OnnxNode* node = nullptr;
  // The name may be a node's own or that of its first output, so both are compared.
  for (const OnnxNode& n : graph.nodes)
    if (n.name == name || (!n.outputs.empty() && n.outputs[0] == name)) node = &n;
  const std::string label = node != nullptr && node->name.empty()
                                ? "the node that makes '" + printable_name(name) + "'"
                                : "node '" + printable_name(name) + "'";
  std::string text = label + " (" + printable_name(op) + "): " + version +
                     " cannot import it: " + (complaint.empty() ? "no reason given" : complaint);
  // Tested before the advice on inputs, because making inputs constant does not help an operator
  // that has no layer.
  if (complaint.find("Can't create layer") != std::string::npos)
    return version + " has no layer for the operator " +
           printable_name(between(what, "of type \"", "\"")) + " of " + label +
           ": replace it, or export the network with operators OpenCV knows";
  std::vector<std::string> computed, constant;
  if (node != nullptr) {
    const std::unordered_set<std::string> constants = constants_of(graph);
    // ONNX marks an optional input that is left out with an empty name; it is neither computed nor
    // constant.
    for (const std::string& input : node->inputs)
      if (!input.empty()) (constants.count(input) != 0 ? constant : computed).push_back(input);
  }
  // The inputs keep the node's order, so the first computed one is taken as the data. For Clip
  // with inputs x, min and max, where only max is a constant, computed holds x and min, and the
  // message names min.
  if (node != nullptr && computed.size() > 1) {
    computed.erase(computed.begin());  // the data input
    return text + "; its input " + quoted_list(computed) + (computed.size() == 1 ? " is" : " are") +
           " computed, not a constant, and OpenCV takes only the first input of a node from "
           "the graph: make " +
           (computed.size() == 1 ? "it" : "them") +
           " a constant (a fixed value, export with do_constant_folding=True) or an attribute";
  }
  if (node != nullptr && computed.empty() && !constant.empty())
    return text + "; every input (" + quoted_list(constant) +
           ") is a constant, and OpenCV does not compute on constants: export with "
           "do_constant_folding=True, which folds such nodes away";
  return text +
         "; export the network again with opset 11 to 13 and do_constant_folding=True, "
         "or replace this operator";
}

}  // namespace

bool import_onnx(const uint8_t* onnx, size_t size, cv::dnn::Net* net, std::string* cause) {
  OnnxGraph graph;
  if (!network_checks_pass(onnx, size, cause, &graph)) return false;
  // A named object, so that it lasts through the import; an unnamed temporary would be gone before
  // the next statement.
  QuietOpenCvLog quiet;
  try {
    *net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(onnx), size);
  } catch (const std::exception& e) {
    *cause = boiled_down(e.what(), graph);
    return false;
  }
  if (net->empty()) {
    *cause = "OpenCV's ONNX importer made an empty network of it";
    return false;
  }
  return true;
}

NetworkLoad try_network_load(const uint8_t* onnx, size_t size, std::string* cause) {
  cv::dnn::Net net;
  return import_onnx(onnx, size, &net, cause) ? NetworkLoad::kLoaded : NetworkLoad::kRefused;
}

// Works from shapes alone, so an enlarging layer is refused before a run allocates its output. An
// exception from the shape calculation ends as false with a cause too.
bool layers_fit(cv::dnn::Net& net, const std::vector<int>& input_shape, std::string* cause) {
  std::string size;
  for (int d : input_shape) size += (size.empty() ? "" : "x") + std::to_string(d);
  std::vector<int> ids;
  std::vector<std::vector<cv::dnn::MatShape>> in_shapes, out_shapes;
  QuietOpenCvLog quiet;
  try {
    net.getLayersShapes(input_shape, ids, in_shapes, out_shapes);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    const std::string complaint = innermost(what);
    *cause = "OpenCV " CV_VERSION " could not run it: " +
             (complaint.empty() ? what.substr(0, what.find('\n')) : complaint);
    return false;
  }
  // Each layer output as float32; a side that is not positive counts as
  // too large (OpenCV would refuse or misread it at the run).
  for (const auto& outputs : out_shapes)
    for (const cv::dnn::MatShape& shape : outputs) {
      // Dividing the limit by the side before multiplying keeps the product from overflowing. A
      // shape of 1x3x4 goes 4, 4, 12, 48 bytes. Once over the limit, bytes stays at kMaxLayerBytes
      // + 1 whatever sides follow, so a later side cannot bring it back under.
      uint64_t bytes = sizeof(float);
      for (int d : shape)
        bytes = d <= 0 || bytes > kMaxLayerBytes / static_cast<uint64_t>(d)
                    ? kMaxLayerBytes + 1
                    : bytes * static_cast<uint64_t>(d);
      if (bytes > kMaxLayerBytes) {
        *cause = "a layer of the network would take more than " + std::to_string(kMaxLayerBytes) +
                 " bytes for the input " + size +
                 " (a Resize, Upsample or ConvTranspose that enlarges too much?)";
        return false;
      }
    }
  return true;
}

NetworkLoad network_output_dims(const uint8_t* onnx, size_t size,
                                const std::vector<int64_t>& input_dims,
                                std::vector<int64_t>* output_dims, std::string* cause) {
  cv::dnn::Net net;
  if (!import_onnx(onnx, size, &net, cause)) return NetworkLoad::kRefused;
  // The caller's input is of the one form, so each side is 1..1024; the
  // values do not matter, only the sizes they make.
  const std::vector<int> dims(input_dims.begin(), input_dims.end());
  // From here on the import has succeeded, so failures are reported as kRunFailed and not as
  // kRefused.
  if (!layers_fit(net, dims, cause)) return NetworkLoad::kRunFailed;
  cv::Mat result;
  QuietOpenCvLog quiet;
  try {
    net.setInput(cv::Mat(static_cast<int>(dims.size()), dims.data(), CV_32F, cv::Scalar(0)));
    result = net.forward();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    const std::string complaint = innermost(what);
    *cause = "OpenCV " CV_VERSION " could not run it: " +
             (complaint.empty() ? what.substr(0, what.find('\n')) : complaint);
    return NetworkLoad::kRunFailed;
  }
  // size.p points to result.dims numbers owned by the matrix, so they are copied out before it
  // goes. Every failure returns earlier and leaves *output_dims untouched.
  output_dims->assign(result.size.p, result.size.p + result.dims);
  return NetworkLoad::kLoaded;
}

}  // namespace rknn_standin
